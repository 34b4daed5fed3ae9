// Key decoding: turns the bytes a terminal sends into keystrokes.
//
// A terminal sends a printable key as its character's bytes, Enter as CR, LF or
// CR LF, and most other keys (arrows, Home, function keys, Alt+key) as escape
// sequences. The decoder groups the bytes of one key so that the line editor
// and the final key wait see whole keys, and so that no byte of a sequence can
// ever leak into the line.
//
// Sequences are recognised by their grammar, not by a table of known keys:
//   ESC [ params intermediates final   CSI: params 0x30-0x3F, intermediates
//                                      0x20-0x2F, final 0x40-0x7E
//   ESC [ [ F                          the Linux console's F1..F5
//   ESC [ M b x y                      an X10 mouse report: CSI M with no
//                                      params, then any three bytes 0x20-0xFF
//   ESC O params final                 SS3: keypad and F1..F4
//   ESC ] ... ST                       OSC, DCS, APC, PM and SOS: strings a
//   ESC P ... ST   ESC _ ... ST        terminal sends, such as its replies,
//   ESC ^ ... ST   ESC X ... ST        ended by ST (BEL, 0x9C, or ESC and a
//                                      backslash); no Alt+key, then
//   ESC c                              Alt+c, c any other character
// Each is one key: kIgnored. An 8-bit C1 control that starts no character of
// the locale's set stands for ESC and its 7-bit form, as terminals set for
// 8-bit controls (xterm-8bit, vt220-8bit) send them: 0x9B CSI for ESC [,
// 0x8F SS3 for ESC O, and 0x9D, 0x90, 0x9F, 0x9E, 0x98 for ESC ], P, _, ^, X.
// In UTF-8 none of these starts a character; in EUC-JP 0x8F does (SS3 of
// JIS X 0212), in GB18030 they all do, and there they stay characters.
//
// A byte that does not fit cuts a sequence short: the bytes before it are
// dropped and it is decoded afresh. In a CSI or SS3 sequence that is any byte
// outside its grammar; in a string and in a locale's multi-byte character,
// where almost any byte may follow, a control below 0x20, DEL, and the
// interrupt and suspend keys; in a mouse report a control below 0x20. An ESC
// inside a string that no backslash follows begins a new sequence.
//
// A lone Esc looks like the start of a sequence; the caller tells the two apart
// by waiting briefly for a following byte and calling timeout() when none came.
// The same wait ends a sequence or a string left open, so that nothing typed
// slowly after Alt+P (ESC P, a DCS) is lost. Nothing of a string is kept, so
// one of any length takes no room.
//
// Characters are UTF-8, decoded here, or in a locale with any other character
// set (ISO-8859-15, EUC-JP, GB18030) the locale's own, decoded by the C
// library (mbrtowc) a byte at a time, as they arrive.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string_view>

namespace truly::console {

struct Key {
  enum Kind : std::uint8_t {
    kNone,       // no key complete yet
    kText,       // a printable character; its bytes are in `bytes`
    kEnter,      // CR, LF, or CR LF (one Enter)
    kErase,      // the terminal's erase character, DEL or BS
    kInterrupt,  // the terminal's interrupt character
    kSuspend,    // the terminal's suspend character
    kControl,    // any other character that is not printable, a lone Esc too
    kIgnored,    // a whole escape sequence or string, or bytes that form no
                 // character
  };

  Kind kind = kNone;
  std::uint8_t size = 0;  // bytes of the character in `bytes`
  char bytes[4] = {};     // UTF-8 and GB18030 take at most four bytes a
                          // character, EUC-JP three
  char32_t code = 0;      // the character itself, for kText and kControl

  std::string_view text() const { return {bytes, size}; }
  // True for every key that produces a character, which is what ends the
  // final wait: everything but an escape sequence, a string or a stray
  // byte.
  bool has_character() const { return kind != kNone && kind != kIgnored; }
};

// The terminal's own choices of control characters, from its settings.
struct KeyBindings {
  int erase = 0x7F;      // -1 when disabled
  int interrupt = 0x03;  // -1 when disabled
  int suspend = 0x1A;    // -1 when disabled
  bool utf8 = true;      // the locale's character set is UTF-8; else the C
                         // library decodes the locale's characters
  // CR LF is one Enter, as a terminal may send it. A console that hands
  // over whole key events sends Enter as CR alone, and an LF right after it
  // is a key of its own (Ctrl+Enter).
  bool cr_lf_is_enter = true;
};

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyBindings bindings) : bindings_(bindings) {}

  // Takes the next byte; returns the key it completes, or kNone.
  Key feed(unsigned char byte);

  // No byte followed within the wait: ends what was pending (a lone Esc is a
  // kControl key, a cut-off sequence or string kIgnored).
  Key timeout();

  // True while a byte may still belong to an escape sequence or a string; the
  // caller waits only a short while for the next byte then.
  bool in_sequence() const { return state_ >= kEscape; }

 private:
  enum State : std::uint8_t {
    kGround,
    kUtf8,       // inside a multi-byte character
    kLocale,     // inside a multi-byte character of the locale's own set
    kEscape,     // after ESC
    kCsi,        // after ESC [
    kLinuxF,     // after ESC [ [
    kSs3,        // after ESC O
    kMouse,      // after ESC [ M, needed_ bytes of a mouse report to come
    kString,     // inside OSC, DCS, APC, PM or SOS
    kStringEsc,  // after ESC inside a string: ST if a backslash follows
    kAltUtf8,    // after ESC and the lead byte of a multi-byte character
    kAltLocale,  // after ESC and the first bytes of a locale's character
  };

  // How the C library takes the next byte of a locale's character.
  enum Step : std::uint8_t { kMore, kComplete, kInvalid };

  Key ground(unsigned char byte);
  // The byte after ESC, or after the 8-bit control that stands for ESC and it.
  Key escape(unsigned char byte);
  // Whether the byte is a key of its own, never part of a string or of a
  // locale's character.
  bool stands(unsigned char byte) const;
  // Starts the character that a byte of 0x80 or above may begin: kMore when
  // more bytes are to come (pending_ has the first), kComplete when it was
  // one (a locale's single-byte character, in pending_), kInvalid when no
  // character starts here.
  Step start_character(unsigned char byte);
  // Whether such a byte, after start_character() said STEP, is an 8-bit C1
  // control that begins a sequence or a string, and no character.
  bool is_8bit_introducer(unsigned char byte, Step step) const;
  // A character of the locale's own set is assembled in pending_: begun
  // empty, then each byte added and handed to the C library, which says
  // whether the character is complete (its code then in pending_).
  void begin_locale_character();
  Step locale_step(unsigned char byte);
  // The key pending_ holds once complete.
  Key locale_character();

  KeyBindings bindings_;
  State state_ = kGround;
  bool after_cr_ = false;    // an LF right after CR belongs to the same Enter
  std::uint8_t needed_ = 0;  // bytes still to come: continuation bytes, or
                             // those of a mouse report
  std::uint32_t code_ = 0;   // the code point being assembled
  bool csi_parameters_ = false;  // a parameter or intermediate byte came
                                 // after ESC [ (ESC [ [ and ESC [ M have none)
  Key pending_;                  // the multi-byte character being assembled
  std::mbstate_t locale_state_{};  // the C library's, for a locale's character
};

}  // namespace truly::console
