// The console core asks the locale which characters are printable and how
// wide they are, so every unit test runs in a UTF-8 locale, as a user's
// terminal usually does.
#include <gtest/gtest.h>

#include <clocale>

namespace {

class Utf8Locale : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  }
};

const auto* const kUtf8Locale =
    ::testing::AddGlobalTestEnvironment(new Utf8Locale);

}  // namespace
