// The terminal's own description, from the terminfo database: the one place
// that knows which capabilities the program asks of a terminal.
#pragma once

#include <cstddef>

#include "console/line_editor.h"

namespace truly::console::terminfo {

// What the program uses of a terminal's description.
struct Description {
  // The bytes that clear the screen: those clear(1) writes for this TERM,
  // the `clear` capability and then `E3` (which erases the scrolled-back
  // lines) where the description has it. Where it has no `E3` but its
  // `clear` erases with ECMA-48's CSI 2 J, CSI 3 J follows: some terminals
  // that erase their scrolled-back lines on it have descriptions without
  // `E3` (kitty's own, xterm-kitty), and those that lack it ignore the
  // parameter. A `clear` of another kind (vt100's, GNU screen's CSI J) is
  // kept to alone, and so is any of GNU screen's own types (screen.*), which
  // would keep the blank screen CSI 3 J erases in its history. None for a
  // terminal type without a description or `clear`.
  char clear[256] = {};
  std::size_t clear_size = 0;
  // The cursor motions that the line editor uses, in the description's own
  // forms and padded as it asks at the terminal's speed: `cr`; `cuu1`, or
  // `cuu` with 1; `cuf1`, or `cuf` with 1, and `cuf` with any count where
  // it writes the count in plain decimal; `el`. None where it lacks one of
  // them (a dumb terminal) or there is no description.
  Motions motions;
};

// Reads the description for $TERM; `fd` is the terminal it is for.
Description describe(int fd);

}  // namespace truly::console::terminfo
