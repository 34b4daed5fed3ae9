// The platform layer under the console: the host's terminal modes, signals
// and raw I/O. Everything above it is portable and pure.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/core/keys.h"
#include "console/core/motions.h"

namespace truly::console::terminal {

// What the program found its standard streams to be at start.
struct Streams {
  bool input_is_terminal = false;
  bool output_is_terminal = false;
};

// Looks at the standard streams; on a terminal input, switches it to reading
// single keys without echo, and handles the signals that end or stop the
// program so that the terminal is always given back as it was found. The
// settings found are those in force when the program first holds the
// terminal in the foreground: started in the background, it waits stopped
// until then. Call once, before any other function here.
Streams open();

// Gives the terminal back: puts its settings back as they were found. Safe
// to call more than once, and from a signal handler.
void restore();

// Gives the terminal back for good: a continue after this holds nothing.
void release();

// The control characters the terminal's settings name, and the locale's
// character set.
KeyBindings bindings();

// The terminal's width in columns, asked afresh on every call.
int columns();

// Erases the terminal, scrolled-back text included, and homes the cursor.
// Does nothing when standard output is not a terminal. Returns true when
// the screen was cleared: everything on it from here on is the program's.
bool clear_screen();

// The terminal's cursor motions for the line editor, as its description
// gives them; none where it has none.
const Motions& motions();

// What a wait for input ended with:
//   kInput      bytes came
//   kEnd        the end of input, or the terminal has gone away
//   kTimedOut   the wait's timeout passed first
//   kContinued  the program was stopped and has just been continued: the
//               terminal is held again, and the caller draws the row the
//               cursor is on again
//   kResized    the window that standard output is shown in changed size:
//               the caller draws the screen again; several changes before
//               it reads again are reported once
enum class Event { kInput, kEnd, kTimedOut, kContinued, kResized };

struct Read {
  Event event = Event::kEnd;
  std::string_view bytes;  // with kInput, what came (never empty)
};

// Reads at most `size` bytes (and at most kInputCapacity) from standard
// input into the layer's own buffer; they stay valid until the next call.
// With a timeout in milliseconds (>= 0) the wait may end with kTimedOut;
// with a negative one it waits as long as it takes. A standard input left
// non-blocking is waited for as a blocking one. An input that cannot be
// read ends the program with status 1, a message on standard error and the
// terminal given back.
inline constexpr std::size_t kInputCapacity = 4096;
Read read_input(std::size_t size, int timeout_ms);

// Writes all of `bytes` to standard output. Interrupted and partial writes
// are completed; a write that fails for good ends the program with status 1,
// a message on standard error and the terminal given back.
void write_output(std::string_view bytes);

// Shows what the line editor echoes for one key on the terminal the keys
// come from. `erased` is how many characters the key took off the end of the
// line; a console that places characters itself uses it in place of the
// editor's cursor motions.
void write_echo(std::string_view bytes, std::size_t erased = 0);

// Shows the whole line being typed again, from the cursor, after the screen
// was drawn again up to where the line starts. A console that notes where
// each character stands notes them all anew here.
void write_line(std::string_view line);

// Gives back input that was read but never used, when standard input is a
// file that can seek, so that whatever runs next reads on from there.
void unread_input(std::size_t bytes);

// True when standard input is a file that can seek: reading on from it
// never waits, and what is read can be given back.
bool input_can_seek();

// Ends the program as the terminal's interrupt key does: the terminal given
// back, nothing written, and the process ended by SIGINT. Returns, and the
// key is no key, where the interrupt signal was ignored when the program
// started, as the terminal's own key would be.
void interrupt();

// Stops the program as the terminal's suspend key does under job control:
// its whole process group stops, the settings given back while it is
// stopped. Does nothing where nothing could stop it (no job control).
// After a stop, the next read reports kContinued.
void suspend();

// Ends the program quietly because its terminal went away.
[[noreturn]] void hang_up();

}  // namespace truly::console::terminal
