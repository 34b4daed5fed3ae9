// The console's platform layer for POSIX terminals: termios, signals and the
// raw reads and writes.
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
// terminal in the foreground) are put back, unchanged, on every way out
// that can be caught (SIGKILL and SIGSTOP cannot) and while the program is
// stopped. A stream that fails ends the program with status 1 and a
// message, as cat's would.
//
// When standard output is a terminal, SIGWINCH (the window changed size)
// ends a blocking read, which reports a resize, so that the console draws
// its screen again at the new size before it reads on.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

#include "console/platform/failure_line.h"
#include "console/platform/terminal.h"
#include "console/platform/terminfo.h"

namespace truly::console::terminal {

namespace {

// A terminal whose settings the program holds.
struct Held {
  int fd = -1;
  struct termios saved {};          // the settings found, in the foreground
  struct termios raw {};            // the settings the program holds it with
  volatile sig_atomic_t taken = 0;  // the raw settings are in force
};

// Everything the signal handlers touch is set before they are installed, or
// is a sig_atomic_t. The terminals held are the one the keys come from (or,
// with none, standard output's), then standard output's where that is
// another, whose line ends must return to the first column too.
Held ttys[2];
int tty_count = 0;
volatile sig_atomic_t holding = 0;    // the program means to hold the terminal
volatile sig_atomic_t stopped = 0;    // a stop's default action was raised
volatile sig_atomic_t continued = 0;  // continued after a stop: redraw
volatile sig_atomic_t resized = 0;    // the window changed size: redraw
bool stop_ignored = false;            // SIGTSTP was ignored at start
bool interrupt_ignored = false;       // SIGINT was ignored at start
bool hang_up_ignored = false;         // SIGHUP was ignored at start
bool input_is_terminal = false;       // standard input is the terminal
bool output_is_terminal = false;      // standard output is a terminal
bool row_open = false;  // standard output, a terminal, was left inside a row
int echo_fd_ = STDOUT_FILENO;
terminfo::Description description;  // read once, when a terminal is there

// The signals whose default action does not end a process: those it
// ignores (SIGCHLD, SIGURG, SIGWINCH), continues on (SIGCONT) or stops on
// (SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP), and SIGKILL, which no program can
// catch. Every other signal ends it, with a core dump or without, on every
// processor (SIGEMT on MIPS, SIGSTKFLT, SIGPWR and whatever else a kernel
// has), and each real-time signal the C library leaves to programs: all
// are handled so that the terminal is given back first. The stop signals
// are handled for the same reason.
constexpr int kNotEndingSignals[] = {SIGCHLD, SIGURG,  SIGWINCH,
                                     SIGCONT, SIGTSTP, SIGTTIN,
                                     SIGTTOU, SIGSTOP, SIGKILL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The ending signals as a set, built here alone: every signal up to
// SIGRTMAX (which is not a constant) but those above. The C library's own,
// between the last classic signal and SIGRTMIN, are refused by sigaddset()
// and so stay out.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    (void)sigaddset(&set, signal_number);
  }
  for (const int other : kNotEndingSignals) sigdelset(&set, other);
  return set;
}

// The character a termios control slot names, or -1 when it is disabled.
int control_char(cc_t value) {
#ifdef _POSIX_VDISABLE
  if (value == static_cast<cc_t>(_POSIX_VDISABLE)) return -1;
#endif
  return value;
}

bool foreground() { return ::tcgetpgrp(ttys[0].fd) == ::getpgrp(); }

// Whether the program may put its settings in force on `fd` now: in the
// foreground of its controlling terminal, or on a terminal that is not its
// controlling one (started with setsid, say), where no job control applies.
bool may_take(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group == ::getpgrp() || (group < 0 && errno == ENOTTY);
}

// Whether it may on every terminal it holds.
bool may_take() {
  for (int at = 0; at < tty_count; ++at) {
    if (!may_take(ttys[at].fd)) return false;
  }
  return true;
}

// Puts the raw settings in force. A program in the background is stopped by
// SIGTTOU here, and takes the terminals when it is continued.
void take() {
  for (int at = 0; at < tty_count; ++at) {
    Held& tty = ttys[at];
    // Marked first, so that a signal arriving during the change still puts
    // the settings back; restoring settings that did not change is
    // harmless.
    tty.taken = 1;
    int result = 0;
    do {
      // Interrupted by a stop (SIGTTOU in the background), it is tried
      // again once continued: the handlers may have taken the terminal
      // meanwhile, and must not find it marked as not taken.
      result = ::tcsetattr(tty.fd, TCSANOW, &tty.raw);
    } while (result != 0 && errno == EINTR);
    if (result != 0) tty.taken = 0;
  }
}

// After a continue, or a stop that never happened: the terminal is taken
// again where allowed, and with `redraw` the reading loop draws the row
// again.
void take_again(bool redraw) {
  if (holding && may_take()) {
    take();
    if (redraw) continued = 1;
  }
}

// Whether a SIGCONT waits for its handler: a stop signal's handler blocks
// it, so after the program was stopped there, the continue is pending.
bool continue_pending() {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// Every signal the layer handles.
sigset_t handled_signals() {
  sigset_t set = ending_signals();
  for (const int other : kStopSignals) sigaddset(&set, other);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // No handler runs inside another, and none restarts an interrupted read,
  // so that the reading loop sees a continue and can redraw.
  action.sa_mask = handled_signals();
  (void)::sigaction(signal_number, &action, nullptr);
}

void unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the process by `signal_number` with its default action, so that the
// parent sees how it ended. Async-signal-safe.
// Gives the terminal back, then takes the signal's default action.
void raise_default(int signal_number) {
  restore();
  set_handler(signal_number, SIG_DFL);
  unblock(signal_number);
  (void)::raise(signal_number);
}

[[noreturn]] void die_by(int signal_number) {
  raise_default(signal_number);
  ::_exit(128 + signal_number);  // only if the signal could not end us
}

void on_ending_signal(int signal_number) { die_by(signal_number); }

// The terminal's settings go back as they were found while the program is
// stopped. The stop itself is the signal's default action, raised again with
// the handler out of the way, so it cannot come back here or spin.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  // Marked before the stop, so that the continue after it knows the program
  // was stopped, and that whatever ran meanwhile moved the cursor.
  stopped = 1;
  raise_default(signal_number);
  set_handler(signal_number, on_stop_signal);
  // Stopped, the continue's handler runs next and takes the terminal again.
  // Otherwise the kernel discarded the stop, as it does in an orphaned
  // process group (a tmux pane's own command, or under script, ssh -t or
  // setsid), and no continue follows: nothing ran and nothing moved, so the
  // terminal is taken again here, with nothing drawn.
  if (!continue_pending()) {
    stopped = 0;
    take_again(false);
  }
  errno = saved_errno;
}

// Only a continue after a stop of the program's own draws the row again. One
// that finds the program running (kill -CONT), or follows a SIGSTOP, which
// no handler sees (tmux continues its pane's command after one), leaves the
// screen as it is; it takes the terminal again, whose settings may have
// changed meanwhile.
void on_continue(int /*signal_number*/) {
  const int saved_errno = errno;
  const bool was_stopped = stopped != 0;
  stopped = 0;
  take_again(was_stopped);
  errno = saved_errno;
}

void on_resize(int /*signal_number*/) { resized = 1; }

void install_handlers() {
  // A signal ignored by whoever started the program stays ignored, as with
  // nohup, or a job started in the background without job control. SIGTTIN
  // and SIGTTOU are the exception: ignored (as a job-control shell script
  // leaves them), they would let the program change the terminal's settings
  // from the background, under whatever owns it; it stops instead. Blocked,
  // they would do the same, a read from the background would fail as if the
  // terminal had gone, and a blocked SIGCONT would leave the terminal untaken
  // after a continue: the three are let through. A blocked SIGTSTP counts as
  // ignored, since the terminal's own suspend key would not stop the program
  // either.
  const auto ignored = [](int signal_number) {
    struct sigaction current {};
    return ::sigaction(signal_number, nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN;
  };
  sigset_t blocked;
  (void)::sigprocmask(SIG_SETMASK, nullptr, &blocked);
  const sigset_t ending = ending_signals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&ending, signal_number) == 1 && !ignored(signal_number)) {
      set_handler(signal_number, on_ending_signal);
    }
  }
  interrupt_ignored = ignored(SIGINT);
  hang_up_ignored = ignored(SIGHUP);
  stop_ignored = ignored(SIGTSTP) || sigismember(&blocked, SIGTSTP) == 1;
  if (!stop_ignored) set_handler(SIGTSTP, on_stop_signal);
  set_handler(SIGTTIN, on_stop_signal);
  set_handler(SIGTTOU, on_stop_signal);
  set_handler(SIGCONT, on_continue);
  for (const int job_control : {SIGTTIN, SIGTTOU, SIGCONT})
    unblock(job_control);
}

