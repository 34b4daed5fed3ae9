// The screen model that the editor's tests and the fuzzer take as the truth,
// held to what a VT100/xterm-class terminal does with the same bytes: each
// case writes bytes to a fresh screen and compares the rows and the cursor,
// or, for what the model does not understand, that it records a fault rather
// than guessing. Every case is one that a fault in the model would fail.
#include "screen_model.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace truly::testing {
namespace {

using Dialect = ScreenModel::Dialect;

// U+4E2D, two columns wide, and U+0301, a combining acute accent, in UTF-8.
constexpr char kWide[] = "\xe4\xb8\xad";
constexpr char kAcute[] = "\xcc\x81";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (const std::string_view part : parts) all += part;
  return all;
}

struct Case {
  const char* name;
  Dialect dialect;
  std::string bytes;
  std::vector<std::string> rows;  // of a screen 5 wide and 3 high
  int row;
  int col;
};

// A screen 5 wide and 3 high, small enough that the margins and the bottom
// row are reached in a few bytes.
constexpr int kWidth = 5;
constexpr int kHeight = 3;

TEST(ScreenModelTest, SequencesGiveTheRowsAndCursorOfAnXtermClassTerminal) {
  const Dialect e = Dialect::kEcma48;
  const Dialect hp = Dialect::kHp;
  const std::vector<Case> cases = {
      {"text", e, "ab", {"ab", "", ""}, 0, 2},
      // The last column is written and the cursor stays on it, wrap pending.
      {"last column keeps the cursor", e, "abcde", {"abcde", "", ""}, 0, 4},
      // Only the next character wraps, and lands in the next row's first.
      {"pending wrap", e, "abcdef", {"abcde", "f", ""}, 1, 1},
      {"CR", e, "abc\rx", {"xbc", "", ""}, 0, 1},
      {"CR cancels the pending wrap", e, "abcde\rx", {"xbcde", "", ""}, 0, 1},
      // LF moves down and keeps the column.
      {"LF", e, "ab\ncd", {"ab", "  cd", ""}, 1, 4},
      // After LF the next character is written in the last column, not
      // wrapped to the row after.
      {"LF cancels the pending wrap",
       e,
       "abcde\nx",
       {"abcde", "    x", ""},
       1,
       4},
      {"BS", e, "ab\bx", {"ax", "", ""}, 0, 2},
      // No reverse wrap: BS in the first column goes nowhere.
      {"BS in the first column", e, "\r\nab\r\bx", {"", "xb", ""}, 1, 1},
      // BS cancels the pending wrap, as the model promises, and moves from
      // the last column to the one before it: the next character overwrites
      // that one, and nothing wraps.
      {"BS from the pending wrap", e, "abcde\bx", {"abcxe", "", ""}, 0, 4},
      // A full bottom row scrolls the screen up when it is left.
      {"LF on the bottom row scrolls",
       e,
       "a\r\nb\r\nc\r\nd",
       {"b", "c", "d"},
       2,
       1},
      {"pending wrap on the bottom row scrolls",
       e,
       "a\r\nb\r\ncdefgh",
       {"b", "cdefg", "h"},
       2,
       1},
      {"wide character",
       e,
       cat({"a", kWide, "b"}),
       {cat({"a", kWide, "b"}), "", ""},
       0,
       4},
      // Fits exactly: the wrap is pending, as after a narrow one.
      {"wide character in the last two columns",
       e,
       cat({"abc", kWide, "x"}),
       {cat({"abc", kWide}), "x", ""},
       1,
       1},
      // One column left: the character goes whole to the next row.
      {"wide character at the margin",
       e,
       cat({"abcd", kWide}),
       {"abcd", kWide, ""},
       1,
       2},
      {"combining mark",
       e,
       cat({"e", kAcute, "x"}),
       {cat({"e", kAcute, "x"}), "", ""},
       0,
       2},
      // It joins the character in the last column and leaves the wrap
      // pending.
      {"combining mark in the pending wrap",
       e,
       cat({"abcde", kAcute, "x"}),
       {cat({"abcde", kAcute}), "x", ""},
       1,
       1},
      {"combining mark on a wide character",
       e,
       cat({kWide, kAcute}),
       {cat({kWide, kAcute}), "", ""},
       0,
       2},
      {"CSI A", e, "\r\n\r\nab\x1b[Ax", {"", "  x", "ab"}, 1, 3},
      {"CSI n A stops at the top",
       e,
       "\r\nab\x1b[5Ax",
       {"  x", "ab", ""},
       0,
       3},
      {"CSI C", e, "\x1b[Cx", {" x", "", ""}, 0, 2},
      {"CSI n C", e, "\x1b[2Cx", {"  x", "", ""}, 0, 3},
      // Stops at the right margin without wrapping.
      {"CSI n C stops at the margin", e, "\x1b[9Cx", {"    x", "", ""}, 0, 4},
      {"CSI C cancels the pending wrap",
       e,
       "abcde\x1b[Cx",
       {"abcdx", "", ""},
       0,
       4},
      {"CSI n D", e, "abc\x1b[2Dx", {"axc", "", ""}, 0, 2},
      // Erases from the cursor to the row's end, and nothing else.
      {"CSI K", e, "abcde\r\nfg\x1b[A\r\x1b[2C\x1b[K", {"ab", "fg", ""}, 0, 2},
      // A wide character cut in half goes whole.
      {"CSI K on a wide character's second half",
       e,
       cat({"a", kWide, "\r\x1b[2C\x1b[K"}),
       {"a", "", ""},
       0,
       2},
      {"CSI H", e, "ab\r\ncd\x1b[Hx", {"xb", "cd", ""}, 0, 1},
      {"CSI r ; c H", e, "\x1b[2;3Hx", {"", "  x", ""}, 1, 3},
      // Clears every row and leaves the cursor where it was.
      {"CSI 2 J", e, "ab\r\ncd\x1b[2J", {"", "", ""}, 1, 2},
      {"CSI H CSI 2 J", e, "ab\r\ncd\x1b[H\x1b[2J", {"", "", ""}, 0, 0},
      {"CSI J", e, "abcde\r\nfg\x1b[A\r\x1b[2C\x1b[J", {"ab", "", ""}, 0, 2},
      // Erases the rows scrolled off, which the model keeps none of: the
      // screen stays as it is.
      {"CSI 3 J", e, "ab\r\ncd\x1b[3J", {"ab", "cd", ""}, 1, 2},
      {"HP ESC A", hp, "\r\n\r\nab\033Ax", {"", "  x", "ab"}, 1, 3},
      {"HP ESC C", hp, "ab\033Cx", {"ab x", "", ""}, 0, 4},
      {"HP ESC C cancels the pending wrap",
       hp,
       "abcde\033Cx",
       {"abcdx", "", ""},
       0,
       4},
      {"HP ESC K", hp, "abcde\r\033C\033K", {"a", "", ""}, 0, 1},
      {"HP ESC H ESC J", hp, "ab\r\ncd\033H\033J", {"", "", ""}, 0, 0},
      {"HP ESC & a column", hp, "abc\033&a1Cx", {"axc", "", ""}, 0, 2},
      {"HP ESC & a relative column",
       hp,
       "abc\033&a-2Cx",
       {"axc", "", ""},
       0,
       2},
      {"HP ESC & a row and column", hp, "\033&a2r3Cx", {"", "", "   x"}, 2, 4},
      {"HP ESC & a relative row",
       hp,
       "\r\n\r\nab\033&a-1Yx",
       {"", "  x", "ab"},
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen(kWidth, kHeight, c.dialect);
    screen.write(c.bytes);
    EXPECT_EQ(screen.rows(), c.rows);
    EXPECT_EQ(std::make_pair(screen.cursor_row(), screen.cursor_col()),
              std::make_pair(c.row, c.col));
    EXPECT_EQ(screen.faults(), std::vector<std::string>{});
  }
}

// Rows are cut or padded to the new width, and never re-wrapped; when the
// cursor's row would fall below the new height, rows go off the top.
TEST(ScreenModelTest, ResizeCutsOrPadsRowsAndKeepsTheCursorInBounds) {
  struct Resize {
    const char* name;
    std::string before;
    int width;
    int height;
    std::string after;  // written once the size has changed
    std::vector<std::string> rows;
    int row;
    int col;
  };
  const std::vector<Resize> cases = {
      {"narrower cuts the rows",
       "abcde\r\nfg",
       3,
       3,
       "",
       {"abc", "fg", ""},
       1,
       2},
      // The cursor in the last column keeps its pending wrap.
      {"narrower keeps the pending wrap",
       "abcde",
       3,
       3,
       "x",
       {"abc", "x", ""},
       1,
       1},
      {"wider pads the rows",
       "abc",
       8,
       3,
       "\x1b[9Cx",
       {"abc    x", "", ""},
       0,
       7},
      {"wider keeps the pending wrap",
       "abcde",
       8,
       3,
       "x",
       {"abcde", "x", ""},
       1,
       1},
      {"a wide character cut in half goes",
       cat({"ab", kWide}),
       3,
       3,
       "",
       {"ab", "", ""},
       0,
       2},
      {"shorter, the cursor below, loses the top rows",
       "a\r\nb\r\nc",
       5,
       2,
       "",
       {"b", "c"},
       1,
       1},
      {"shorter, the cursor above, loses the bottom rows",
       "a\r\nb\r\nc\x1b[H",
       5,
       2,
       "",
       {"a", "b"},
       0,
       0},
      {"taller pads with blank rows",
       "a\r\nb",
       5,
       5,
       "",
       {"a", "b", "", "", ""},
       1,
       1},
  };
  for (const Resize& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen(kWidth, kHeight);
    screen.write(c.before);
    screen.resize(c.width, c.height);
    screen.write(c.after);
    EXPECT_EQ(screen.rows(), c.rows);
    EXPECT_EQ(std::make_pair(screen.cursor_row(), screen.cursor_col()),
              std::make_pair(c.row, c.col));
    EXPECT_EQ(screen.faults(), std::vector<std::string>{});
  }
}

// What the model does not know it refuses, so that output no terminal of the
// kind would show the same way fails the test that makes it.
TEST(ScreenModelTest, AnythingUnknownIsAFault) {
  const std::vector<std::pair<Dialect, std::string>> cases = {
      {Dialect::kEcma48, "\t"},
      {Dialect::kEcma48, "\a"},
      {Dialect::kEcma48, "\x7f"},
      {Dialect::kEcma48, "\x1bM"},  // reverse index
      {Dialect::kEcma48,
       "\x1b"
       "7"},
      {Dialect::kEcma48,
       "\x1b"
       "A"},  // HP's, not ECMA-48's
      {Dialect::kEcma48, "\x1b[1J"},
      {Dialect::kEcma48, "\x1b[m"},
      {Dialect::kEcma48, "\x1b[?25l"},
      {Dialect::kEcma48, "\x80"},  // a continuation byte alone
      {Dialect::kEcma48,
       "\xe4"
       "a"},  // a sequence cut short
      {Dialect::kHp, "\x1b[A"},
      {Dialect::kHp, "\x1bM"},
      {Dialect::kHp, "\x1b&b1C"},
      {Dialect::kHp, "\x1b&a1X"},
  };
  for (const auto& [dialect, bytes] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    ScreenModel screen(kWidth, kHeight, dialect);
    screen.write(bytes);
    EXPECT_FALSE(screen.faults().empty());
  }
}

}  // namespace
}  // namespace truly::testing
