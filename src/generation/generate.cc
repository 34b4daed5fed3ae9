#include "generation/generate.h"

#include <array>
#include <cstddef>

#include "generation/random.h"

namespace truly::generation {

namespace {
constexpr std::int16_t kDraws = 1000;
}  // namespace

std::int16_t generate(std::int16_t max, std::int16_t finalnum) {
  // Two passes over a local array: all draws first, then the sum. The array
  // lives in the call's own frame, so nothing touches the heap.
  std::array<std::int16_t, kDraws> num;
  for (std::int16_t lcv = 0; lcv < kDraws; ++lcv) {
    num[static_cast<std::size_t>(lcv)] = random(max);
  }

  // |total| <= |finalnum| + 1000 * 32768, far inside 32 signed bits.
  std::int32_t total = finalnum;
  for (std::int16_t lcv = 0; lcv < kDraws; ++lcv) {
    total += num[static_cast<std::size_t>(lcv)];
  }

  std::int32_t mean = total / kDraws;  // truncates toward zero
  if (mean < 0) {
    mean *= -1;
  }
  // A starting total of 0 keeps the mean within 0..32767; any other start is
  // taken modulo 65536, like every other int of the program.
  return static_cast<std::int16_t>(mean);
}

}  // namespace truly::generation
