// What a test does when something it needs from the machine is missing (a
// locale, a program): it is skipped, and says why, unless TRULY_REQUIRE names
// that part, and then it fails. TRULY_REQUIRE is a list of part names
// separated by spaces ("C.UTF-8 tmux"), or "all"; the test presets set it,
// so that the test workflow cannot pass with a part it needs left out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace truly::testing {

// Whether TRULY_REQUIRE names PART, or says "all".
inline bool required(std::string_view part) {
  const char* const list = std::getenv("TRULY_REQUIRE");
  std::string_view rest = list == nullptr ? "" : list;
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    if (word == part || word == "all") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The current test cannot run without PART, for the reason WHY: fails it
// where PART is required, and skips it otherwise. Called as
// `return missing(...)`, so that the test goes no further.
inline void missing(std::string_view part, const std::string& why) {
  if (required(part)) {
    FAIL() << "TRULY_REQUIRE requires " << part << ": " << why;
  }
  GTEST_SKIP() << why;
}

}  // namespace truly::testing
