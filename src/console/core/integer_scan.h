// The integer reader: takes the maximum from the typed lines by the rules of
// C's strtol with base 0 (decimal, 0x hexadecimal, 0 octal), keeping the low
// 16 bits of the value.
#pragma once

#include <cstdint>
#include <string_view>

namespace truly::console {

struct Scan {
  enum Kind : std::uint8_t {
    kBlank,     // only white space: the number may still come on a later line
    kNumber,    // a number was read; `value` holds its low 16 bits
    kNoNumber,  // the line holds something else: the maximum stays as it was
  };
  Kind kind = kBlank;
  std::int16_t value = 0;
};

// Reads what one line (without its line end) says of the number. What follows
// the number on the line is never used.
Scan scan_integer(std::string_view line);

}  // namespace truly::console
