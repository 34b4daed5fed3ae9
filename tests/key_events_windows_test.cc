// The Windows layer's key events, turned into UTF-8 on the host: the code
// is plain C++ (src/console/core/key_events_windows.cc), so each case here
// is a list of key events as a console hands them over and the bytes, and
// the Enters, that the layer hands up for them.
#include "console/core/key_events_windows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace truly::console {
namespace {

// Windows' own virtual-key codes. The table sends these two keys with unit 0, so a press that
// carries no character has to type nothing.
constexpr std::uint16_t kVirtualKeyShift = 0x10;  // VK_SHIFT
constexpr std::uint16_t kVirtualKeyLeft = 0x25;   // VK_LEFT
// Every down() and up() event carries this key whatever its unit. The Enter cases arrive with it
// too, so an Enter has to be recognised by its unit '\r', not by the key code.
constexpr std::uint16_t kVirtualKeyA = 0x41;

// The fields are positional: pressed, repeat count, virtual key, UTF-16 unit, control-key state. A
// character outside the BMP takes two events, one for each surrogate.
KeyEvent down(char16_t unit, std::uint16_t repeats = 1,
              std::uint32_t state = 0) {
  return {true, repeats, kVirtualKeyA, unit, state};
}
KeyEvent up(char16_t unit) { return {false, 1, kVirtualKeyA, unit, 0}; }
// Releasing Alt is the one key-up that can type: it may bring a composed character. It differs
// from up() in the key code, so the same unit typed here gives nothing there.
KeyEvent alt_up(char16_t unit, std::uint32_t state = 0) {
  return {false, 1, kVirtualKeyAlt, unit, state};
}

struct Typing {
  std::string bytes;
  // Counted apart from the bytes because the two can differ: Enter held for three repeats gives
  // "\r\r\r" but one Enter, and an LF gives a byte and no Enter.
  int enters = 0;
};

// Reads the events as the layer does: an event only when no bytes and no
// repeats are left, then steps until bytes come, handing them out `piece`
// at a time.
Typing type(const std::vector<KeyEvent>& events, std::size_t piece = 64) {
  // One decoder serves the whole list, since a high surrogate from one event must still be there
  // when the next brings its low half.
  KeyEventDecoder keys;
  Typing typed;
  for (const KeyEvent& event : events) {
    if (!keys.take(event)) continue;
    // One step for each repeat, its bytes drained before the next. A step may leave no bytes, as
    // with a high surrogate, and then the inner loop is skipped.
    while (keys.has_repeats()) {
      if (keys.step() == KeyEventDecoder::Typed::kEnter) ++typed.enters;
      while (keys.has_bytes()) {
        const std::string_view bytes = keys.give(piece);
        EXPECT_FALSE(bytes.empty());
        EXPECT_LE(bytes.size(), piece);
        typed.bytes += bytes;
      }
    }
  }
  return typed;
}

// The name labels a failure. Rows that leave out enters expect none.
struct Case {
  const char* name;
  std::vector<KeyEvent> events;
  std::string bytes;
  int enters = 0;
};

// The rows sit on the edges of each UTF-8 length. For a pair, 0xD83D 0xDE00 is 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600, which is F0 9F 98 80.
const Case kCases[] = {
    {"plain ASCII", {down(u'4'), down(u'2')}, "42"},
    {"U+007F, the last one-byte", {down(0x7F)}, "\x7F"},
    {"U+0080, the first two-byte", {down(0x80)}, "\xC2\x80"},
    {"e acute", {down(u'\u00E9')}, "\xC3\xA9"},
    {"U+07FF, the last two-byte", {down(0x7FF)}, "\xDF\xBF"},
    {"U+0800, the first three-byte", {down(0x800)}, "\xE0\xA0\x80"},
    {"the euro sign, in the BMP", {down(u'\u20AC')}, "\xE2\x82\xAC"},
    {"U+FFFF, the last three-byte", {down(0xFFFF)}, "\xEF\xBF\xBF"},
    {"a surrogate pair over two events",
     {down(0xD83D), down(0xDE00)},
     "\xF0\x9F\x98\x80"},
    {"U+10000, the first pair",
     {down(0xD800), down(0xDC00)},
     "\xF0\x90\x80\x80"},
    {"U+10FFFF, the last pair",
     {down(0xDBFF), down(0xDFFF)},
     "\xF4\x8F\xBF\xBF"},
    {"U+F0041, a private use character",
     {down(0xDB80), down(0xDC41)},
     "\xF3\xB0\x81\x81"},
    {"a lone low surrogate", {down(0xDC00)}, ""},
    {"a lone low surrogate after a character", {down(u'1'), down(0xDE00)}, "1"},
    {"a lone low surrogate after a pair",
     {down(0xD83D), down(0xDE00), down(0xDE00)},
     "\xF0\x9F\x98\x80"},
    {"a high surrogate and then a plain character",
     {down(0xD83D), down(u'x')},
     "x"},
    {"a second high surrogate replaces the first",
     {down(0xD800), down(0xD83D), down(0xDE00)},
     "\xF0\x9F\x98\x80"},
    {"a repeat count", {down(u'7', 3)}, "777"},
    {"a repeat count of 0 types once", {down(u'7', 0)}, "7"},
    {"repeats of a BMP character", {down(u'\u00A3', 2)}, "\xC2\xA3\xC2\xA3"},
    {"key-ups are ignored", {up(u'1'), down(u'2'), up(u'2'), up(u'3')}, "2"},
    {"a key with no character types nothing",
     {{true, 1, kVirtualKeyShift, 0, 0}, {true, 1, kVirtualKeyLeft, 0, 0}},
     ""},
    {"Esc without its character", {{true, 1, kVirtualKeyEscape, 0, 0}}, "\x1B"},
    {"Esc with its character", {{true, 1, kVirtualKeyEscape, 0x1B, 0}}, "\x1B"},
    {"the key-up of Esc", {{false, 1, kVirtualKeyEscape, 0, 0}}, ""},
    {"Alt+x (left Alt)", {down(u'x', 1, kLeftAltPressed)}, ""},
    {"right Alt+y", {down(u'y', 1, kRightAltPressed)}, ""},
    {"AltGr (Ctrl and right Alt) types",
     {down(u'@', 1, kLeftCtrlPressed | kRightAltPressed)},
     "@"},
    {"Ctrl and left Alt types",
     {down(u'@', 1, kRightCtrlPressed | kLeftAltPressed)},
     "@"},
    {"Ctrl alone types its control character",
     {down(0x01, 1, kLeftCtrlPressed)},
     "\x01"},
    {"a character on Alt's key-up", {alt_up(u'\u20AC')}, "\xE2\x82\xAC"},
    {"a character on Alt's key-up, Alt still marked",
     {alt_up(u'3', kLeftAltPressed)},
     "3"},
    {"a pair on Alt's key-ups",
     {alt_up(0xD83D), alt_up(0xDE00)},
     "\xF0\x9F\x98\x80"},
    {"Alt's key-up with no character", {alt_up(0)}, ""},
    {"Enter", {down(u'\r')}, "\r", 1},
    {"Enter held down: one Enter, at its last repeat",
     {down(u'\r', 3)},
     "\r\r\r",
     1},
    {"an LF is no Enter", {down(u'\n')}, "\n", 0},
    {"two Enters", {down(u'\r'), down(u'5'), down(u'\r')}, "\r5\r", 2},
};

TEST(WindowsKeyEvents, EachCaseTypesItsBytes) {
  for (const Case& c : kCases) {
    const Typing typed = type(c.events);
    EXPECT_EQ(typed.bytes, c.bytes) << c.name;
    EXPECT_EQ(typed.enters, c.enters) << c.name;
  }
}

// Small pieces split characters: the euro sign takes three calls at size 1, and a four-byte
// character comes as 3 and then 1.
TEST(WindowsKeyEvents, BytesAreHandedOutInThePiecesAsked) {
  for (const Case& c : kCases) {
    EXPECT_EQ(type(c.events, 1).bytes, c.bytes) << c.name;
    EXPECT_EQ(type(c.events, 3).bytes, c.bytes) << c.name;
  }
}

TEST(WindowsKeyEvents, AnEventThatTypesNothingChangesNothing) {
  KeyEventDecoder keys;
  EXPECT_FALSE(keys.take(up(u'1')));
  EXPECT_FALSE(keys.has_repeats());
  EXPECT_FALSE(keys.has_bytes());
  // Stepping with no repeat left is allowed and reports nothing.
  EXPECT_EQ(keys.step(), KeyEventDecoder::Typed::kNothing);
  EXPECT_FALSE(keys.has_bytes());
  ASSERT_TRUE(keys.take(down(u'9', 2)));
  // Refused while both repeats of '9' are still due, an order type() never produces. The two steps
  // below must still give "9" each.
  EXPECT_FALSE(keys.take(down(u'x', 1, kLeftAltPressed)));
  EXPECT_EQ(keys.step(), KeyEventDecoder::Typed::kCharacter);
  EXPECT_EQ(keys.give(8), "9");
  EXPECT_EQ(keys.step(), KeyEventDecoder::Typed::kCharacter);
  EXPECT_EQ(keys.give(8), "9");
  EXPECT_FALSE(keys.has_repeats());
}

TEST(WindowsKeyEvents, HalfAPairTypesNothingYet) {
  KeyEventDecoder keys;
  ASSERT_TRUE(keys.take(down(0xD83D)));
  // The high surrogate uses up its repeat without giving bytes, so the reader goes on to the next
  // event while the decoder keeps the half.
  EXPECT_EQ(keys.step(), KeyEventDecoder::Typed::kNothing);
  EXPECT_FALSE(keys.has_bytes());
  EXPECT_FALSE(keys.has_repeats());
  ASSERT_TRUE(keys.take(down(0xDE00)));
  EXPECT_EQ(keys.step(), KeyEventDecoder::Typed::kCharacter);
  // A piece may end inside a character; the other two bytes wait for the next call.
  EXPECT_EQ(keys.give(2), "\xF0\x9F");
  EXPECT_TRUE(keys.has_bytes());
  EXPECT_EQ(keys.give(8), "\x98\x80");
  EXPECT_FALSE(keys.has_bytes());
}

// Judges a single event without a decoder; 0 means that it types nothing.
TEST(WindowsKeyEvents, UnitTypedIsTheEventsUnitOrNone) {
  EXPECT_EQ(unit_typed(down(u'a')), u'a');
  EXPECT_EQ(unit_typed(up(u'a')), 0);
  // Esc is the exception among keys without a character: a unit of 0 still becomes 0x1B.
  EXPECT_EQ(unit_typed({true, 1, kVirtualKeyEscape, 0, 0}), 0x1B);
  EXPECT_EQ(unit_typed(alt_up(u'\n')), u'\n');
  EXPECT_EQ(unit_typed(down(u'\n', 1, kLeftCtrlPressed)), u'\n');
  // Alt without Ctrl suppresses the character, while Ctrl alone, above, does not.
  EXPECT_EQ(unit_typed(down(u'a', 1, kLeftAltPressed)), 0);
  EXPECT_EQ(unit_typed(KeyEvent{}), 0);
}

}  // namespace
}  // namespace truly::console
