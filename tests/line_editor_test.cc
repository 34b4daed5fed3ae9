#include "console/core/line_editor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "console/core/echo.h"
#include "console/core/keys.h"
#include "euc_jp_locale.h"
#include "required.h"
#include "screen_model.h"

namespace truly::console {
namespace {

// A line being typed at a terminal: bytes go through the key decoder into the
// editor, and everything the editor echoes is collected.
struct Typing {
  KeyDecoder decoder{KeyBindings{}};
  LineEditor editor{{}, truly::testing::ecma48_motions()};
  std::string echoed;
  bool done = false;  // Enter ended the line

  // Types `bytes`; stops at the Enter that ends the line.
  void type(std::string_view bytes) {
    for (const char byte : bytes) {
      ASSERT_FALSE(done) << "typed past the end of the line";
      const Key key = decoder.feed(static_cast<unsigned char>(byte));
      if (key.kind == Key::kNone) continue;
      Echo echo;
      done = editor.apply(key, echo);
      echoed += echo.bytes();
    }
  }
};

struct EditCase {
  std::string_view typed;
  std::string_view line;  // kept
  std::string_view echo;  // written back to the screen
  bool done;              // the line was ended
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.typed));
}

void check(const EditCase& c) {
  Typing t;
  t.type(c.typed);
  EXPECT_EQ(t.editor.line(), c.line);
  EXPECT_EQ(t.echoed, c.echo);
  EXPECT_EQ(t.done, c.done);
}

class LineEditorTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditorTest, KeepsAndEchoes) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Typing, LineEditorTest,
    ::testing::Values(
        EditCase{"42", "42", "42", false},
        EditCase{"42\r", "42", "42\r\n", true},
        EditCase{"\r", "", "\r\n", true}, EditCase{"\n", "", "\r\n", true},
        EditCase{"-0x10 a\r", "-0x10 a", "-0x10 a\r\n", true},
        EditCase{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                 "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                 "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", false},
        // Control keys and escape sequences neither go in nor show.
        EditCase{"\t\x01\x15\x03\x1b\x1b[A\x1b[3~\x1bOP\x1b[1;5C\x1bx", "", "",
                 false},
        EditCase{"4\x1b[D2\x1b[15;2~\r", "42", "42\r\n", true},
        EditCase{"\xc2\x85", "", "", false},  // a C1 control character
        EditCase{"\x80\xff\xed\xa0\x80", "", "", false}));  // no characters

// Everything Backspace does to the line and to the screen.
TEST(LineEditorEraseTest, RemovesTheLastCharacterAndBlanksIt) {
  const EditCase cases[] = {
      {"42\x7f", "4", "42\b\x1b[K", false},
      {"42\b", "4", "42\b\x1b[K", false},
      {"\x7f", "", "", false},  // nothing to remove: nothing shown
      {"a\x7f\x7f", "", "a\b\x1b[K", false},
      {"ab\x7f\x7f\x7f"
       "c",
       "c", "ab\b\x1b[K\b\x1b[Kc", false},
      {"a\xc3\xa9\x7f", "a", "a\xc3\xa9\b\x1b[K", false},
      {"\xe2\x82\xac\x7f", "", "\xe2\x82\xac\b\x1b[K", false},
      // A wide character takes two columns; a combining mark goes with the
      // character before it.
      {"a\xf0\x9f\x98\x80\x7f"
       "b",
       "ab", "a\xf0\x9f\x98\x80\b\b\x1b[Kb", false},
      {"ae\xcc\x81\x7f", "a", "ae\xcc\x81\b\x1b[K", false},
      {"\xcc\x81", "", "", false},  // no character to join: not taken
      {"42\x7f\r", "4", "42\b\x1b[K\r\n", true},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
    check(c);
  }
}

TEST(LineEditorEraseTest, BlanksWithBackspacesOnADumbTerminal) {
  KeyDecoder decoder{KeyBindings{}};
  LineEditor editor;  // without motions
  std::string echoed;
  for (const char byte : std::string_view("a\xf0\x9f\x98\x80\x7f\x7f\x7f")) {
    Echo echo;
    editor.apply(decoder.feed(static_cast<unsigned char>(byte)), echo, 80);
    echoed += echo.bytes();
  }
  // BS over the character's columns, blanks, BS again.
  EXPECT_EQ(echoed, "a\xf0\x9f\x98\x80\b\b  \b\b\b \b");
  EXPECT_EQ(editor.line(), "");
}

// In EUC-JP the characters are echoed as typed, and erased by the width the
// locale gives them: two columns for a kanji, one for halfwidth katakana.
TEST(LineEditorEraseTest, ErasesTheLocalesCharactersByTheirWidth) {
  if (const std::string why = truly::testing::use_euc_jp(); !why.empty()) {
    return truly::testing::missing("ja_JP.EUC-JP", why);
  }
  KeyBindings euc_jp;
  euc_jp.utf8 = false;
  KeyDecoder decoder{euc_jp};
  LineEditor editor({}, truly::testing::ecma48_motions());
  std::string echoed;
  for (const char byte : std::string_view("1\xb3\xa6\x8e\xb1\x7f\x7f")) {
    Echo echo;
    editor.apply(decoder.feed(static_cast<unsigned char>(byte)), echo, 80);
    echoed += echo.bytes();
  }
  truly::testing::use_utf8();
  EXPECT_EQ(echoed, "1\xb3\xa6\x8e\xb1\b\x1b[K\b\b\x1b[K");
  EXPECT_EQ(editor.line(), "1");
}