// Writes all of `bytes`, waiting for room as a blocking write would. An
// output left non-blocking by whoever shares it (node.js leaves a terminal
// so, and on a terminal input and output are one open file) is waited for
// with poll(): its flags are shared with other processes, not the
// program's to change.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      struct pollfd room {
        fd, POLLOUT, 0
      };
      // Once there is room, or the output has failed, the write says which.
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The streams a failure names.
constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";
constexpr const char* kTerminal = "terminal";

// Ends the program as cat does when a stream fails: one line on standard
// error naming the program, the stream and the error, then the terminal
// given back and status 1. The message goes out under the program's own
// output settings, and on a row of its own where the dialogue left the
// terminal's row open.
[[noreturn]] void fail(const char* stream, int error) {
  if (row_open) (void)write_all(STDOUT_FILENO, "\n");
  char line[512];
  (void)write_all(STDERR_FILENO, failure_line(line, sizeof line, stream,
                                              std::strerror(error)));
  restore();
  ::_exit(1);
}

// A write that failed for good (a full disk, a closed stream, a terminal
// gone) ends the program with status 1, naming the stream.
void write_or_fail(int fd, std::string_view bytes, const char* stream) {
  if (!write_all(fd, bytes)) {
    const int error = errno;
    if (fd == STDOUT_FILENO) row_open = false;  // no line end can go there
    fail(stream, error);
  }
  if (fd == STDOUT_FILENO && output_is_terminal && !bytes.empty()) {
    row_open = bytes.back() != '\n';
  }
}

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
// could stop the program, and the settings are taken as they are. Nothing
// is taken until then, so the handlers give nothing back.
void find_settings(Held& tty, const struct termios& found) {
  tty.saved = found;
  while (!may_take(tty.fd) && ::tcdrain(tty.fd) != 0 && errno == EINTR) {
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
    echo_fd_ = find_echo_fd();
  }
  // The description of whichever terminal is there, read once.
  const int described = streams.output_is_terminal  ? STDOUT_FILENO
                        : streams.input_is_terminal ? echo_fd_
                                                    : -1;
  if (described >= 0) description = terminfo::describe(described);
  // Only a screen the program cleared is drawn again, and it clears only a
  // terminal on standard output.
  if (streams.output_is_terminal) set_handler(SIGWINCH, on_resize);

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
    ttys[at].raw = held_settings(ttys[at].saved, ttys[at].fd == STDIN_FILENO);
  }
  holding = 1;
  take();
  return streams;
}

