// The Windows build has no wcwidth(), so it keeps its own table of widths
// (src/console/char_width_windows.cc). Built here, on the host, it is held
// to the C library's Unicode data: what it says of a character is what
// Unicode says, and in each block it covers it misses nothing. A Windows
// console places characters itself, but the marks matter there too:
// Backspace takes a character together with the marks after it.
#include <gtest/gtest.h>

#include <cwchar>
#include <iomanip>
#include <sstream>
#include <string>

#include "console/core/char_width.h"

namespace truly::console {
namespace {

// The C library's width in the UTF-8 locale the tests run in; -1 for a
// control character, a surrogate or a code point not yet assigned.
int unicode_width(char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return ::wcwidth(static_cast<wchar_t>(code));
}

// Collects disagreements as "U+XXXX: ours W, Unicode U", the first few.
class Disagreements {
 public:
  void add(char32_t code, int ours, int unicode) {
    if (++count_ > 8) return;
    std::ostringstream line;
    line << "U+" << std::hex << std::uppercase << std::setw(4)
         << std::setfill('0') << static_cast<unsigned>(code) << std::dec
         << ": ours " << ours << ", Unicode " << unicode << '\n';
    text_ += line.str();
  }
  int count() const { return count_; }
  const std::string& text() const { return text_; }

 private:
  int count_ = 0;
  std::string text_;
};

TEST(WindowsWidths, ControlsSurrogatesAndBeyondTheRangeAreNotPrintable) {
  const struct {
    char32_t code;
    int width;
  } cases[] = {
      {0x00, -1},     {0x1F, -1},       {0x20, 1},   {0x7E, 1},
      {0x7F, -1},     {0x9F, -1},       {0xA0, 1},   {0xD7FF, 1},
      {0xD800, -1},   {0xDFFF, -1},     {0xE000, 1}, {0x10FFFF, 1},
      {0x110000, -1}, {0xFFFFFFFF, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_width(c.code), c.width)
        << "U+" << std::hex << static_cast<unsigned>(c.code);
  }
}

// Wherever Unicode has a verdict, a mark or a wide character of ours is one
// there, and a character we cannot print is a control (NUL is Unicode's one
// control of width 0).
TEST(WindowsWidths, EveryWidthClaimedIsUnicodes) {
  Disagreements wrong;
  for (char32_t code = 1; code <= 0x10FFFF; ++code) {
    const int ours = char_width(code);
    const int unicode = unicode_width(code);
    if (unicode >= 0 && ours != 1 && ours != unicode) {
      wrong.add(code, ours, unicode);
    }
  }
  EXPECT_EQ(wrong.count(), 0) << wrong.text();
}

// The blocks the table covers, each exactly: every assigned character in
// them has its Unicode width, marks and wide characters and the ordinary
// ones between them alike.
TEST(WindowsWidths, TheBlocksCoveredAreCoveredWhole) {
  const struct {
    char32_t first;
    char32_t last;
  } blocks[] = {
      {0x0300, 0x036F},    // Combining Diacritical Marks
      {0x0400, 0x04FF},    // Cyrillic (its combining marks)
      {0x0590, 0x05FF},    // Hebrew
      {0x0600, 0x06FF},    // Arabic
      {0x0900, 0x097F},    // Devanagari
      {0x0E00, 0x0E7F},    // Thai
      {0x1100, 0x11FF},    // Hangul Jamo
      {0x1AB0, 0x1AFF},    // Combining Diacritical Marks Extended
      {0x1DC0, 0x1DFF},    // Combining Diacritical Marks Supplement
      {0x2000, 0x206F},    // General Punctuation
      {0x20D0, 0x20FF},    // Combining Diacritical Marks for Symbols
      {0x2300, 0x23FF},    // Miscellaneous Technical
      {0x25A0, 0x25FF},    // Geometric Shapes
      {0x2600, 0x26FF},    // Miscellaneous Symbols
      {0x2700, 0x27BF},    // Dingbats
      {0x2E80, 0x33FF},    // CJK Radicals to CJK Compatibility
      {0x3400, 0x4DFF},    // CJK Extension A, Yijing Hexagram Symbols
      {0x4E00, 0x9FFF},    // CJK Unified Ideographs
      {0xA000, 0xA4CF},    // Yi Syllables and Radicals
      {0xA960, 0xA97F},    // Hangul Jamo Extended-A
      {0xAC00, 0xD7AF},    // Hangul Syllables
      {0xF900, 0xFAFF},    // CJK Compatibility Ideographs
      {0xFE00, 0xFEFF},    // Variation Selectors to Arabic Forms-B
      {0xFF00, 0xFFEF},    // Halfwidth and Fullwidth Forms
      {0x1F000, 0x1F0FF},  // Mahjong, Domino and Playing Cards
      {0x1F100, 0x1F2FF},  // Enclosed Alphanumeric and Ideographic Suppl.
      {0x1F300, 0x1F64F},  // Pictographs, Emoticons
      {0x1F680, 0x1F6FF},  // Transport and Map Symbols
      {0x1F780, 0x1F7FF},  // Geometric Shapes Extended
      {0x1F900, 0x1FAFF},  // Supplemental Symbols, Symbols Extended-A
      {0x20000, 0x3FFFD},  // CJK Extensions B on
      {0xE0100, 0xE01EF},  // Variation Selectors Supplement
  };
  Disagreements wrong;
  for (const auto& block : blocks) {
    for (char32_t code = block.first; code <= block.last; ++code) {
      const int ours = char_width(code);
      const int unicode = unicode_width(code);
      if (unicode >= 0 && ours != unicode) wrong.add(code, ours, unicode);
    }
  }
  EXPECT_EQ(wrong.count(), 0) << wrong.text();
}

}  // namespace
}  // namespace truly::console
