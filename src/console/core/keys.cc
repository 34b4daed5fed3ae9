#include "console/core/keys.h"

#include <cwchar>

#include "console/core/char_width.h"

namespace truly::console {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kBs = 0x08;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kSt = 0x9C;  // 8-bit ST, the end of a string

Key make(Key::Kind kind) {
  Key key;
  key.kind = kind;
  return key;
}

Key single(Key::Kind kind, unsigned char byte) {
  Key key = make(kind);
  key.size = 1;
  key.bytes[0] = static_cast<char>(byte);
  key.code = byte;
  return key;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many continuation bytes follow a UTF-8 lead byte; 0 for a byte that
// cannot start a multi-byte character (continuations, C0, C1, F5..FF).
std::uint8_t continuations(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// A well-formed code point: the shortest encoding, no surrogate, in range.
bool valid_code(char32_t code, std::uint8_t size) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  return code >= kLeast[size] && code <= 0x10FFFF &&
         !(code >= 0xD800 && code <= 0xDFFF);
}

// Printable by the locale; control characters (C0, DEL, C1) never are.
bool printable(char32_t code) { return char_width(code) >= 0; }

// The byte after ESC that an 8-bit C1 control stands for, where the control
// begins a sequence or a string (0x9B is ESC [); 0 for any other byte.
unsigned char seven_bit(unsigned char byte) {
  switch (byte) {
    case 0x8F:  // SS3
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9B:  // CSI
    case 0x9D:  // OSC
    case 0x9E:  // PM
    case 0x9F:  // APC
      return static_cast<unsigned char>(byte - 0x40);
    default:
      return 0;
  }
}

// The byte after ESC that begins a string: OSC, DCS, APC, PM or SOS.
bool begins_string(unsigned char byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' ||
         byte == 'X';
}

}  // namespace

// --- Bytes into keys: one step of the decoder for each byte ---

Key KeyDecoder::feed(unsigned char byte) {
  switch (state_) {
    case kGround:
      return ground(byte);

    case kUtf8:
      if (!is_continuation(byte)) {
        // The character was cut short: drop it and start again here.
        state_ = kGround;
        return ground(byte);
      }
      pending_.bytes[pending_.size++] = static_cast<char>(byte);
      code_ = (code_ << 6) | (byte & 0x3F);
      if (--needed_ > 0) return {};
      state_ = kGround;
      if (!valid_code(code_, pending_.size)) return make(Key::kIgnored);
      pending_.code = code_;
      pending_.kind = printable(code_) ? Key::kText : Key::kControl;
      return pending_;

    case kEscape:
      return escape(byte);

    case kCsi:
      if (byte >= 0x20 && byte <= 0x3F) {
        csi_parameters_ = true;
        return {};
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = kGround;
        if (!csi_parameters_ && byte == '[') state_ = kLinuxF;
        if (!csi_parameters_ && byte == 'M') {
          state_ = kMouse;
          needed_ = 3;
        }
        return state_ == kGround ? make(Key::kIgnored) : Key{};
      }
      state_ = kGround;  // not part of any sequence: the sequence is dropped
      return ground(byte);

    case kLinuxF:
      state_ = kGround;
      if (byte >= 0x40 && byte <= 0x7E) return make(Key::kIgnored);
      return ground(byte);

    case kSs3:
      if (byte >= 0x20 && byte <= 0x3F) return {};
      state_ = kGround;
      if (byte >= 0x40 && byte <= 0x7E) return make(Key::kIgnored);
      return ground(byte);

    case kMouse:
      // The button and the two coordinates, each 32 more than its value,
      // so never a control.
      if (byte < 0x20) {
        state_ = kGround;
        return ground(byte);
      }
      if (--needed_ > 0) return {};
      state_ = kGround;
      return make(Key::kIgnored);

    case kString:
      // The replies a terminal sends are ASCII, so 0x9C is ST here in any
      // locale, though in UTF-8 or GB18030 it may be a character's byte.
      if (byte == kBel || byte == kSt) {
        state_ = kGround;
        return make(Key::kIgnored);
      }
      if (byte == kEsc) {
        state_ = kStringEsc;
        return {};
      }
      if (stands(byte)) {
        state_ = kGround;
        return ground(byte);
      }
      return {};  // the string's own bytes, never kept

    case kStringEsc:
      if (byte == '\\') {
        state_ = kGround;
        return make(Key::kIgnored);
      }
      // Not ST: the string was cut short by a new sequence, which this
      // byte continues.
      return escape(byte);

    case kAltUtf8:
      if (!is_continuation(byte)) {
        state_ = kGround;
        return ground(byte);
      }
      if (--needed_ > 0) return {};
      state_ = kGround;
      return make(Key::kIgnored);

    case kLocale:
    case kAltLocale: {
      if (stands(byte)) {
        // Never a byte of a character, though the C library may take it as
        // one (glibc takes any third byte of GB18030's four): the character
        // was cut short, as in UTF-8.
        state_ = kGround;
        return ground(byte);
      }
      const Step step = locale_step(byte);
      if (step == kMore) return {};
      const bool alt = state_ == kAltLocale;
      state_ = kGround;
      if (step == kInvalid) {
        // No character of the set. An ASCII byte (a digit) is what was
        // typed after a character cut short: the bytes before it are
        // dropped and it is a key of its own, as in UTF-8. Any other byte
        // is dropped with them, so that a character the C library does not
        // know leaves nothing behind.
        return byte < 0x80 ? ground(byte) : make(Key::kIgnored);
      }
      return alt ? make(Key::kIgnored) : locale_character();
    }
  }
  return {};
}

// --- After ESC: a sequence, a string, Alt+key or Esc itself ---

Key KeyDecoder::escape(unsigned char byte) {
  // The terminal's own signal keys act even right after an Esc, as they
  // would if the terminal acted on them itself.
  if (byte == bindings_.interrupt || byte == bindings_.suspend) {
    state_ = kGround;
    return ground(byte);
  }
  state_ = kGround;
  switch (byte) {
    case kEsc:
      state_ = kEscape;
      return single(Key::kControl, kEsc);  // Esc, then Esc
    case '[':
      state_ = kCsi;
      csi_parameters_ = false;
      return {};
    case 'O':
      state_ = kSs3;
      return {};
    default:
      break;
  }
  if (begins_string(byte)) {
    state_ = kString;
    return {};
  }
  if (byte < 0x80) return make(Key::kIgnored);  // Alt+key
  const Step step = start_character(byte);
  if (step == kMore) {
    state_ = bindings_.utf8 ? kAltUtf8 : kAltLocale;
    return {};
  }
  if (is_8bit_introducer(byte, step)) {
    // Esc, then a sequence in 8-bit form, as ESC ESC [ is Esc, then ESC [.
    escape(seven_bit(byte));
    return single(Key::kControl, kEsc);
  }
  return make(Key::kIgnored);  // Alt+key
}

// --- Characters: UTF-8 here, any other set through the C library ---

bool KeyDecoder::stands(unsigned char byte) const {
  return byte < 0x20 || byte == kDel || byte == bindings_.interrupt ||
         byte == bindings_.suspend;
}

KeyDecoder::Step KeyDecoder::start_character(unsigned char byte) {
  if (!bindings_.utf8) {
    // Any other character set: the C library says what the bytes are, one
    // byte or several a character.
    begin_locale_character();
    return locale_step(byte);
  }
  needed_ = continuations(byte);
  if (needed_ == 0) return kInvalid;
  pending_ = make(Key::kNone);
  pending_.bytes[0] = static_cast<char>(byte);
  pending_.size = 1;
  code_ = byte & (0x7F >> (needed_ + 1));
  return kMore;
}

bool KeyDecoder::is_8bit_introducer(unsigned char byte, Step step) const {
  // A printable character of the locale stays one (0x9B is one in KOI8-R
  // and CP1252); a C1 control, as 0x9B is in ISO-8859-15 and EUC-JP, is
  // taken for the sequence it begins.
  if (step == kMore || (step == kComplete && printable(pending_.code))) {
    return false;
  }
  return seven_bit(byte) != 0;
}

void KeyDecoder::begin_locale_character() {
  pending_ = make(Key::kNone);
  locale_state_ = {};
}

KeyDecoder::Step KeyDecoder::locale_step(unsigned char byte) {
  if (pending_.size == sizeof pending_.bytes) return kInvalid;  // too long
  const char next = static_cast<char>(byte);
  pending_.bytes[pending_.size++] = next;
  wchar_t wide = 0;
  const std::size_t result = std::mbrtowc(&wide, &next, 1, &locale_state_);
  if (result == static_cast<std::size_t>(-2)) return kMore;
  if (result == static_cast<std::size_t>(-1)) return kInvalid;
  // The wide character goes to char_width() as it is; where the C library
  // defines __STDC_ISO_10646__ (glibc, musl) it is the Unicode code point.
  pending_.code = static_cast<char32_t>(wide);
  return kComplete;
}

Key KeyDecoder::locale_character() {
  pending_.kind = printable(pending_.code) ? Key::kText : Key::kControl;
  return pending_;
}

// --- The escape wait's end, and a byte outside any sequence ---

Key KeyDecoder::timeout() {
  const State was = state_;
  if (was < kEscape) return {};
  state_ = kGround;
  return was == kEscape ? single(Key::kControl, kEsc) : make(Key::kIgnored);
}

Key KeyDecoder::ground(unsigned char byte) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  if (byte == bindings_.interrupt) return single(Key::kInterrupt, byte);
  if (byte == bindings_.suspend) return single(Key::kSuspend, byte);
  if (byte == '\r') {
    after_cr_ = true;
    return single(Key::kEnter, byte);
  }
  if (byte == '\n') {
    return after_cr && bindings_.cr_lf_is_enter ? Key{}
                                                : single(Key::kEnter, byte);
  }
  if (byte == bindings_.erase || byte == kDel || byte == kBs) {
    return single(Key::kErase, byte);
  }
  if (byte == kEsc) {
    state_ = kEscape;
    return {};
  }
  if (byte < 0x80) {
    return single(byte < 0x20 ? Key::kControl : Key::kText, byte);
  }
  const Step step = start_character(byte);
  if (step == kMore) {
    state_ = bindings_.utf8 ? kUtf8 : kLocale;
    return {};
  }
  if (is_8bit_introducer(byte, step)) return escape(seven_bit(byte));
  if (step == kComplete) return locale_character();
  return make(Key::kIgnored);  // no character starts here
}

}  // namespace truly::console