void restore() {
  for (int at = 0; at < tty_count; ++at) {
    Held& tty = ttys[at];
    if (tty.taken) {
      (void)::tcsetattr(tty.fd, TCSANOW, &tty.saved);
      tty.taken = 0;
    }
  }
}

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
  if (::ioctl(echo_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

bool clear_screen() {
  // In pieces where the padding is long; the pieces go out in order.
  description.clear.write([](std::string_view bytes) {
    write_or_fail(STDOUT_FILENO, bytes, kStandardOutput);
  });
  if (!description.clear.empty()) row_open = false;  // the cursor is home
  return !description.clear.empty();
}

const Motions& motions() { return description.motions; }

Read read_input(std::size_t size, int timeout_ms) {
  // The buffer is the layer's own, so that the C library's fortified read
  // checks every read against its size.
  static char buffer[kInputCapacity];
  // A standard input left non-blocking by whoever shares it is waited for
  // with poll(), as a blocking one is waited for in read(): its flags are
  // shared with other processes, not the program's to change.
  bool wait = timeout_ms >= 0;
  for (;;) {
    // A continue or a resize may have come while the program was not
    // reading. Both are reported, the continue first: the current row is
    // drawn again after it, and then the whole screen after the resize.
    if (continued) {
      continued = 0;
      return {Event::kContinued, {}};
    }
    if (resized) {
      resized = 0;
      return {Event::kResized, {}};
    }
    if (wait) {
      struct pollfd ready {
        STDIN_FILENO, POLLIN, 0
      };
      const int count = ::poll(&ready, 1, timeout_ms);
      if (count == 0) return {Event::kTimedOut, {}};
      if (count < 0) {
        if (errno == EINTR) continue;
        fail(kStandardInput, errno);
      }
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got > 0)
      return {Event::kInput, {buffer, static_cast<std::size_t>(got)}};
    if (got == 0) return {Event::kEnd, {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait = true;
      continue;
    }
    // EIO from the terminal: it has gone away, and there is no more input.
    if (errno == EIO && input_is_terminal) return {Event::kEnd, {}};
    fail(kStandardInput, errno);
  }
}

void write_output(std::string_view bytes) {
  write_or_fail(STDOUT_FILENO, bytes, kStandardOutput);
}

void write_echo(std::string_view bytes, std::size_t /*erased*/) {
  // A terminal places characters by the editor's own motions.
  if (echo_fd_ >= 0) {
    write_or_fail(echo_fd_, bytes,
                  echo_fd_ == STDOUT_FILENO ? kStandardOutput : kTerminal);
  }
}

void write_line(std::string_view line) { write_echo(line); }

void unread_input(std::size_t bytes) {
  if (bytes > 0) ::lseek(STDIN_FILENO, -static_cast<off_t>(bytes), SEEK_CUR);
}

bool input_can_seek() { return ::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0; }

void release() {
  holding = 0;
  restore();
}

void suspend() {
  // The terminal's own suspend key stops the whole foreground process group
  // (a shell script running the program stops with it). Without job control
  // nothing could continue the program, so the key is ignored.
  if (!holding || stop_ignored || !foreground()) return;
  // The settings go back first: the shell sees the job stopped as soon as
  // the rest of the group is, maybe before this process's handler has run.
  // No handler may take the terminal again in between; the stop comes when
  // the signals are let through again.
  const sigset_t handled = handled_signals();
  sigset_t before;
  (void)::sigprocmask(SIG_BLOCK, &handled, &before);
  restore();
  // Marked as a stop already: should the shell continue the group before
  // this process's own stop comes, the continue takes that stop away, and
  // the row the shell wrote under must still be drawn again.
  stopped = 1;
  (void)::kill(0, SIGTSTP);
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void interrupt() {
  if (!interrupt_ignored) die_by(SIGINT);
}

void hang_up() {
  // With SIGHUP ignored (nohup), the program still cannot go on without its
  // terminal; it ends with the status a hang-up would give.
  if (hang_up_ignored) {
    restore();
    ::_exit(128 + SIGHUP);
  }
  die_by(SIGHUP);
}

}  // namespace truly::console::terminal
