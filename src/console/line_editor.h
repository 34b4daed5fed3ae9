// The line editor: what each key does to the line being typed and to the
// screen. It is pure: keys in, the kept line and the bytes to echo out.
//
// Printable characters are kept and echoed, up to kMaxChars; Backspace removes
// the last one and blanks it; Enter ends the line; every other key is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/echo.h"
#include "console/keys.h"

namespace truly::console {

class LineEditor {
 public:
  static constexpr std::size_t kMaxChars = 512;

  // Applies one key, appending to `echo` what the screen needs. Returns true
  // when the key was Enter: the line is complete.
  bool apply(const Key& key, Echo& echo);

  // The kept characters, without the line end.
  std::string_view line() const { return {bytes_, used_}; }
  std::size_t chars() const { return chars_; }

 private:
  char bytes_[kMaxChars * 4] = {};
  std::uint8_t sizes_[kMaxChars] = {};  // bytes of each kept character
  std::size_t used_ = 0;                // bytes kept
  std::size_t chars_ = 0;               // characters kept
};

}  // namespace truly::console
