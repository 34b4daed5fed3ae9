// The console core asks the locale which characters are printable and how
// wide they are, so every unit test runs in a UTF-8 locale, as a user's
// terminal usually does. The locale is set as each test starts; where the
// machine has no C.UTF-8, each test is skipped by name, or fails where it is
// required (required.h). A skip from a global environment would not do:
// GoogleTest then runs no test at all and reports every one passed.
#include <gtest/gtest.h>

#include <clocale>

#include "required.h"

namespace {

class Utf8Locale : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& /*test*/) override {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
      truly::testing::missing("C.UTF-8", "the C.UTF-8 locale is not installed");
    }
  }
};

// GoogleTest owns its listeners and deletes them at its end.
[[maybe_unused]] const bool kUtf8Locale =
    (::testing::UnitTest::GetInstance()->listeners().Append(new Utf8Locale),
     true);

}  // namespace
