// The console (its state, screen and input reader) over a scripted terminal
// layer: this file implements terminal.h itself, on a strict screen model
// that does not re-wrap when the window changes size (rows cut or padded, as
// xterm takes a new size). A script says what the user does: type bytes,
// change the window's size (noted as SIGWINCH is, and reported at the next
// read), and ask that the screen be exact once the program waits for input
// again: equal to the dialogue as if written at the current size from the
// top left.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/platform/terminal.h"
#include "screen_model.h"

namespace truly::console {
namespace {

using truly::testing::ScreenModel;

// xterm's clear and E3, as clear(1) writes them.
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

struct Step {
  enum Kind {
    kType,           // `text` is typed: read one byte at a time
    kTypeUnseen,     // typed and read before a pending resize is reported
    kResize,         // the window becomes `width` x `height`
    kResizeDrawing,  // the same, once the next redraw has begun
    kContinue,       // the program was stopped and is continued
    kExpect,         // once the program waits: the screen shows `text`
  };
  Kind kind;
  std::string text;
  int width = 0;
  int height = 0;
};

Step type(std::string text) { return {Step::kType, std::move(text)}; }
Step type_unseen(std::string text) {
  return {Step::kTypeUnseen, std::move(text)};
}
Step resize(int width, int height) {
  return {Step::kResize, "", width, height};
}
Step resize_drawing(int width, int height) {
  return {Step::kResizeDrawing, "", width, height};
}
Step resume() { return {Step::kContinue, ""}; }
Step expect(std::string dialogue) {
  return {Step::kExpect, std::move(dialogue)};
}

// The terminal the layer below shows: its screen, the script, and what the
// program wrote.
struct FakeTerminal {
  ScreenModel screen{80, 24};
  terminal::Streams streams{true, true};
  bool can_clear = true;
  std::vector<Step> script;
  std::size_t next_step = 0;
  std::size_t next_byte = 0;  // in the current kType step
  bool resize_pending = false;
  bool drawing = false;  // cleared again, not yet read since
  Step resize_when_drawing{Step::kExpect, ""};
  int clears = 0;
  std::string written;                        // every byte the program wrote
  std::size_t opened_at = std::string::npos;  // its size when set up
  char byte = 0;

  void show(std::string_view bytes) {
    // The program holds ONLCR: a line feed goes out as CR LF.
    for (const char c : bytes) {
      if (c == '\n') screen.write("\r");
      screen.write({&c, 1});
    }
    written += bytes;
    if (drawing && resize_when_drawing.width > 0) {
      screen.resize(resize_when_drawing.width, resize_when_drawing.height);
      resize_when_drawing.width = 0;
      resize_pending = true;
    }
  }

  void check(const std::string& dialogue) const {
    ScreenModel expected(screen.width(), screen.height());
    for (const char c : dialogue) {
      if (c == '\n') expected.write("\r");
      expected.write({&c, 1});
    }
    SCOPED_TRACE("step " + std::to_string(next_step) + ", at " +
                 std::to_string(screen.width()) + "x" +
                 std::to_string(screen.height()));
    EXPECT_TRUE(screen.faults().empty());
    EXPECT_EQ(screen.rows(), expected.rows());
    EXPECT_EQ(screen.cursor_row(), expected.cursor_row());
    EXPECT_EQ(screen.cursor_col(), expected.cursor_col());
    EXPECT_EQ(screen.wrap_pending(), expected.wrap_pending());
  }

  // What read_input() returns next: a byte (in `byte`), or an event.
  terminal::Event read() {
    drawing = false;
    while (next_step < script.size()) {
      Step& step = script[next_step];
      switch (step.kind) {
        case Step::kType:
        case Step::kTypeUnseen:
          if (step.kind == Step::kType && resize_pending) break;
          byte = step.text[next_byte++];
          if (next_byte == step.text.size()) {
            next_byte = 0;
            ++next_step;
          }
          return terminal::Event::kInput;
        case Step::kResize:
          screen.resize(step.width, step.height);
          resize_pending = true;
          ++next_step;
          continue;
        case Step::kResizeDrawing:
          resize_when_drawing = step;
          ++next_step;
          continue;
        case Step::kContinue:
          ++next_step;
          return terminal::Event::kContinued;
        case Step::kExpect:
          if (resize_pending) break;
          check(step.text);
          ++next_step;
          continue;
      }
      resize_pending = false;
      return terminal::Event::kResized;
    }
    if (resize_pending) {
      resize_pending = false;
      return terminal::Event::kResized;
    }
    return terminal::Event::kEnd;
  }
};

FakeTerminal* fake = nullptr;

// The dialogue's texts, as main writes them.
constexpr std::string_view kHead =
    "The random number will be between one and a number.\n";
constexpr std::string_view kPrompt = "What do you want the max number to be?  ";
const std::string kAsked = std::string(kHead) + std::string(kPrompt);

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // The console, which outlives the test's body, writes to the fake until
  // its very end.
  ConsoleTest() { fake = &terminal_; }

