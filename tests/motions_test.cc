// The terminal's cursor motions as the line editor gets them: what moves
// the cursor right by a count, which pieces make a set of motions, and how
// much they may hold.
#include "console/core/motions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/core/echo.h"

namespace truly::console {
namespace {

std::string right(const Motions& motions, int columns) {
  Echo echo;
  motions.right(echo, columns);
  return std::string(echo.bytes());
}

struct RightCase {
  const char* name;
  std::string_view before;  // the counted motion's text before the count
  std::string_view after;   // and after it
  int columns;
  std::string_view moved;
};

class MotionsRightTest : public ::testing::TestWithParam<RightCase> {};

TEST_P(MotionsRightTest, MovesByTheCountedMotionOrOneColumnAtATime) {
  const RightCase& c = GetParam();
  const Motions motions("\r", "\x1b[A", "\x1b[C", c.before, c.after, "\x1b[K");
  ASSERT_TRUE(motions.any());
  EXPECT_EQ(right(motions, c.columns), c.moved);
}

INSTANTIATE_TEST_SUITE_P(
    Motions, MotionsRightTest,
    ::testing::Values(
        RightCase{"OneColumnByTheOneColumnMotion", "\x1b[", "C", 1, "\x1b[C"},
        RightCase{"SeveralByTheCount", "\x1b[", "C", 12, "\x1b[12C"},
        RightCase{"WithoutACountedMotionRepeated", "", "", 3,
                  "\x1b[C\x1b[C\x1b[C"},
        // A counted motion with nothing after the count, or nothing before
        // it, is still one.
        RightCase{"NothingAfterTheCount", "<", "", 3, "<3"},
        RightCase{"NothingBeforeTheCount", "", ">", 30, "30>"}),
    [](const ::testing::TestParamInfo<RightCase>& param) {
      return std::string(param.param.name);
    });

TEST(MotionsTest, ArePresentOnlyWithEveryPieceTheEditorUses) {
  EXPECT_TRUE(Motions("\r", "u", "r", "", "", "e").any());
  EXPECT_FALSE(Motions().any());
  EXPECT_FALSE(Motions("", "u", "r", "", "", "e").any());
  EXPECT_FALSE(Motions("\r", "", "r", "", "", "e").any());
  EXPECT_FALSE(Motions("\r", "u", "", "", "", "e").any());
  EXPECT_FALSE(Motions("\r", "u", "r", "", "", "").any());
}

TEST(MotionsTest, HoldUpToTheirCapacityTogether) {
  // Four pieces of one byte and the counted motion's text making up the
  // rest: exactly the capacity fits, one byte more does not.
  const std::string rest(Motions::kCapacity - 4, '+');
  const Motions full("\r", "u", "r", rest, "", "e");
  ASSERT_TRUE(full.any());
  EXPECT_EQ(right(full, 2), rest + "2");
  EXPECT_FALSE(Motions("\r", "u", "r", rest + "+", "", "e").any());
}

TEST(MotionsTest, StartTheRowWithTheReturnAndTheErase) {
  EXPECT_EQ(Motions("\x1b[G", "u", "r", "", "", "\x1b[K").row_start(),
            "\x1b[G\x1b[K");
  EXPECT_EQ(Motions().row_start(), "\r");
}

}  // namespace
}  // namespace truly::console
