// The pseudo-random source: a linear congruential generator that starts from
// the same state in every run and is never reseeded, so a given maximum always
// yields the same reported number.
//
// The functions are defined here, inline, so that the generator's loop keeps
// the state in a register: the serial chain of multiply-adds through the state
// is all that its 1000 draws have to wait for.
#pragma once

#include <cstdint>

// In a namespace of its own, so that rand() and random() are never taken
// for the C library's functions of the same names, nor their state for
// anything else of the program's.
namespace truly::generation {

// The source's whole state. It holds 1 when the program starts and only
// rand() changes it. It is visible so that tests can start from a fresh state.
inline std::uint32_t source_state = 1;

inline constexpr std::uint32_t kMultiplier = 22695477;  // 0x015A4E35
inline constexpr std::uint32_t kIncrement = 1;
inline constexpr std::int32_t kDrawDivisor = 32768;  // rand()'s largest + 1

// Advances the state one step and returns bits 16..30 of it: 0..32767.
inline std::int16_t rand() {
  // Unsigned arithmetic wraps modulo 2^32 by definition.
  source_state = source_state * kMultiplier + kIncrement;
  return static_cast<std::int16_t>((source_state >> 16) & 0x7FFF);
}

// Draws once from rand() and scales the draw by `bound`: 0..bound-1 for a
// positive bound, 0 for 0, and -(|bound|-1)..0 for a negative one.
inline std::int16_t random(std::int16_t bound) {
  // |r * bound| <= 32767 * 32768, which fits in 32 signed bits, and the
  // quotient's magnitude is below 32768, so neither step can overflow.
  const std::int32_t product = std::int32_t{rand()} * std::int32_t{bound};
  return static_cast<std::int16_t>(product / kDrawDivisor);
}

}  // namespace truly::generation