  // The dialogue's start on a window `width` x `height`.
  void ask(int width, int height) {
    terminal_.screen.reset(width, height);
    console_.clear_screen();
    console_.write(kHead);
    console_.write(kPrompt);
  }

  // Reads the line, with `steps` as the user's part.
  std::string read_line(std::vector<Step> steps) {
    terminal_.script = std::move(steps);
    terminal_.next_step = 0;
    std::string_view line;
    EXPECT_TRUE(console_.read_line(line));
    EXPECT_EQ(terminal_.next_step, terminal_.script.size());
    return std::string(line);
  }

  FakeTerminal terminal_;
  Console console_;
};

TEST_F(ConsoleTest, TheSequenceAtEveryStep) {
  ask(50, 24);
  const std::string line = read_line({
      type("1234567890123456789012345"),
      expect(kAsked + "1234567890123456789012345"),
      resize(30, 24),
      expect(kAsked + "1234567890123456789012345"),
      type(repeat("\x7f", 3)),
      expect(kAsked + "1234567890123456789012"),
      resize(70, 24),
      expect(kAsked + "1234567890123456789012"),
      type("9"),
      expect(kAsked + "12345678901234567890129"),
      resize(23, 5),
      expect(kAsked + "12345678901234567890129"),
      type(repeat("\x7f", 12)),
      expect(kAsked + "12345678901"),
      type("\r"),
  });
  EXPECT_EQ(line, "12345678901");
  const std::string result =
      "\nThe (truly) random number generated between 1 and 7221 was 3610.";
  console_.write(result);
  console_.write("\n\nHit enter to quit.  ");
  const std::string shown =
      kAsked + line + "\n" + result + "\n\nHit enter to quit.  ";
  terminal_.script = {
      expect(shown), resize(35, 24), expect(shown),
      resize(80, 3), expect(shown),  type("q"),
  };
  terminal_.next_step = 0;
  EXPECT_EQ(console_.read_key(), 'q');
  EXPECT_EQ(terminal_.clears, 6);  // the first, then one for each resize
}

// A dragged window: several sizes before the program reads again, with keys
// read among them and echoed on the screen as it stood then. One redraw
// makes it exact, and the line holds every key in order.
TEST_F(ConsoleTest, OneRedrawForABurstWithKeysBetween) {
  ask(50, 24);
  const std::string line = read_line({
      type("12345678901"),
      expect(kAsked + "12345678901"),
      resize(44, 24),
      type_unseen("2"),
      resize(37, 10),
      type_unseen("\x7f"
                  "3"),
      resize(29, 6),
      resize(61, 30),
      type_unseen("4"),
      resize(33, 24),
      expect(kAsked + "1234567890134"),
      type("\x7f\r"),
  });
  EXPECT_EQ(line, "123456789013");
  EXPECT_EQ(terminal_.clears, 2);
}

// The window changes size again while the screen is being drawn, after the
// dialogue was written and before the line: it is drawn once more.
TEST_F(ConsoleTest, DrawsAgainWhenTheSizeChangedWhileDrawing) {
  ask(50, 24);
  const std::string line = read_line({
      type("1234567890123456789012345"),
      resize(30, 24),
      resize_drawing(20, 24),
      expect(kAsked + "1234567890123456789012345"),
      type("\x7f\x7f"),
      expect(kAsked + "12345678901234567890123"),
      type("\r"),
  });
  EXPECT_EQ(line, "12345678901234567890123");
  EXPECT_EQ(terminal_.clears, 3);
}

// A resize between the bytes of one key (a character's, an escape
// sequence's): the key is read whole after the redraw, as typed.
TEST_F(ConsoleTest, AResizeInTheMiddleOfAKey) {
  ask(50, 24);
  const std::string line = read_line({
      type("12\xe4"),
      resize(30, 24),
      type("\xb8\xad\x1b["),
      resize(45, 24),
      expect(kAsked + "12\xe4\xb8\xad"),
      type("D5"),
      expect(kAsked + "12\xe4\xb8\xad" + "5"),
      type("\r"),
  });
  EXPECT_EQ(line,
            "12\xe4\xb8\xad"
            "5");
}

// Where the program did not clear the screen (no clear capability, or the
// output not on the terminal) a resize draws nothing: the bytes written are
// the dialogue's and the echo's alone.
TEST_F(ConsoleTest, NothingIsDrawnOnAScreenTheProgramDidNotClear) {
  struct Case {
    bool can_clear;
    bool output_is_terminal;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.can_clear ? "output elsewhere" : "no clear capability");
    FakeTerminal terminal;
    terminal.can_clear = c.can_clear;
    terminal.streams.output_is_terminal = c.output_is_terminal;
    terminal.screen.reset(50, 24);
    terminal.script = {type("123456789012"), resize(30, 24), type("\x7f"),
                       resize(60, 24), type("\r")};
    fake = &terminal;
    {
      Console console;
      console.clear_screen();
      console.write(kHead);
      console.write(kPrompt);
      std::string_view line;
      EXPECT_TRUE(console.read_line(line));
      EXPECT_EQ(line, "12345678901");
    }
    EXPECT_EQ(terminal.clears, 0);
    EXPECT_EQ(terminal.written, kAsked + "123456789012\b\x1b[K\r\n");
    fake = &terminal_;
  }
}

