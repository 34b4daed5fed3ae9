#include "console/console.h"

#include <algorithm>
#include <cstddef>

#include "console/core/echo.h"

namespace truly::console {

using terminal::Event;

namespace {

// How long to wait after ESC for the rest of an escape sequence. Terminals
// send a key's sequence in one burst; a person cannot type Esc and the next
// key this fast.
constexpr int kEscapeWaitMs = 100;

}  // namespace

Console::~Console() {
  // The program ends on a fresh row of the terminal, so that whatever comes
  // next (a shell's prompt) does not land after the last prompt. Redirected
  // output keeps exactly the dialogue's bytes.
  if (screen_.within_row()) screen_.write("\n");
  screen_.flush();
  if (opened_) {
    terminal::release();
    input_.give_back();
  }
}

bool Console::read_line(std::string_view& line) {
  open();
  screen_.flush();
  return streams_.input_is_terminal ? edit_line(line) : pipe_line(line);
}

int Console::read_key() {
  open();
  screen_.flush();
  if (!streams_.input_is_terminal) {
    const ByteOrEvent got = next_input();
    return got.event == Event::kInput ? got.byte : -1;
  }
  for (;;) {
    const Key key = next_key();
    if (key.has_character()) return static_cast<int>(key.code);
  }
}

void Console::open() {
  if (opened_) return;
  opened_ = true;
  streams_ = terminal::open();
  screen_.open(streams_.output_is_terminal);
  input_.open(streams_.input_is_terminal);
  if (streams_.input_is_terminal) decoder_ = KeyDecoder(terminal::bindings());
}

ByteOrEvent Console::next_input(int timeout_ms) {
  for (;;) {
    const ByteOrEvent got = input_.next(timeout_ms);
    switch (got.event) {
      case Event::kContinued:
        screen_.draw_row_again(typed());
        break;
      case Event::kResized:
        screen_.draw_again(typed());
        break;
      case Event::kInput:
      case Event::kEnd:
      case Event::kTimedOut:
        return got;
    }
  }
}

// The next whole key from the terminal. The interrupt key, and a terminal
// that has gone away, end the program at either wait; the suspend key stops
// it there, and is no key for either.
Key Console::next_key() {
  for (;;) {
    const ByteOrEvent got =
        next_input(decoder_.in_sequence() ? kEscapeWaitMs : -1);
    if (got.event == Event::kEnd) terminal::hang_up();
    const Key key = got.event == Event::kTimedOut ? decoder_.timeout()
                                                  : decoder_.feed(got.byte);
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

bool Console::edit_line(std::string_view& line) {
  editor_ = LineEditor(screen_.prompt(), terminal::motions());
  editing_ = true;  // a redraw writes the line too
  Echo echo;
  for (;;) {
    const Key key = next_key();
    echo.clear();
    // Only Backspace needs the width, asked now so a resize is honoured.
    const int width = key.kind == Key::kErase ? terminal::columns() : 0;
    const std::size_t before = editor_.chars();
    const bool done = editor_.apply(key, echo, width);
    if (!echo.bytes().empty()) {
      Screen::echo(echo.bytes(), before - std::min(before, editor_.chars()));
    }
    if (done) {
      editing_ = false;
      line = editor_.line();
      screen_.line_ended(line);
      return true;
    }
  }
}

// A line through a pipe, without its line end (LF, CR LF or a lone CR);
// bytes past the editor's cap are dropped, as the editor drops characters
// past it. False at the end of input with nothing read.
bool Console::pipe_line(std::string_view& line) {
  std::size_t used = 0;
  for (;;) {
    const ByteOrEvent got = next_input();
    if (got.event == Event::kEnd) {
      line = {piped_, used};
      return used > 0;
    }
    if (got.byte == '\n' || got.byte == '\r') {
      line = {piped_, used};
      return true;
    }
    if (used < sizeof piped_) piped_[used++] = static_cast<char>(got.byte);
  }
}

}  // namespace truly::console
