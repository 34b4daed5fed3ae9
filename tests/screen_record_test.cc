// The screen record, and the screen drawn again from it after the window
// changes size: on a strict screen model that does not re-wrap (rows cut or
// padded, as xterm takes a new size), the screen after every key and every
// resize must be exactly the dialogue as if it had been written at the
// current size from the top left, and the line editor must go on exactly
// from there.
#include "console/core/screen_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/core/echo.h"
#include "console/core/keys.h"
#include "console/core/line_editor.h"
#include "screen_model.h"

namespace truly::console {
namespace {

using truly::testing::ScreenModel;

TEST(ScreenRecordTest, KeepsWhatWasWrittenAndTheCursorsRow) {
  struct Case {
    std::string_view written[3];
    std::string_view row;
  };
  const Case cases[] = {
      {{"The random number", " will be", ""}, "The random number will be"},
      {{"first\n", "What?  ", ""}, "What?  "},
      {{"line\r\n", "", ""}, ""},
      {{"typed\r", "over", ""}, "over"},
      {{"a\nb\nc", "d", "\n"}, ""},
  };
  for (const Case& c : cases) {
    ScreenRecord record;
    record.clear();
    std::string all;
    for (const std::string_view text : c.written) {
      record.add(text);
      all += text;
    }
    EXPECT_EQ(record.text(), all);
    EXPECT_EQ(record.row(), c.row) << all;
  }
}

TEST(ScreenRecordTest, DrawsAgainOnlyAScreenItCleared) {
  ScreenRecord record;
  record.add("first ");
  EXPECT_EQ(record.text(), "first ");  // from the start, with no clear
  EXPECT_EQ(record.row(), "first ");
  record.add("before any clear\n");
  record.add("What?  ");
  EXPECT_FALSE(record.after_resize("12").clear);
  EXPECT_EQ(record.row(), "What?  ");  // the prompt is known all the same

  record.clear();
  EXPECT_EQ(record.text(), "");
  EXPECT_EQ(record.row(), "");
  record.add("What?  ");
  const Redraw redraw = record.after_resize("12");
  EXPECT_TRUE(redraw.clear);
  EXPECT_EQ(redraw.text, "What?  ");
  EXPECT_EQ(redraw.line, "12");
}

TEST(ScreenRecordTest, WhenFullDropsWholeRowsFromTheFront) {
  // Thousands of empty lines, as Enter typed on an empty line gives.
  ScreenRecord record;
  record.clear();
  record.add("The random number will be between one and a number.\n");
  std::string all = "The random number will be between one and a number.\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string row = std::to_string(i) + "\r\n";
    record.add(row);
    all += row;
  }
  record.add("What?  ");
  all += "What?  ";
  const std::string_view kept = record.text();
  ASSERT_LE(kept.size(), ScreenRecord::kCapacity);
  ASSERT_GT(kept.size(), ScreenRecord::kCapacity - 8);
  // The newest text, starting at a row's start.
  EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
  EXPECT_EQ(all[all.size() - kept.size() - 1], '\n');
  EXPECT_EQ(record.row(), "What?  ");
  EXPECT_TRUE(record.after_resize("").clear);

