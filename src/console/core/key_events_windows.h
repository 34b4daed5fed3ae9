// What a Windows console's key events type, as the UTF-8 bytes the key
// decoder reads. Pure: the Windows layer copies the few fields it needs out
// of each KEY_EVENT_RECORD into a KeyEvent, so that this code builds, and is
// tested, on any host.
//
// Only key events that carry a character count, so that arrows, function
// keys, Shift and the like never reach the key decoder. A key held down
// comes as one event with a repeat count, a character outside the BMP as two
// events, a surrogate half each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace truly::console {

// The fields of a key event (KEY_EVENT_RECORD) that say what it types.
struct KeyEvent {
  bool key_down = false;            // bKeyDown
  std::uint16_t repeat_count = 0;   // wRepeatCount
  std::uint16_t virtual_key = 0;    // wVirtualKeyCode
  char16_t unit = 0;                // uChar.UnicodeChar: a UTF-16 unit
  std::uint32_t control_state = 0;  // dwControlKeyState
};

// The values of Windows' own names that the decoding reads (the Windows
// layer checks each against its headers).
inline constexpr std::uint16_t kVirtualKeyAlt = 0x12;     // VK_MENU
inline constexpr std::uint16_t kVirtualKeyEscape = 0x1B;  // VK_ESCAPE
inline constexpr std::uint32_t kRightAltPressed = 0x0001;
inline constexpr std::uint32_t kLeftAltPressed = 0x0002;
inline constexpr std::uint32_t kRightCtrlPressed = 0x0004;
inline constexpr std::uint32_t kLeftCtrlPressed = 0x0008;

// The UTF-16 unit that a key event types, or 0 for one that types nothing.
char16_t unit_typed(const KeyEvent& key);

// Turns the key events read, one at a time, into the UTF-8 bytes of the
// characters they type, and hands those out in pieces as large as the
// reader asks for. The reader takes an event only when no bytes and no
// repeats are left (has_bytes() and has_repeats() both false), then calls
// step() until bytes come or no repeats are left.
class KeyEventDecoder {
 public:
  // What one step typed: nothing (half a surrogate pair, or a low half on
  // its own), a character, or an Enter (CR) that ends its key's repeats, the
  // moment to take an LF waiting right behind it as the same Enter.
  enum class Typed { kNothing, kCharacter, kEnter };

  // True while bytes of a character wait to be handed out.
  bool has_bytes() const { return next_ != size_; }

  // True while the key taken is to be typed again.
  bool has_repeats() const { return repeats_ != 0; }

  // Takes a key event: true when it types a unit, which step() then types
  // as many times as its repeat count (once for a count of 0); false, and
  // nothing changes, for one that types nothing.
  bool take(const KeyEvent& key);

  // Types the key taken once more.
  Typed step();

  // At most `size` of the bytes waiting, which stay valid until the next
  // step().
  std::string_view give(std::size_t size);

 private:
  // Takes one UTF-16 unit; true when it completed a character, whose UTF-8
  // bytes are then in bytes_.
  bool take_unit(char16_t unit);

  // The UTF-8 bytes of the key being handed out.
  char bytes_[8] = {};
  std::size_t size_ = 0;
  std::size_t next_ = 0;
  char16_t high_surrogate_ = 0;
  std::uint16_t repeats_ = 0;  // more of the same key, held down
  char16_t repeated_ = 0;
};

}  // namespace truly::console
