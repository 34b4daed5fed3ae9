// What a Windows console's key events type, as UTF-8: which events type a
// character at all (key-downs, and characters that come on Alt's key-up),
// the surrogate halves joined, and a key held down typed as often as it
// repeats. Plain C++, with Windows' values named in the header, so that
// the host's unit test builds it.
#include "console/core/key_events_windows.h"

#include <algorithm>

namespace truly::console {

namespace {

std::size_t utf8_of(char32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

}  // namespace

char16_t unit_typed(const KeyEvent& key) {
  char16_t unit = key.unit;
  // Esc carries its character on Windows; some consoles (wine's) leave it
  // out, and Esc is a key with a character all the same.
  if (unit == 0 && key.virtual_key == kVirtualKeyEscape) unit = 0x1B;
  // A character can also come on the key-up of Alt, with no key-down that
  // carries it: Alt+Numpad entry, the classic console's paste of a
  // character not on the keyboard, Windows Terminal for some emoji. Every
  // other key-up is the end of a key already taken.
  const bool on_alt_up = !key.key_down && key.virtual_key == kVirtualKeyAlt;
  if (unit == 0 || (!key.key_down && !on_alt_up)) return 0;
  // Alt+key is a key of its own, ignored as a terminal's Alt sequences
  // are; AltGr (Ctrl+Alt) types characters on many keyboards and counts.
  const std::uint32_t alt = kLeftAltPressed | kRightAltPressed;
  const std::uint32_t ctrl = kLeftCtrlPressed | kRightCtrlPressed;
  if (!on_alt_up && (key.control_state & alt) != 0 &&
      (key.control_state & ctrl) == 0) {
    return 0;
  }
  return unit;
}

bool KeyEventDecoder::take(const KeyEvent& key) {
  const char16_t unit = unit_typed(key);
  if (unit == 0) return false;
  repeated_ = unit;
  repeats_ = std::max<std::uint16_t>(key.repeat_count, 1);
  return true;
}

KeyEventDecoder::Typed KeyEventDecoder::step() {
  if (repeats_ == 0) return Typed::kNothing;
  --repeats_;
  if (!take_unit(repeated_)) return Typed::kNothing;
  return repeated_ == u'\r' && repeats_ == 0 ? Typed::kEnter
                                             : Typed::kCharacter;
}

std::string_view KeyEventDecoder::give(std::size_t size) {
  // The key's bytes are handed over from where they were assembled.
  const std::size_t given = std::min(size, size_ - next_);
  const std::string_view bytes{bytes_ + next_, given};
  next_ += given;
  return bytes;
}

bool KeyEventDecoder::take_unit(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_surrogate_ = unit;
    return false;
  }
  char32_t code = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_surrogate_ == 0) return false;
    code = 0x10000 + ((static_cast<char32_t>(high_surrogate_) - 0xD800) << 10) +
           (static_cast<char32_t>(unit) - 0xDC00);
  }
  high_surrogate_ = 0;
  size_ = utf8_of(code, bytes_);
  next_ = 0;
  return true;
}

}  // namespace truly::console
