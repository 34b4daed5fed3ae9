// The line editor's output replayed on a strict screen model: after every
// key, the screen must show exactly the prompt and the kept line, with the
// cursor where the next character will go, on screens of any width.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/echo.h"
#include "console/core/keys.h"
#include "console/core/line_editor.h"
#include "screen_model.h"

namespace truly::console {
namespace {

using truly::testing::kPrompt;
using truly::testing::ScreenModel;
using truly::testing::written;

constexpr std::string_view kErase = "\x7f";
constexpr std::string_view kWide = "\xe4\xb8\xad";       // 中, two columns
constexpr std::string_view kEmoji = "\xf0\x9f\x98\x80";  // two columns
constexpr std::string_view kAcute = "\xcc\x81";          // combining mark

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The rows of `screen` from `first` up to its cursor's row.
std::vector<std::string> rows_to_cursor(const ScreenModel& screen, int first) {
  std::vector<std::string> rows;
  for (int r = first; r <= screen.cursor_row(); ++r) {
    rows.push_back(screen.row(r));
  }
  return rows;
}

// A terminal: the motions its description gives the editor, and the
// controls its screen understands.
struct Terminal {
  const char* name;
  Motions motions;
  ScreenModel::Dialect dialect;
};

void PrintTo(const Terminal& terminal, std::ostream* os) {
  *os << terminal.name;
}

// Types `script` and compares the screen after every key. With motions the
// whole screen is compared. Without, the echo holds no control sequence and
// the rows compared are those of the prompt's latest writing, ending at the
// cursor: the rows above may keep what an earlier writing showed.
void expect_exact_screen(int width, std::string_view script,
                         const Terminal& terminal) {
  const bool motions = terminal.motions.any();
  SCOPED_TRACE("width " + std::to_string(width) + ", " + terminal.name);
  ScreenModel screen(width, truly::testing::rows_for(width), terminal.dialect);
  screen.write(truly::testing::kHead);
  screen.write(kPrompt);
  ScreenModel head(width, truly::testing::rows_for(width));
  head.write(truly::testing::kHead);
  const int prompt_row = head.cursor_row();  // in a screen as first written
  KeyDecoder decoder{KeyBindings{}};
  LineEditor editor(kPrompt, terminal.motions);
  std::size_t keys = 0;
  for (const char byte : script) {
    const Key key = decoder.feed(static_cast<unsigned char>(byte));
    if (key.kind == Key::kNone) continue;
    ++keys;
    Echo echo;
    editor.apply(key, echo, width);
    screen.write(echo.bytes());

    const ScreenModel expected = written(width, editor.line());
    ASSERT_TRUE(screen.faults().empty()) << screen.faults().front();
    if (motions) {
      ASSERT_EQ(screen.rows(), expected.rows()) << "after key " << keys;
      ASSERT_EQ(screen.cursor_row(), expected.cursor_row())
          << "after key " << keys;
    } else {
      ASSERT_EQ(echo.bytes().find('\x1b'), std::string_view::npos)
          << "after key " << keys;
      // The prompt's latest writing starts as many rows above the cursor
      // as it does in the screen as first written.
      const int offset = screen.cursor_row() - expected.cursor_row();
      ASSERT_GE(offset, 0) << "after key " << keys;
      ASSERT_EQ(rows_to_cursor(screen, prompt_row + offset),
                rows_to_cursor(expected, prompt_row))
          << "after key " << keys;
    }
    ASSERT_EQ(screen.cursor_col(), expected.cursor_col())
        << "after key " << keys;
    ASSERT_EQ(screen.wrap_pending(), expected.wrap_pending())
        << "after key " << keys;
  }
}

// Each case runs on terminals with the editor's cursor motions, in ECMA-48's
// forms and in HP's, and on a dumb one, without them.
class LineEditorScreenTest : public ::testing::TestWithParam<Terminal> {};

// Widths where the prompt ends mid-row, exactly at a row's end (40, 20, 10:
// the first character wraps), one short of it, and the narrowest screens.
constexpr int kWidths[] = {80, 79, 41, 40, 39, 20, 13, 10, 7, 3, 2};

TEST_P(LineEditorScreenTest, ErasesBackAcrossWraps) {
  for (const int width : kWidths) {
    expect_exact_screen(width, repeat("x", 130) + repeat(kErase, 135) + "12",
                        GetParam());
  }
}

TEST_P(LineEditorScreenTest, TypesAndErasesAtEveryColumn) {
  // Type one more, erase one, so every end position is erased from.
  std::string script;
  for (int i = 0; i < 90; ++i) script += "ab" + std::string(kErase);
  for (const int width : kWidths)
    expect_exact_screen(width, script, GetParam());
}

TEST_P(LineEditorScreenTest, WideCharactersAndCombiningMarks) {
  const std::string mixed = "a" + std::string(kWide) + "e" +
                            std::string(kAcute) + std::string(kEmoji);
  for (const int width : kWidths) {
    expect_exact_screen(width, repeat(kWide, 50) + repeat(kErase, 52),
                        GetParam());
    expect_exact_screen(width,
                        repeat("a" + std::string(kWide), 40) +
                            repeat(kErase, 10) + repeat(kEmoji, 5),
                        GetParam());
    expect_exact_screen(
        width, repeat(mixed + std::string(kErase), 30) + repeat(kErase, 70),
        GetParam());
    // A row's last cell holding a character and many marks, rewritten
    // whole when Backspace comes back to the end of that full row.
    expect_exact_screen(width,
                        repeat("a", 39) + "b" + repeat("\xe2\x83\x90", 90) +
                            "c" + repeat(kErase, 3),
                        GetParam());
  }
}

TEST_P(LineEditorScreenTest, RetypesAWideCharacterThatWrapped) {
  // After every column: a wide character typed, erased and typed again.
  // Where it did not fit, Backspace takes the cursor back to the row above,
  // onto the filler a terminal may have left in the last cell.
  const std::string wide_twice = "a" + std::string(kWide) +
                                 std::string(kErase) + std::string(kWide) +
                                 std::string(kErase);
  for (const int width : kWidths) {
    expect_exact_screen(width, repeat(wide_twice, width + 2), GetParam());
  }
}

TEST_P(LineEditorScreenTest, ErasesWideCharactersAcrossAWrap) {
  // On 80 columns the first wide character after the b's does not fit in
  // the last column and wraps; everything is erased again.
  const std::string line = repeat("a", 19) + "\xe7\x95\x8c" + repeat("b", 18) +
                           repeat("\xe7\x95\x8c", 2);  // 界
  for (const int width : kWidths) {
    expect_exact_screen(width, line + repeat(kErase, 41) + "5", GetParam());
  }
}

TEST_P(LineEditorScreenTest, ArbitraryRunsOfKeys) {
  // A fixed pseudo-random mix of narrow, wide and combining characters,
  // Backspaces and ignored keys.
  const std::string_view pieces[] = {"7",    "x",    kWide,    kEmoji, kAcute,
                                     kErase, kErase, "\x1b[D", "\t"};
  std::uint32_t seed = 12345;
  std::string script;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245 + 12345;
    script += pieces[(seed >> 16) % std::size(pieces)];
  }
  for (const int width : kWidths)
    expect_exact_screen(width, script, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, LineEditorScreenTest,
    ::testing::Values(Terminal{"WithMotions", truly::testing::ecma48_motions(),
                               ScreenModel::Dialect::kEcma48},
                      Terminal{"HpMotions", truly::testing::hp_motions(),
                               ScreenModel::Dialect::kHp},
                      Terminal{"Dumb", {}, ScreenModel::Dialect::kEcma48}),
    [](const ::testing::TestParamInfo<Terminal>& terminal) {
      return std::string(terminal.param.name);
    });

}  // namespace
}  // namespace truly::console