// After a stop, the current row is drawn again as before: the text since the
// last line end and the line, from the row's start.
TEST_F(ConsoleTest, AContinueDrawsTheCurrentRowAgain) {
  ask(80, 24);
  const std::string line = read_line({type("12"), resume(), type("3\r")});
  EXPECT_EQ(line, "123");
  EXPECT_EQ(terminal_.written, std::string(kClear) + kAsked + "12" +
                                   "\r\x1b[K" + std::string(kPrompt) + "12" +
                                   "3\r\n");
  EXPECT_EQ(terminal_.clears, 1);
}

// Each of the console's functions may come first: the terminal is set up
// then, before anything goes out. What was written before a clear goes out
// before it, however long.
TEST_F(ConsoleTest, FirstCallsAndTheOrderOfOutput) {
  using First = void (*)(Console&);
  for (const First first :
       {+[](Console& c) { c.write(std::string(5000, 'x')); },
        +[](Console& c) { c.clear_screen(); }}) {
    terminal_.written.clear();
    terminal_.opened_at = std::string::npos;
    {
      Console fresh;
      first(fresh);
    }  // all out now
    EXPECT_NE(terminal_.written, "");
    EXPECT_EQ(terminal_.opened_at, 0U);
  }
  terminal_.written.clear();

  terminal_.script = {type("\x1b[Aq")};
  EXPECT_EQ(console_.read_key(), 'q');  // the sequence read as one key

  const std::string long_text(5000, 'a');
  console_.write(long_text);
  console_.clear_screen();
  console_.write(kPrompt);
  terminal_.script = {type("7\r")};
  terminal_.next_step = 0;
  std::string_view line;
  EXPECT_TRUE(console_.read_line(line));
  EXPECT_EQ(terminal_.written,
            long_text + std::string(kClear) + std::string(kPrompt) + "7\r\n");
}

// Through a pipe the lines come as they were sent, nothing echoed: each ends
// at LF, CR LF or a lone CR (an LF first is an empty line of its own), and
// the last at the end of the input, however short it is and however long
// the line before it was.
TEST_F(ConsoleTest, ReadsLinesThroughAPipe) {
  terminal_.streams.input_is_terminal = false;
  terminal_.script = {type("\n12345\r\n\r6\n7")};
  std::string_view line;
  for (const std::string_view sent : {"", "12345", "", "6", "7"}) {
    ASSERT_TRUE(console_.read_line(line));
    EXPECT_EQ(line, sent);
  }
  EXPECT_FALSE(console_.read_line(line));
  EXPECT_EQ(terminal_.written, "");
}

}  // namespace
}  // namespace truly::console

// The terminal layer, over the fake terminal.
namespace truly::console::terminal {

Streams open() {
  fake->opened_at = fake->written.size();
  return fake->streams;
}
void restore() {}
void release() {}
KeyBindings bindings() { return KeyBindings{}; }
int columns() { return fake->screen.width(); }
const Motions& motions() {
  static const Motions ecma48 = truly::testing::ecma48_motions();
  return ecma48;
}

bool clear_screen() {
  if (!fake->streams.output_is_terminal || !fake->can_clear) return false;
  fake->show(kClear);
  ++fake->clears;
  fake->drawing = true;  // a resize meant for drawing comes after the next
  return true;
}

terminal::Read read_input(std::size_t /*size*/, int /*timeout*/) {
  const terminal::Event event = fake->read();
  if (event != terminal::Event::kInput) return {event, {}};
  return {event, {&fake->byte, 1}};
}

void write_output(std::string_view bytes) { fake->show(bytes); }
void write_echo(std::string_view bytes, std::size_t /*erased*/) {
  fake->show(bytes);
}
void write_line(std::string_view line) { fake->show(line); }
void unread_input(std::size_t /*bytes*/) {}
bool input_can_seek() { return false; }
void interrupt() {}
void suspend() {}
[[noreturn]] void hang_up() {
  throw std::runtime_error("the script ended while the program waited");
}

}  // namespace truly::console::terminal
