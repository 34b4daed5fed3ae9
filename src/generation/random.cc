#include "generation/random.h"

namespace truly {

namespace {
constexpr std::uint32_t kMultiplier = 22695477;  // 0x015A4E35
constexpr std::uint32_t kIncrement = 1;
constexpr std::int32_t kDivisor =
    32768;  // one more than rand()'s largest value
}  // namespace

std::int16_t rand() {
  // Unsigned arithmetic wraps modulo 2^32 by definition.
  state = state * kMultiplier + kIncrement;
  return static_cast<std::int16_t>((state >> 16) & 0x7FFF);
}

std::int16_t random(std::int16_t bound) {
  // |r * bound| <= 32767 * 32768, which fits in 32 signed bits, and the
  // quotient's magnitude is below 32768, so neither step can overflow.
  const std::int32_t product = std::int32_t{rand()} * std::int32_t{bound};
  return static_cast<std::int16_t>(product / kDivisor);
}

}  // namespace truly
