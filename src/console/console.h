// All of the console's state: the screen, the input, the key decoder and the
// line being edited. The console's functions (front.h) work through one of
// these, set up at first use and torn down after main returns: pending
// output is written and the terminal given back.
//
// On a terminal the line is edited here (echo, Backspace, Enter, ignored
// keys); through pipes the same lines are read without echo or editing.
#pragma once

#include <string_view>

#include "console/input_reader.h"
#include "console/core/keys.h"
#include "console/core/line_editor.h"
#include "console/screen.h"
#include "console/platform/terminal.h"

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
  Key next_key();
  bool edit_line(std::string_view& line);

  bool opened_ = false;
  terminal::Streams streams_;
  Screen screen_;
  InputReader input_{screen_};
  KeyDecoder decoder_{KeyBindings{}};
  LineEditor editor_;
};

}  // namespace truly::console
