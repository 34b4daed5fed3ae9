// All of the console's state: the screen, the input, the key decoder and the
// line being edited. The console's functions (front.h) work through one of
// these, set up at first use and torn down after main returns: pending
// output is written and the terminal given back.
//
// The console owns the screen, the reader and the editor, and is the only
// one that knows all three, so both flows through it read top to bottom:
//   a key     next_key() (bytes from the reader, whole keys from the
//             decoder), then edit_line() (the editor's echo, written)
//   a resize  next_input(): the reader reports it, the screen is drawn
//             again with the line being typed, and reading goes on
// On a terminal the line is edited here (echo, Backspace, Enter, ignored
// keys); through pipes the same lines are read without echo or editing.
#pragma once

#include <string_view>

#include "console/core/keys.h"
#include "console/core/line_editor.h"
#include "console/input_reader.h"
#include "console/platform/terminal.h"
#include "console/screen.h"

namespace truly::console {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void write(std::string_view text) {
    open();
    screen_.write(text);
  }

  void clear_screen() {
    open();
    screen_.clear();
  }

  // Reads one line: edited with echo on a terminal, plain through a pipe.
  // Returns false at the end of input.
  bool read_line(std::string_view& line);

  // Waits for one key that produces a character and returns it, unechoed;
  // -1 at the end of input.
  int read_key();

 private:
  void open();
  // The next byte, the end of input or a timeout: a continue or a resize
  // that comes first is drawn, and the wait goes on.
  ByteOrEvent next_input(int timeout_ms = -1);
  Key next_key();
  bool edit_line(std::string_view& line);
  bool pipe_line(std::string_view& line);
  // The line being typed, for a redraw; empty when none is.
  std::string_view typed() const {
    return editing_ ? editor_.line() : std::string_view{};
  }

  bool opened_ = false;
  terminal::Streams streams_;
  Screen screen_;
  InputReader input_;
  KeyDecoder decoder_{KeyBindings{}};
  LineEditor editor_;
  bool editing_ = false;                    // editor_ holds a line being typed
  char piped_[LineEditor::kMaxChars] = {};  // the line read through a pipe
};

}  // namespace truly::console
