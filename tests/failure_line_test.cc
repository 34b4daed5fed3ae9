// The line both platform layers end the program with when a stream fails.
#include "console/platform/failure_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace truly::console::terminal {
namespace {

struct Cut {
  std::size_t size;  // of the buffer
  std::string_view line;
};

class FailureLineTest : public ::testing::TestWithParam<Cut> {};

TEST_P(FailureLineTest, NamesTheProgramTheStreamAndWhyInOneLine) {
  std::string buffer(GetParam().size, '\x7f');
  buffer += "guard";
  const std::string_view line =
      failure_line(buffer.data(), GetParam().size, "standard output",
                   "No space left on device");
  EXPECT_EQ(line, GetParam().line);
  EXPECT_EQ(line.data(), buffer.data());
  EXPECT_EQ(buffer.substr(GetParam().size), "guard");  // nothing past it
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FailureLineTest,
    ::testing::Values(
        Cut{512, "truly-random: standard output: No space left on device\n"},
        // Exactly the line's length: nothing cut.
        Cut{55, "truly-random: standard output: No space left on device\n"},
        // Too short: the reason is cut, never the line end.
        Cut{54, "truly-random: standard output: No space left on devic\n"},
        Cut{10, "truly-ran\n"}, Cut{1, "\n"}));

}  // namespace
}  // namespace truly::console::terminal
