// The console's platform layer for POSIX terminals: termios, signals and the
// raw reads and writes.
//
// On a terminal, input is switched to non-canonical mode without echo, so the
// program edits the line itself and sees each key as it is typed:
//   ICANON off   no kernel line editing (its ^U, ^W, ^D, ^V, 4096-byte line)
//   ECHO off     the program echoes what it keeps, and nothing else
//   ISIG off     the interrupt key arrives as a byte and is acted on here;
//                the suspend and quit keys are ignored like other control keys
//   IEXTEN off   no ^V literal-next or ^O discard
//   IXON off     ^S and ^Q are plain (ignored) keys, not flow control
//   VMIN 1, VTIME 0: a read returns as soon as one byte is there.
// Output settings are left alone. Modes change with TCSANOW, never TCSAFLUSH,
// so nothing typed ahead is discarded, and the settings found at start are
// put back, unchanged, on every way out.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

#include "console/terminal.h"

namespace truly::console::terminal {

namespace {

struct termios saved;
volatile sig_atomic_t modes_changed = 0;
int echo_fd_ = STDOUT_FILENO;

// The character a termios control slot names, or -1 when it is disabled.
int control_char(cc_t value) {
#ifdef _POSIX_VDISABLE
  if (value == static_cast<cc_t>(_POSIX_VDISABLE)) return -1;
#endif
  return value;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The echo goes where the keys come from. That is standard output when it is
// the terminal, and otherwise the input terminal itself, so that redirected
// output holds only the dialogue.
int find_echo_fd() {
  if (::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  if ((::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    return STDIN_FILENO;
  }
  const char* name = ::ttyname(STDIN_FILENO);
  const int fd = name ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
  return fd >= 0 ? fd : -1;
}

[[noreturn]] void die_by(int signal_number) {
  restore();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signal_number);
  ::_exit(128 + signal_number);  // only if the signal could not end us
}

}  // namespace

Streams open() {
  (void)std::setlocale(LC_CTYPE, "");  // the C locale remains if it fails
  Streams streams;
  streams.output_is_terminal = ::isatty(STDOUT_FILENO) != 0;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return streams;
  streams.input_is_terminal = true;
  echo_fd_ = find_echo_fd();

  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  modes_changed = 1;
  (void)::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return streams;
}

void restore() {
  if (modes_changed) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    modes_changed = 0;
  }
}

KeyBindings bindings() {
  KeyBindings keys;
  keys.erase = control_char(saved.c_cc[VERASE]);
  keys.interrupt = control_char(saved.c_cc[VINTR]);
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

int echo_fd() { return echo_fd_; }

long read_input(char* buffer, std::size_t size, int timeout_ms) {
  for (;;) {
    if (timeout_ms >= 0) {
      struct pollfd ready {
        STDIN_FILENO, POLLIN, 0
      };
      const int count = ::poll(&ready, 1, timeout_ms);
      if (count == 0) return kTimedOut;
      if (count < 0 && errno == EINTR) continue;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    return 0;  // EIO after a hang-up, or any other failure: no more input
  }
}

void write_output(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }

void write_echo(std::string_view bytes) {
  if (echo_fd_ >= 0) write_all(echo_fd_, bytes);
}

void unread_input(std::size_t bytes) {
  if (bytes > 0) ::lseek(STDIN_FILENO, -static_cast<off_t>(bytes), SEEK_CUR);
}

void interrupt() { die_by(SIGINT); }

void hang_up() { die_by(SIGHUP); }

}  // namespace truly::console::terminal
