// The POSIX layer's terminal settings: what open() finds the standard
// streams to be, the termios settings the program holds the terminal with
// and gives back, and what the terminal says of itself (its keys, its width,
// its description). The signal handlers (posix_signals.cc) give the terminal
// back and hold it again through the steps here; the reads and writes are in
// posix_io.cc.
//
// The terminal is held while the program's own settings are in force on it,
// and given back when the settings it was found with are put back in force.
// It is held from open() on, given back while the program is stopped and held
// again when it is continued, and given back for good by release() and on
// every way out.
//
// On a terminal, input is switched to non-canonical mode without echo, so the
// program edits the line itself and sees each key as it is typed:
//   ICANON off   no kernel line editing (its ^U, ^W, ^D, ^V, 4096-byte line)
//   ECHO off     the program echoes what it keeps, and nothing else
//   ISIG off     the interrupt and suspend keys arrive as bytes and are acted
//                on here, as the terminal would; the quit key is ignored like
//                other control keys
//   IEXTEN off   no ^V literal-next or ^O discard
//   IXON off     ^S and ^Q are plain (ignored) keys, not flow control
//   ICRNL, INLCR, IGNCR off: CR and LF come as typed
//   VMIN 1, VTIME 0: a read returns as soon as one byte is there.
// Output is put in a state the program knows, since its line ends and the
// editor's motions rely on it:
//   OPOST, ONLCR on   "\n" goes out as CR LF, back to the first column
//   OCRNL, ONOCR, ONLRET off: CR goes out as CR, wherever the cursor is
// The output settings are changed even when only standard output is a
// terminal, or when it is another terminal than the one the keys come from
// (whose settings are held too), but then only if they need to be. Modes
// change with TCSANOW, never TCSAFLUSH, so nothing typed ahead is
// discarded, and the settings found (when the program first holds the
// terminal in the foreground) are given back, unchanged, on every way out
// that can be caught (SIGKILL and SIGSTOP cannot) and while the program is
// stopped.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

#include "console/platform/posix_layer.h"
#include "console/platform/terminal.h"
#include "console/platform/terminfo.h"