  // A line end that is the last byte to free ends the only row dropped.
  record.clear();
  record.add("a\n" + std::string(ScreenRecord::kCapacity - 4, 'b') + "\n");
  record.add("ccc");  // two bytes past the end: "a\n" goes
  EXPECT_EQ(record.text().size(), ScreenRecord::kCapacity);  // the b row kept
  EXPECT_EQ(record.text().substr(0, 1), "b");
  EXPECT_EQ(record.row(), "ccc");
}

TEST(ScreenRecordTest, ARowLongerThanTheRecordCannotBeDrawnAgain) {
  ScreenRecord record;
  record.clear();
  record.add("head\n");
  record.add(std::string(ScreenRecord::kCapacity, 'x'));
  record.add("yz");
  EXPECT_EQ(record.text().size(), ScreenRecord::kCapacity);
  EXPECT_EQ(record.text().substr(record.text().size() - 3), "xyz");
  EXPECT_EQ(record.row(), record.text());
  EXPECT_FALSE(record.after_resize("").clear);
  record.clear();  // a new clear starts a record that can be drawn again
  record.add("What?  ");
  EXPECT_TRUE(record.after_resize("").clear);

  // A row that fills the record exactly, line end and all, is kept whole.
  record.clear();
  record.add(std::string(ScreenRecord::kCapacity - 1, 'w') + "\n");
  EXPECT_EQ(record.text().size(), ScreenRecord::kCapacity);
  EXPECT_EQ(record.row(), "");
  EXPECT_TRUE(record.after_resize("").clear);

  // Such a row written at once: its end is kept, all of it the cursor's row.
  record.clear();
  record.add(std::string(ScreenRecord::kCapacity + 10, 'y') + "z");
  EXPECT_EQ(record.text(), std::string(ScreenRecord::kCapacity - 1, 'y') + "z");
  EXPECT_EQ(record.row(), record.text());
  EXPECT_FALSE(record.after_resize("").clear);
}

// The bytes clear(1) writes for xterm and tmux-256color: home, erase the
// screen, erase the scrolled-back rows.
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";
constexpr std::string_view kErase = "\x7f";

// The program holds the terminal's output settings so that "\n" goes out as
// CR LF; the model is the screen, after the terminal's line discipline.
std::string onlcr(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The dialogue as the console runs it on a terminal that does not re-wrap:
// what the program writes goes to the screen and the record, typed keys go
// through the decoder and the editor, and a resize draws the screen again
// from the record. Everything written is also kept in `transcript_`, which
// the screen after every step is compared with.
class Dialogue {
 public:
  Dialogue(int width, int height) : screen_(width, height) {
    screen_.write(kClear);
    record_.clear();
    write("The random number will be between one and a number.\n");
    write("What do you want the max number to be?  ");
    editor_ = LineEditor(record_.row(), truly::testing::ecma48_motions());
    editing_ = true;
  }

  void write(std::string_view text) {
    transcript_ += text;
    record_.add(text);
    screen_.write(onlcr(text));
  }

  // Types `keys`, checking the screen after every key unless `check` is
  // false.
  void type(std::string_view keys, bool check = true) {
    for (const char byte : keys) {
      const Key key = decoder_.feed(static_cast<unsigned char>(byte));
      if (key.kind == Key::kNone) continue;
      ASSERT_TRUE(editing_) << "typed after the line ended";
      Echo echo;
      const bool done = editor_.apply(key, echo, screen_.width());
      screen_.write(echo.bytes());
      if (done) {
        editing_ = false;
        const std::string line(editor_.line());
        record_.add(line);
        record_.add("\r\n");
        transcript_ += line + "\r\n";
      }
      if (check) {
        ASSERT_NO_FATAL_FAILURE(expect_exact("after a key"));
      }
    }
  }

  // The window takes a new size, and the program draws the screen again.
  void resize(int width, int height) {
    screen_.resize(width, height);
    redraw();
    expect_exact("after a resize to " + std::to_string(width) + "x" +
                 std::to_string(height));
  }

  // The window takes a new size; the program has not drawn yet.
  void resize_only(int width, int height) { screen_.resize(width, height); }

  void redraw() {
    const Redraw redraw = record_.after_resize(editing_ ? editor_.line() : "");
    ASSERT_TRUE(redraw.clear);
    screen_.write(kClear);
    screen_.write(onlcr(redraw.text));
    screen_.write(redraw.line);
  }

  void expect_exact(const std::string& when) const {
    ScreenModel expected(screen_.width(), screen_.height());
    expected.write(onlcr(transcript_));
    if (editing_) expected.write(editor_.line());
    SCOPED_TRACE(when + ", line [" + std::string(editor_.line()) + "]");
    ASSERT_TRUE(screen_.faults().empty()) << screen_.faults().front();
    ASSERT_EQ(screen_.rows(), expected.rows());
    ASSERT_EQ(screen_.cursor_row(), expected.cursor_row());
    ASSERT_EQ(screen_.cursor_col(), expected.cursor_col());
    ASSERT_EQ(screen_.wrap_pending(), expected.wrap_pending());
  }

  std::string_view line() const { return editor_.line(); }

 private:
  ScreenModel screen_;
  ScreenRecord record_;
  KeyDecoder decoder_{KeyBindings{}};
  LineEditor editor_;
  bool editing_ = false;
  std::string transcript_;
};

// The sequence a new user tried, on windows tall enough for the whole
// dialogue and on ones so short that it scrolls.
TEST(ResizeRedrawTest, TheSequenceAtEveryStep) {
  for (const int height : {24, 6, 4}) {
    SCOPED_TRACE("height " + std::to_string(height));
    Dialogue d(50, height);
    ASSERT_NO_FATAL_FAILURE(d.type("1234567890123456789012345"));
    ASSERT_NO_FATAL_FAILURE(d.resize(30, height));
    ASSERT_NO_FATAL_FAILURE(d.type(repeat(kErase, 3)));
    ASSERT_NO_FATAL_FAILURE(d.resize(70, height));
    ASSERT_NO_FATAL_FAILURE(d.type("9"));
    ASSERT_NO_FATAL_FAILURE(d.resize(23, height));
    ASSERT_NO_FATAL_FAILURE(d.type(repeat(kErase, 12)));
    EXPECT_EQ(d.line(), "12345678901");
    ASSERT_NO_FATAL_FAILURE(d.type("\r"));
    d.write("\nThe (truly) random number generated between 1 and 7221 was ");
    d.write("3610.");
    d.write("\n\nHit enter to quit.  ");
    ASSERT_NO_FATAL_FAILURE(d.resize(35, height));
    ASSERT_NO_FATAL_FAILURE(d.resize(80, height));
  }
}

// Wide characters and combining marks, a line ending exactly at the new
// width (the wrap pending there), and a wide character that does not fit in
// the last column at the new width.
TEST(ResizeRedrawTest, WideCharactersAndThePendingWrapAtTheNewWidth) {
  constexpr std::string_view kWide = "\xe4\xb8\xad";  // 中, two columns
  constexpr std::string_view kAcute = "\xcc\x81";     // combining mark
  Dialogue d(80, 24);
  ASSERT_NO_FATAL_FAILURE(
      d.type("123456" + std::string(kWide) + "e" + std::string(kAcute)));
  ASSERT_NO_FATAL_FAILURE(d.resize(47, 24));  // 中 wraps whole
  ASSERT_NO_FATAL_FAILURE(d.type(kErase));
  ASSERT_NO_FATAL_FAILURE(d.resize(46, 24));  // "6" in the last column
  ASSERT_NO_FATAL_FAILURE(d.type(kErase));
  ASSERT_NO_FATAL_FAILURE(d.type(kWide));
  ASSERT_NO_FATAL_FAILURE(d.resize(48, 24));  // 中 ends the row exactly
  ASSERT_NO_FATAL_FAILURE(d.type("x" + std::string(kErase)));
  ASSERT_NO_FATAL_FAILURE(d.resize(7, 40));
  ASSERT_NO_FATAL_FAILURE(
      d.type(repeat(kErase, 3) + "ab" + std::string(kWide)));
  ASSERT_NO_FATAL_FAILURE(d.resize(2, 80));
  ASSERT_NO_FATAL_FAILURE(d.type(repeat(kErase, 2) + "\r"));
  EXPECT_EQ(d.line(), "1234a");
}

// A dragged window sends many sizes before the program draws, with keys
// typed among them that the program echoes on the screen as it stands then:
// one redraw at the last size makes it exact, and the line holds every key.
TEST(ResizeRedrawTest, OneRedrawAfterABurstWithKeysBetween) {
  Dialogue d(50, 24);
  ASSERT_NO_FATAL_FAILURE(d.type("12345678901"));
  d.resize_only(44, 24);
  d.type("2", false);
  d.resize_only(37, 10);
  d.type(std::string(kErase) + "3", false);
  d.resize_only(29, 6);
  d.resize_only(61, 30);
  d.type("4", false);
  d.resize_only(33, 24);
  ASSERT_NO_FATAL_FAILURE(d.redraw());
  ASSERT_NO_FATAL_FAILURE(d.expect_exact("after the burst"));
  EXPECT_EQ(d.line(), "1234567890134");
  ASSERT_NO_FATAL_FAILURE(d.type(repeat(kErase, 9) + "5\r"));
  EXPECT_EQ(d.line(), "12345");
}

}  // namespace
}  // namespace truly::console
