#include "console/console.h"

#include <algorithm>
#include <cstddef>

#include "console/echo.h"
#include "console/int_reader.h"
#include "console/keys.h"
#include "console/line_editor.h"
#include "console/terminal.h"

namespace truly::console {

Output cout;
Input cin;

namespace {

// How long to wait after ESC for the rest of an escape sequence. Terminals
// send a key's sequence in one burst; a person cannot type Esc and the next
// key this fast.
constexpr int kEscapeWaitMs = 100;

// A line through a pipe holds at most this many bytes, as a typed one holds
// this many characters.
constexpr std::size_t kMaxLineChars = LineEditor::kMaxChars;

// All of the console's state. It is set up at first use and torn down after
// main returns: pending output is written and the terminal restored.
class Console {
 public:
  ~Console() {
    // The program ends on a fresh row of the terminal, so that whatever
    // comes next (a shell's prompt) does not land after the last prompt.
    // Redirected output keeps exactly the dialogue's bytes.
    if (streams_.output_is_terminal && row_size_ > 0) write("\n");
    flush();
    if (opened_) {
      terminal::release();
      // A CR that ended the last thing read, and the LF right after it, are
      // one line end: whatever reads on starts after both. The LF may be in
      // the next block of a file, which can be read without waiting.
      if (after_cr_ && next_ == end_ && terminal::input_can_seek() &&
          next_byte() >= 0) {
        --next_;  // looked at, not yet used
      }
      if (after_cr_ && next_ < end_ && in_[next_] == '\n') ++next_;
      terminal::unread_input(end_ - next_);
    }
  }

  void write(std::string_view text) {
    open();
    for (const char c : text) {
      if (out_size_ == sizeof out_) flush();
      out_[out_size_++] = c;
      // The text since the last line end is the prompt the line follows.
      if (c == '\n' || c == '\r') {
        row_size_ = 0;
      } else if (row_size_ < sizeof row_) {
        row_[row_size_++] = c;
      }
    }
  }

  void flush() {
    if (out_size_ == 0) return;
    terminal::write_output({out_, out_size_});
    out_size_ = 0;
  }

  void clear_screen() {
    open();
    if (!streams_.output_is_terminal) return;
    flush();  // what was written before goes first
    terminal::clear_screen();
    row_size_ = 0;  // the cursor is home
  }

  // Reads one line: edited with echo on a terminal, plain through a pipe.
  // Returns false at the end of input.
  bool read_line(std::string_view& line) {
    open();
    flush();
    return streams_.input_is_terminal ? edit_line(line) : pipe_line(line);
  }

  int read_key() {
    open();
    flush();
    if (!streams_.input_is_terminal) return pipe_byte();
    for (;;) {
      const Key key = next_key();
      if (key.has_character()) return static_cast<int>(key.code);
    }
  }

 private:
  void open() {
    if (opened_) return;
    opened_ = true;
    streams_ = terminal::open();
    if (streams_.input_is_terminal) decoder_ = KeyDecoder(terminal::bindings());
  }

