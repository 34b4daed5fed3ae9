#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <vector>

#include "generation/generate.h"
#include "generation/random.h"

namespace truly::generation {
namespace {

// Every test starts from the state the program starts with.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override { source_state = 1; }
};

// The state from which the next step lands exactly on `after`, found by
// running the step backwards (the multiplier is odd, so it has an inverse
// modulo 2^32).
std::uint32_t state_before(std::uint32_t after) {
  constexpr std::uint32_t kMultiplier = 22695477;
  std::uint32_t inverse = kMultiplier;  // correct to 3 bits; each step doubles
  for (int i = 0; i < 4; ++i) inverse *= 2 - kMultiplier * inverse;
  return (after - 1) * inverse;
}

using RandTest = SourceTest;

TEST_F(RandTest, FirstValuesFromTheStartState) {
  std::vector<std::int16_t> values;
  for (int i = 0; i < 5; ++i) values.push_back(rand());
  EXPECT_EQ(values, (std::vector<std::int16_t>{346, 130, 10982, 1090, 11656}));
}

TEST_F(RandTest, ReturnsBits16To30OfTheNewState) {
  struct Case {
    std::uint32_t after;
    std::int16_t value;
  };
  const Case cases[] = {
      {0x7FFF0000, 32767},  // the largest value
      {0xFFFFFFFF, 32767},  // bit 31 and the low bits never reach the result
      {0x8000FFFF, 0},
      {0x00010000, 1},
  };
  for (const Case& c : cases) {
    source_state = state_before(c.after);
    EXPECT_EQ(rand(), c.value) << std::hex << c.after;
    EXPECT_EQ(source_state, c.after);
  }
}

using RandomTest = SourceTest;

TEST_F(RandomTest, TinyBoundsGiveZeroAndStillAdvance) {
  const std::int16_t bounds[] = {0, 1, -1};
  for (const std::int16_t bound : bounds) {
    for (int i = 0; i < 1000; ++i) {
      const std::uint32_t before = source_state;
      rand();
      const std::uint32_t after_one_step = source_state;
      source_state = before;
      ASSERT_EQ(random(bound), 0) << "bound " << bound << " draw " << i;
      ASSERT_EQ(source_state, after_one_step)
          << "bound " << bound << " draw " << i;
    }
  }
}

TEST_F(RandomTest, ScalesTheExtremeDraws) {
  struct Case {
    std::uint32_t after;  // the state the draw lands on
    std::int16_t bound;
    std::int16_t value;
  };
  const Case cases[] = {
      {0x7FFF0000, 32767, 32766},    // the bound itself is never reached
      {0x7FFF0000, -32768, -32767},  // the largest draw, negated
      {0x7FFF0000, 2, 1},
      {0x7FFF0000, -2, -1},
      {0x00000000, 32767, 0},
      {0x00010000, 32767, 0},  // 32767 / 32768 truncates to 0
      {0x00010000, -100, 0},   // toward zero, not down to -1
      {0x40000000, 100, 50},   // draw 16384 is half the range
      {0x40000000, -100, -50},
  };
  for (const Case& c : cases) {
    source_state = state_before(c.after);
    EXPECT_EQ(random(c.bound), c.value)
        << "state " << std::hex << c.after << std::dec << " bound " << c.bound;
  }
}

TEST_F(RandomTest, LargestBoundIsNeverReturned) {
  std::int16_t largest = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::int16_t got = random(32767);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, 32767);
    if (got > largest) largest = got;
  }
  EXPECT_GT(largest, 32700);  // the draws do cover the range
}

TEST_F(RandomTest, LowestBoundNegatesTheDraw) {
  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t before = source_state;
    const std::int16_t r = rand();
    source_state = before;
    ASSERT_EQ(random(-32768), -r) << "draw " << i;
  }
}

using GenerateTest = SourceTest;

TEST_F(GenerateTest, FreshSourceResults) {
  struct Case {
    std::int16_t max;
    std::int16_t result;
  };
  const Case cases[] = {
      {0, 0},   {1, 0},    {2, 0},      {3, 0},     {10, 4},
      {50, 24}, {100, 49}, {1000, 497}, {-100, 49},
  };
  for (const Case& c : cases) {
    source_state = 1;
    EXPECT_EQ(generate(c.max, 0), c.result) << "max " << c.max;
  }
}

TEST_F(GenerateTest, MakesExactlyOneThousandDraws) {
  generate(100, 0);
  const std::uint32_t after_generate = source_state;
  source_state = 1;
  for (int i = 0; i < 1000; ++i) rand();
  EXPECT_EQ(after_generate, source_state);
}

TEST_F(GenerateTest, AddsTheStartingTotalBeforeDividing) {
  // From a fresh source max 100 draws a total of 49xxx; a starting total
  // moves it across the thousands.
  source_state = 1;
  const std::int16_t plain = generate(100, 0);
  source_state = 1;
  EXPECT_EQ(generate(100, 1000), plain + 1);
  source_state = 1;
  EXPECT_EQ(generate(100, -1000), plain - 1);
}

TEST_F(GenerateTest, PositiveMaxStaysBelowMax) {
  // Later calls see the source in other states; the bound holds in each.
  for (std::int16_t max = 1; max <= 200; ++max) {
    ASSERT_LE(generate(max, 0), max - 1) << "max " << max;
  }
  const std::int16_t large[] = {1000, 4096, 32766, 32767};
  for (const std::int16_t max : large) {
    ASSERT_LE(generate(max, 0), max - 1) << "max " << max;
  }
}

TEST_F(GenerateTest, NegativeMaxMirrorsPositiveMax) {
  // Each draw for -max is the negated draw for max (the product truncates
  // toward zero both ways), so the absolute means match from the same state.
  const std::int16_t maxes[] = {2, 10, 1000, 32767};
  for (const std::int16_t max : maxes) {
    const std::uint32_t before = source_state;
    const std::int16_t positive = generate(max, 0);
    source_state = before;
    EXPECT_EQ(generate(static_cast<std::int16_t>(-max), 0), positive)
        << "max " << max;
  }
}

}  // namespace
}  // namespace truly::generation
