// What the three parts of the POSIX terminal layer share, and no one else
// includes: what open() found, the flags the signal handlers raise for the
// reading loop, and the few steps one part takes for another. The parts:
//   posix_settings.cc  opening the terminal, its settings and description
//   posix_signals.cc   the signal handlers and job control
//   posix_io.cc        the reads and writes, the echo, giving input back and
//                      failing
// Each keeps everything else to itself.
#pragma once

#include <csignal>

#include "console/platform/terminfo.h"

namespace truly::console::terminal::posix {

// Everything the signal handlers touch is set before they are installed, or
// is a sig_atomic_t: what is here, and the terminals posix_settings.cc holds.

// --- Set by open(), in posix_settings.cc ---

// The program means to hold the terminal: set once it first holds it, and
// cleared for good by release().
extern volatile sig_atomic_t keep_holding;
extern bool input_is_terminal;   // standard input is the terminal
extern bool output_is_terminal;  // standard output is a terminal
extern int echo_fd;              // where the echo goes; -1 for nowhere
// The terminal's description, read once, when a terminal is there.
extern terminfo::Description description;

// --- Raised by the handlers, in posix_signals.cc, for the reading loop ---

extern volatile sig_atomic_t continued;  // continued after a stop: redraw
extern volatile sig_atomic_t resized;    // the window changed size: redraw

// --- The steps one part takes for another ---

// posix_settings.cc: whether the program's process group is the keys'
// terminal's foreground one; the terminal held again after a continue, or a
// stop that never happened; and the terminal given back, from anywhere, a
// signal handler too.
bool foreground();
void hold_again(bool redraw);
void give_back();

// posix_signals.cc: the handlers of the signals that end or stop the
// program, and of SIGWINCH, which notes a resize.
void install_handlers();
void handle_resizes();

}  // namespace truly::console::terminal::posix