  // The next input byte, or -1 at the end of input. A terminal is read one
  // byte at a time, so that nothing typed after the final key is taken from
  // the next program; a pipe or file is read in blocks.
  int next_byte(int timeout_ms = -1) {
    if (next_ == end_) {
      const std::size_t want =
          streams_.input_is_terminal ? 1 : terminal::kInputCapacity;
      long got = terminal::read_input(in_, want, timeout_ms);
      while (got == terminal::kResumed) {
        redraw();
        got = terminal::read_input(in_, want, timeout_ms);
      }
      if (got == terminal::kTimedOut) return -2;
      if (got <= 0) return -1;
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    return static_cast<unsigned char>(in_[next_++]);
  }

  // The next byte through a pipe, where an LF right after a CR belongs to
  // the same line end.
  int pipe_byte() {
    int byte = next_byte();
    if (byte == '\n' && after_cr_) byte = next_byte();
    after_cr_ = byte == '\r';
    return byte;
  }

  // The next whole key from the terminal. The interrupt key, and a terminal
  // that has gone away, end the program at either wait; the suspend key
  // stops it there, and is no key for either.
  Key next_key() {
    for (;;) {
      const int byte = next_byte(decoder_.in_sequence() ? kEscapeWaitMs : -1);
      if (byte == -1) terminal::hang_up();
      const Key key = byte == -2
                          ? decoder_.timeout()
                          : decoder_.feed(static_cast<unsigned char>(byte));
      if (key.kind == Key::kInterrupt) {
        terminal::interrupt();
        continue;
      }
      if (key.kind == Key::kSuspend) {
        terminal::suspend();
        continue;
      }
      if (key.kind != Key::kNone) return key;
    }
  }

  // After a stop, whatever ran meanwhile (a shell saying the job stopped, and
  // then that it goes on) has moved the cursor to a row of its own, so the
  // current row is drawn again: the text since the last line end and the
  // line being typed. The editor's layout holds again from there.
  void redraw() {
    terminal::write_echo(terminal::has_motions() ? "\r\x1b[K" : "\r");
    if (streams_.output_is_terminal) terminal::write_echo({row_, row_size_});
    if (editing_) terminal::write_echo(editor_.line());
  }

  bool edit_line(std::string_view& line) {
    // The prompt is on the terminal only when the output goes there too.
    const std::string_view prompt =
        streams_.output_is_terminal ? std::string_view{row_, row_size_} : "";
    editor_ = LineEditor(prompt, terminal::has_motions());
    editing_ = true;
    Echo echo;
    for (;;) {
      const Key key = next_key();
      echo.clear();
      // Only Backspace needs the width, asked now so a resize is honoured.
      const int width = key.kind == Key::kErase ? terminal::columns() : 0;
      const std::size_t before = editor_.chars();
      const bool done = editor_.apply(key, echo, width);
      if (!echo.bytes().empty()) {
        terminal::write_echo(echo.bytes(),
                             before - std::min(before, editor_.chars()));
      }
      if (done) {
        editing_ = false;
        row_size_ = 0;  // the Enter's echo began a new row
        line = editor_.line();
        return true;
      }
    }
  }

  // A line ends at LF, CR LF or a lone CR; bytes past the cap are dropped,
  // as the editor drops characters past it.
  bool pipe_line(std::string_view& line) {
    std::size_t used = 0;
    for (;;) {
      const int byte = pipe_byte();
      if (byte == -1) {
        line = {pipe_line_, used};
        return used > 0;
      }
      if (byte == '\n' || byte == '\r') {
        line = {pipe_line_, used};
        return true;
      }
      if (used < kMaxLineChars) pipe_line_[used++] = static_cast<char>(byte);
    }
  }

  bool opened_ = false;
  terminal::Streams streams_;
  KeyDecoder decoder_{KeyBindings{}};
  LineEditor editor_;
  bool after_cr_ = false;  // the last pipe byte was a CR
  bool editing_ = false;   // a line is being typed
  char row_[256] = {};     // what was written since the last line end
  std::size_t row_size_ = 0;

  char out_[4096] = {};
  std::size_t out_size_ = 0;
  const char* in_ = nullptr;  // what the last read gave, in the layer's buffer
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  char pipe_line_[kMaxLineChars] = {};
};

Console console;

}  // namespace

void clrscr() { console.clear_screen(); }

int getch() { return console.read_key(); }

Output& Output::operator<<(std::string_view text) {
  console.write(text);
  return *this;
}

Output& Output::operator<<(std::int32_t value) {
  // Digits are formed from the magnitude in unsigned arithmetic, so the
  // lowest value needs no special case.
  char digits[12];
  char* start = digits + sizeof digits;
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0U - magnitude;
  do {
    *--start = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--start = '-';
  console.write(
      {start, static_cast<std::size_t>(digits + sizeof digits - start)});
  return *this;
}

Input& Input::operator>>(std::int16_t& value) {
  std::string_view line;
  while (console.read_line(line)) {
    const Scan scan = scan_integer(line);
    if (scan.kind == Scan::kBlank) continue;  // empty lines pass over
    if (scan.kind == Scan::kNumber) value = scan.value;
    break;
  }
  return *this;
}

}  // namespace truly::console
