// The pseudo-random source: a linear congruential generator that starts from
// the same state in every run and is never reseeded, so a given maximum always
// yields the same reported number.
#pragma once

#include <cstdint>

namespace truly {

// The generator's whole state. It holds 1 when the program starts and only
// rand() changes it. It is visible so that tests can start from a fresh state.
inline std::uint32_t state = 1;

// Advances the state one step and returns bits 16..30 of it: 0..32767.
std::int16_t rand();

// Draws once from rand() and scales the draw by `bound`: 0..bound-1 for a
// positive bound, 0 for 0, and -(|bound|-1)..0 for a negative one.
std::int16_t random(std::int16_t bound);

}  // namespace truly
