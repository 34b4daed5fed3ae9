#include "console/core/integer_scan.h"

#include <cstddef>

namespace truly::console {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The value of `c` as a digit, or a value >= any base when it is none.
unsigned digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 99;
}

}  // namespace

Scan scan_integer(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_space(line[at])) ++at;
  if (at == line.size()) return {};

  bool negative = false;
  if (line[at] == '+' || line[at] == '-') {
    negative = line[at] == '-';
    ++at;
  }
  if (at == line.size() || digit(line[at]) > 9) return {Scan::kNoNumber, 0};

  unsigned base = 10;
  if (line[at] == '0') {
    const bool more = at + 1 < line.size();
    if (more && (line[at + 1] == 'x' || line[at + 1] == 'X')) {
      if (at + 2 == line.size() || digit(line[at + 2]) >= 16) {
        return {Scan::kNoNumber, 0};
      }
      base = 16;
      at += 2;
    } else if (more && digit(line[at + 1]) < 8) {
      base = 8;
      ++at;
    } else {
      return {Scan::kNumber, 0};  // a lone 0; what follows stays unread
    }
  }

  // Only the low 16 bits are kept, and unsigned arithmetic wraps exactly
  // modulo 2^16, so the digits need no range check.
  std::uint16_t value = 0;
  for (; at < line.size() && digit(line[at]) < base; ++at) {
    value = static_cast<std::uint16_t>(value * base + digit(line[at]));
  }
  if (negative) value = static_cast<std::uint16_t>(0U - value);
  return {Scan::kNumber, static_cast<std::int16_t>(value)};
}

}  // namespace truly::console
