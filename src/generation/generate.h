// The averaging generator: turns the user's maximum into the reported number.
#pragma once

#include <cstdint>

namespace truly::generation {

// Draws 1000 values below `max`, adds them to the starting total `finalnum`
// and returns the absolute value of the total divided by 1000 (truncated
// toward zero). With a starting total of 0 the result lies in 0..32767.
std::int16_t generate(std::int16_t max, std::int16_t finalnum);

}  // namespace truly::generation
