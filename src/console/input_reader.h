// The console's input: bytes from the platform layer, one at a time from a
// terminal and in blocks from a pipe or file, and through a pipe whole lines
// (a line ends at LF, CR LF or a lone CR). When the layer says the screen
// needs drawing again (after a continue, or a change of the window's size),
// the screen is drawn before reading goes on, so no byte is lost or moved.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/core/line_editor.h"
#include "console/screen.h"

namespace truly::console {

class InputReader {
 public:
  explicit InputReader(Screen& screen) : screen_(screen) {}

  // `terminal` says whether the input is a terminal.
  void open(bool terminal) { terminal_ = terminal; }

  // The next byte, -1 at the end of input, or -2 when a timeout in
  // milliseconds (>= 0) passed first. Called only with the screen flushed.
  int next_byte(int timeout_ms = -1);

  // The next byte through a pipe, where an LF right after a CR belongs to
  // the same line end.
  int pipe_byte();

  // The next line through a pipe, without its line end; bytes past the cap
  // are dropped, as the editor drops characters past it. Returns false at
  // the end of input with nothing read.
  bool pipe_line(std::string_view& line);

  // At the end: input read but never used goes back to a file that can
  // seek, so that whatever reads on starts right after what was used.
  void give_back();

 private:
  Screen& screen_;
  bool terminal_ = false;
  bool after_cr_ = false;     // the last pipe byte was a CR
  const char* in_ = nullptr;  // what the last read gave, in the layer's buffer
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  char line_[LineEditor::kMaxChars] = {};
};

}  // namespace truly::console