namespace truly::console::terminal {

using namespace posix;

namespace posix {

volatile sig_atomic_t keep_holding = 0;
bool input_is_terminal = false;
bool output_is_terminal = false;
int echo_fd = STDOUT_FILENO;
terminfo::Description description;

}  // namespace posix

namespace {

// A terminal whose settings the program holds. It is held while the
// program's own settings are in force on it, and given back when those it
// was found with are put back.
struct Tty {
  int fd = -1;
  struct termios saved {};         // the settings found, in the foreground
  struct termios own {};           // the settings the program holds it with
  volatile sig_atomic_t held = 0;  // the program's own settings are in force
};

// The terminals held: the one the keys come from (or, with none, standard
// output's), then standard output's where that is another, whose line ends
// must return to the first column too. Set before the handlers are
// installed.
Tty ttys[2];
int tty_count = 0;

// The character a termios control slot names, or -1 when it is disabled.
int control_char(cc_t value) {
#ifdef _POSIX_VDISABLE
  if (value == static_cast<cc_t>(_POSIX_VDISABLE)) return -1;
#endif
  return value;
}

// Whether the program may put its settings in force on `fd` now: in the
// foreground of its controlling terminal, or on a terminal that is not its
// controlling one (started with setsid, say), where no job control applies.
bool may_hold(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group == ::getpgrp() || (group < 0 && errno == ENOTTY);
}

// Whether it may on every terminal it holds.
bool may_hold() {
  for (int at = 0; at < tty_count; ++at) {
    if (!may_hold(ttys[at].fd)) return false;
  }
  return true;
}

// Holds the terminals: puts the program's own settings in force. A program
// in the background is stopped by SIGTTOU here, and holds them when it is
// continued.
void hold() {
  for (int at = 0; at < tty_count; ++at) {
    Tty& tty = ttys[at];
    // Marked first, so that a signal arriving during the change still gives
    // the terminal back; giving back settings that did not change is
    // harmless.
    tty.held = 1;
    int result = 0;
    do {
      // Interrupted by a stop (SIGTTOU in the background), it is tried
      // again once continued: the handlers may have held the terminal again
      // meanwhile, and must not find it marked as not held.
      result = ::tcsetattr(tty.fd, TCSANOW, &tty.own);
    } while (result != 0 && errno == EINTR);
    if (result != 0) tty.held = 0;
  }
}

// --- Opening: the streams, the echo's terminal, the settings found ---

// The echo goes where the keys come from. That is standard output when it is
// the terminal, and otherwise the input terminal itself, so that redirected
// output holds only the dialogue. A terminal opened by name is kept above
// the standard streams: with standard output or error closed, it would
// otherwise take that number, and the dialogue or a message would go to it.
int find_echo_fd() {
  if (::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  if ((::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    return STDIN_FILENO;
  }
  const char* name = ::ttyname(STDIN_FILENO);
  const int opened = name ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
  if (opened < 0 || opened > STDERR_FILENO) return opened;
  const int fd = ::fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  (void)::close(opened);
  return fd;
}

// The settings the program holds the terminal with, made from those found:
// for reading keys when `keys`, and for its output in any case.
struct termios held_settings(const struct termios& found, bool keys) {
  struct termios held = found;
  if (keys) {
    held.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Enter arrives as the terminal sends it (CR, LF or CR LF), so that a CR
    // LF is one Enter and the user's CR and LF mappings change nothing.
    held.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    held.c_cc[VMIN] = 1;
    held.c_cc[VTIME] = 0;
  }
  held.c_oflag |= static_cast<tcflag_t>(OPOST | ONLCR);
  held.c_oflag &= ~static_cast<tcflag_t>(OCRNL | ONOCR | ONLRET);
  return held;
}

// Reads the settings to give back, and the control characters to honour,
// once the program holds the terminal in the foreground. Started in the
// background, it would otherwise read those of whatever owns the terminal
// meanwhile, such as a shell's own line editor, and leave them behind. A
// tcdrain() changes nothing, but from the background it stops the job by
// SIGTTOU as a change of settings would; continued, the program looks
// again. Where the kernel refuses it (an orphaned process group), nothing
// could stop the program, and the settings are read as they are. Nothing
// is held until then, so the handlers give nothing back.
void find_settings(Tty& tty, const struct termios& found) {
  tty.saved = found;
  while (!may_hold(tty.fd) && ::tcdrain(tty.fd) != 0 && errno == EINTR) {
  }
  struct termios now {};
  if (::tcgetattr(tty.fd, &now) == 0) tty.saved = now;
}

// Whether standard input and output are the same terminal, however opened.
bool one_terminal() {
  struct stat input {};
  struct stat output {};
  return ::fstat(STDIN_FILENO, &input) == 0 &&
         ::fstat(STDOUT_FILENO, &output) == 0 &&
         input.st_rdev == output.st_rdev;
}

}  // namespace

bool posix::foreground() { return ::tcgetpgrp(ttys[0].fd) == ::getpgrp(); }

// After a continue, or a stop that never happened: the terminal is held
// again where allowed (not once it is given back for good, nor from the
// background), and with `redraw` the reading loop draws the row again.
void posix::hold_again(bool redraw) {
  if (keep_holding && may_hold()) {
    hold();
    if (redraw) continued = 1;
  }
}

Streams open() {
  Streams streams;
  streams.output_is_terminal = ::isatty(STDOUT_FILENO) != 0;
  struct termios found {};
  streams.input_is_terminal = ::tcgetattr(STDIN_FILENO, &found) == 0;
  input_is_terminal = streams.input_is_terminal;
  output_is_terminal = streams.output_is_terminal;
  if (streams.input_is_terminal) {
    // Typed keys are characters of the locale, echoed by their width.
    // Through pipes nothing is decoded, so a script's run does not pay for
    // loading the locale (a third of its start-up).
    (void)std::setlocale(LC_CTYPE, "");  // the C locale remains if it fails
    echo_fd = find_echo_fd();
  }
  // The description of whichever terminal is there, read once.
  const int described = streams.output_is_terminal  ? STDOUT_FILENO
                        : streams.input_is_terminal ? echo_fd
                                                    : -1;
  if (described >= 0) description = terminfo::describe(described);
  // Only a screen the program cleared is drawn again, and it clears only a
  // terminal on standard output.
  if (streams.output_is_terminal) handle_resizes();

  struct termios found_at[2] = {};
  if (streams.input_is_terminal) {
    ttys[0].fd = STDIN_FILENO;
    found_at[tty_count++] = found;
  }
  // A terminal that only shows the output (the keys come from another, or
  // from no terminal) is held for its output settings alone, and left alone
  // (and a background run is not stopped for it) when they already suit.
  struct termios screen {};
  if (streams.output_is_terminal &&
      !(streams.input_is_terminal && one_terminal()) &&
      ::tcgetattr(STDOUT_FILENO, &screen) == 0 &&
      held_settings(screen, false).c_oflag != screen.c_oflag) {
    ttys[tty_count].fd = STDOUT_FILENO;
    found_at[tty_count++] = screen;
  }
  if (tty_count == 0) return streams;
  install_handlers();
  for (int at = 0; at < tty_count; ++at) {
    find_settings(ttys[at], found_at[at]);
    ttys[at].own = held_settings(ttys[at].saved, ttys[at].fd == STDIN_FILENO);
  }
  keep_holding = 1;
  hold();
  return streams;
}

// --- Giving the terminal back ---

// Puts back the settings found on every terminal held. Async-signal-safe.
void posix::give_back() {
  for (int at = 0; at < tty_count; ++at) {
    Tty& tty = ttys[at];
    if (tty.held) {
      (void)::tcsetattr(tty.fd, TCSANOW, &tty.saved);
      tty.held = 0;
    }
  }
}

void restore() { give_back(); }

// For good: a continue after this holds nothing.
void release() {
  keep_holding = 0;
  give_back();
}

// --- What the terminal says of itself ---

KeyBindings bindings() {
  KeyBindings keys;
  const struct termios& saved = ttys[0].saved;  // the keys' terminal's
  keys.erase = control_char(saved.c_cc[VERASE]);
  // With ISIG off in the settings found, the terminal itself would send no
  // signal for these keys, and neither does the program.
  const bool signals = (saved.c_lflag & ISIG) != 0;
  keys.interrupt = signals ? control_char(saved.c_cc[VINTR]) : -1;
  keys.suspend = signals ? control_char(saved.c_cc[VSUSP]) : -1;
  keys.utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  return keys;
}

int columns() {
  struct winsize size {};
  if (::ioctl(echo_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

const Motions& motions() { return description.motions; }

}  // namespace truly::console::terminal