TEST(LineEditorEraseTest, FollowsTheWidthOfEachBackspace) {
  // The screen may be resized while a line is typed: a Backspace moves the
  // cursor by the width it is given, whatever the widths of those before it,
  // just as one given that width from the start does.
  const std::string_view prompt = "What do you want the max number to be?  ";
  const int widths[][2] = {{80, 30}, {30, 80}, {41, 40}, {40, 7}};
  for (const auto& [before, after] : widths) {
    for (int size = 2; size <= 90; ++size) {
      SCOPED_TRACE(std::to_string(size) + " typed at " +
                   std::to_string(before) + " then " + std::to_string(after));
      LineEditor resized(prompt, truly::testing::ecma48_motions());
      LineEditor fixed(prompt, truly::testing::ecma48_motions());
      const Key x{Key::kText, 1, {'x'}, U'x'};
      for (int i = 0; i < size; ++i) {
        Echo echo;
        resized.apply(x, echo);
        fixed.apply(x, echo);
      }
      const Key erase{Key::kErase};
      Echo ignored;
      resized.apply(erase, ignored, before);
      fixed.apply(erase, ignored, after);
      Echo moved;
      Echo expected;
      resized.apply(erase, moved, after);
      fixed.apply(erase, expected, after);
      EXPECT_EQ(moved.bytes(), expected.bytes());
    }
  }
}

// On a terminal without cursor motions, erasing a character that started a
// row writes the prompt again, as the editor took it: a byte that is no
// character of the locale, or a NUL, as one column, and at most the first
// 256 characters of a longer prompt.
TEST(LineEditorPromptTest, WritesThePromptAgainAsItTookIt) {
  using namespace std::string_literals;
  struct Case {
    std::string prompt;
    int width;  // the prompt fills its rows, so "x" starts a row
    std::string rewritten;
  };
  const Case cases[] = {
      {"ab\xff\xfe", 4, "ab\xff\xfe"},
      {"ab\0d"s, 4, "ab\0d"s},
      {"a\xc3\xa9\xe4\xb8\xad", 4, "a\xc3\xa9\xe4\xb8\xad"},
      {std::string(300, 'p'), 64, std::string(256, 'p')},
  };
  const Key x{Key::kText, 1, {'x'}, U'x'};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.prompt));
    LineEditor editor(c.prompt);  // without motions
    Echo echo;
    editor.apply(x, echo, c.width);
    editor.apply(Key{Key::kErase}, echo, c.width);
    EXPECT_EQ(echo.bytes(), "x\r\n" + c.rewritten);
    EXPECT_EQ(editor.line(), "");
  }
}

// Motions one step at a time (cuf1 repeated) across a very wide row may not
// fit in one echo: the prompt and the line are written again on a fresh row
// instead, as without motions. Narrower, the same motions are used.
TEST(LineEditorEraseTest, WritesTheLineAgainWhereTheMotionsWouldNotFit) {
  // A one-column motion of 40 bytes (padding, say), and no counted one.
  const std::string right = "\x1b[C" + std::string(37, '\0');
  const Motions one_step("\r", "\x1b[A", right, "", "", "\x1b[K");
  const Key x{Key::kText, 1, {'x'}, U'x'};
  struct Case {
    int width;
    bool again;  // written again rather than moved over
  };
  for (const Case& c : {Case{60, false}, Case{200, true}}) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    LineEditor editor("p", one_step);
    Echo echo;
    for (int i = 1; i < c.width; ++i) editor.apply(x, echo, c.width);
    echo.clear();
    // The row is full, a wrap pending: to the last column and erased.
    editor.apply(Key{Key::kErase}, echo, c.width);
    std::string moved = "\r";
    for (int i = 1; i < c.width; ++i) moved += right;
    moved += "\x1b[K";
    const std::string again =
        "\r\np" + std::string(static_cast<std::size_t>(c.width) - 2, 'x');
    EXPECT_EQ(echo.bytes(), c.again ? again : moved);
    EXPECT_FALSE(echo.overflowed());
  }
}

TEST(LineEditorCapTest, KeepsAtMost512Characters) {
  // The widest characters too, so that a full line of them fits.
  for (const std::string_view ch :
       {std::string_view("a"), std::string_view("\xf0\x9f\x98\x80")}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(ch)));
    std::string full;
    for (std::size_t i = 0; i < LineEditor::kMaxChars; ++i) full += ch;

    Typing t;
    t.type(full);
    ASSERT_EQ(t.editor.chars(), 512u);
    EXPECT_EQ(t.editor.line(), full);
    EXPECT_EQ(t.echoed, full);

    t.type("b");  // one past the cap: neither kept nor echoed
    EXPECT_EQ(t.editor.chars(), 512u);
    EXPECT_EQ(t.editor.line(), full);
    EXPECT_EQ(t.echoed, full);

    t.type(
        "\x7f"
        "c");  // room again after a Backspace
    std::string expected = full.substr(0, full.size() - ch.size()) + "c";
    EXPECT_EQ(t.editor.line(), expected);

    t.type("\r");
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.editor.line(), expected);
  }
}

}  // namespace
}  // namespace truly::console
