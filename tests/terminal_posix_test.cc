// The POSIX layer on a terminal of the test's own, each case in a child on
// a new session whose controlling terminal is a pseudo-terminal, as a shell
// starts the program in the foreground.
//
// The layer's calls of tcsetattr(), kill() and ttyname() come here first
// (the test is linked with --wrap for them), so that a case can move the
// program into the background at the very moment it takes the terminal,
// send a continue just after it gives the terminal back, see the settings
// at the moment it sends its stop, and take the terminal's name away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "console/platform/terminal.h"

extern "C" int __real_tcsetattr(int fd, int when, const struct termios* t);
extern "C" int __real_kill(pid_t pid, int signal_number);
extern "C" char* __real_ttyname(int fd);

namespace {

namespace terminal = truly::console::terminal;

// Set by a case: the next time the layer puts its own settings in force,
// the foreground goes to this process group first.
pid_t background_for = 0;

// Set by a case: a continue arrives just after the layer gives the terminal
// back; and what the settings were when the layer sent its stop.
bool continue_after_giving_back = false;
bool stop_sent_with_raw_settings = false;
bool stop_sent = false;

}  // namespace

extern "C" int __wrap_tcsetattr(int fd, int when, const struct termios* t) {
  if (background_for != 0 && (t->c_lflag & ICANON) == 0) {
    const pid_t group = background_for;
    background_for = 0;
    (void)::tcsetpgrp(fd, group);
  }
  const int result = __real_tcsetattr(fd, when, t);
  if (continue_after_giving_back && (t->c_lflag & ICANON) != 0) {
    continue_after_giving_back = false;
    (void)::raise(SIGCONT);
  }
  return result;
}

// Set by a case: the terminal has no name (no /dev/pts where the program
// runs, say).
bool no_terminal_names = false;

extern "C" char* __wrap_ttyname(int fd) {
  return no_terminal_names ? nullptr : __real_ttyname(fd);
}

extern "C" int __wrap_kill(pid_t pid, int signal_number) {
  if (pid == 0 && signal_number == SIGTSTP) {
    struct termios now {};
    (void)::tcgetattr(STDIN_FILENO, &now);
    stop_sent = true;
    stop_sent_with_raw_settings = (now.c_lflag & ICANON) == 0;
  }
  return __real_kill(pid, signal_number);
}

namespace {

// Makes the child a session leader on a new pseudo-terminal, standard input
// and output on it, and returns the terminal's other end; 2 as the exit
// status where that fails. The terminal is the session's controlling one
// unless `controlling` is false (as under setsid).
int on_a_terminal_of_its_own(bool controlling = true) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
      ::setsid() < 0 || (controlling && ::ioctl(slave, TIOCSCTTY, 0) != 0) ||
      ::dup2(slave, STDIN_FILENO) < 0 || ::dup2(slave, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "no terminal to test on\n");
    ::_exit(2);
  }
  if (slave > STDOUT_FILENO) (void)::close(slave);  // open only as those
  return master;
}

// Every signal at its default and none blocked, whatever this test was
// started with.
void every_signal_at_its_default() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      (void)std::signal(signal_number, SIG_DFL);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The signals the layer installed a handler of its own for.
std::vector<int> signals_handled() {
  std::vector<int> handled;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) == 0 &&
        action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
      handled.push_back(signal_number);
    }
  }
  return handled;
}

// Handlers for every signal that ends or stops the program (but one ignored
// at the start, which stays ignored), and none of them may run inside
// another. A stop signal let into the handler of
// an ending one would stop the program after it gave the terminal back, and
// the continue would take the terminal again just before the program ends,
// leaving it in the program's settings. Ends with status 0 when each handler
// the layer installed blocks every signal the layer handles, 1 otherwise.
[[noreturn]] void open_and_check_handlers() {
  on_a_terminal_of_its_own();
  // Every signal at its default, but one ignored, which must stay ignored,
  // as with nohup.
  every_signal_at_its_default();
  (void)std::signal(SIGUSR1, SIG_IGN);
  terminal::open();
  bool right = true;
  // Every signal whose default ends or stops the program is handled, and
  // SIGCONT, so that the settings go back before and are taken again after.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    const bool left_alone =
        signal_number == SIGKILL || signal_number == SIGSTOP ||
        signal_number == SIGCHLD || signal_number == SIGURG ||
        signal_number == SIGWINCH || signal_number == SIGUSR1;
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) != 0) continue;  // glibc's
    if (!left_alone && action.sa_handler == SIG_DFL) {
      std::fprintf(stderr, "no handler for %d\n", signal_number);
      right = false;
    }
  }
  struct sigaction usr1 {};
  (void)::sigaction(SIGUSR1, nullptr, &usr1);
  if (usr1.sa_handler != SIG_IGN) {
    std::fprintf(stderr, "SIGUSR1, ignored at the start, is not now\n");
    right = false;
  }
  const std::vector<int> handled = signals_handled();
  bool blocked = right;
  for (const int signal_number : handled) {
    struct sigaction action {};
    (void)::sigaction(signal_number, nullptr, &action);
    for (const int other : handled) {
      if (sigismember(&action.sa_mask, other) != 1) {
        std::fprintf(stderr, "the handler of %d lets %d in\n", signal_number,
                     other);
        blocked = false;
      }
    }
  }
  terminal::restore();
  ::_exit(blocked ? 0 : 1);
}

// Leaves set bits in the stack below the caller, where the layer's own
// calls will build their sets: one it forgot to empty first shows them.
[[gnu::noinline]] void leave_set_bits_on_the_stack() {
  volatile unsigned char bytes[64 * 1024];
  for (volatile unsigned char& byte : bytes) byte = 0xff;
}

// The handlers block the signals the layer handles and no other: neither
// SIGCHLD and SIGURG, whose default is to do nothing, nor the C library's
// own, which it keeps for itself. So too the stop signal's handler, which
// its own handler installs again after a stop (one the kernel discards off
// the controlling terminal), on the stack of the code it interrupted. Ends
// with status 0 when none of the handlers' masks holds one, 1 otherwise.
[[noreturn]] void open_and_check_handler_masks() {
  on_a_terminal_of_its_own(false);
  every_signal_at_its_default();
  leave_set_bits_on_the_stack();
  terminal::open();
  leave_set_bits_on_the_stack();
  (void)::raise(SIGTSTP);
  const std::vector<int> handled = signals_handled();
  bool right = !handled.empty();
  for (const int signal_number : handled) {
    struct sigaction action {};
    (void)::sigaction(signal_number, nullptr, &action);
    for (int other = 1; other < NSIG; ++other) {
      if (std::find(handled.begin(), handled.end(), other) == handled.end() &&
          sigismember(&action.sa_mask, other) == 1) {
        std::fprintf(stderr, "the handler of %d blocks %d\n", signal_number,
                     other);
        right = false;
      }
    }
  }
  terminal::restore();
  ::_exit(right ? 0 : 1);
}

// Runs `program` as a job of its own under a shell, which this process
// stands for: in a process group of its own, in the foreground of the
// terminal. The shell brings the job back into the foreground and continues
// it each time it stops, as its `fg` does. Ends with status 0 when `program`
// returned true and stopped at least once, 1 otherwise.
[[noreturn]] void as_a_job(bool (*program)(pid_t shell)) {
  on_a_terminal_of_its_own();
  (void)std::signal(SIGTTOU, SIG_IGN);
  const pid_t shell = ::getpgrp();
  const pid_t job = ::fork();
  if (job == 0) {
    (void)::setpgid(0, 0);
    (void)::tcsetpgrp(STDIN_FILENO, ::getpid());
    (void)std::signal(SIGTTOU, SIG_DFL);
    ::_exit(program(shell) ? 0 : 1);
  }
  (void)::setpgid(job, job);
  int status = 0;
  bool stopped = false;
  while (::waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
    stopped = true;
    (void)::tcsetpgrp(STDIN_FILENO, job);
    (void)::kill(job, SIGCONT);
  }
  if (!stopped) std::fprintf(stderr, "the program was never stopped\n");
  ::_exit(stopped && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The program, in a job of its own under a shell, is moved into the
// background just as it takes the terminal, is stopped there by SIGTTOU,
// and is brought back into the foreground and continued, as the shell's
// `fg` does. It takes the terminal once continued, and gives it back at the
// end: the settings found are in force after restore().
[[noreturn]] void stopped_while_taking_then_continued() {
  as_a_job([](pid_t shell) {
    struct termios found {};
    (void)::tcgetattr(STDIN_FILENO, &found);
    background_for = shell;
    terminal::open();
    struct termios during {};
    (void)::tcgetattr(STDIN_FILENO, &during);
    terminal::restore();
    struct termios after {};
    (void)::tcgetattr(STDIN_FILENO, &after);
    const bool moved = background_for == 0;
    const bool taken = (during.c_lflag & ICANON) == 0;
    const bool given_back = after.c_lflag == found.c_lflag;
    if (!moved) std::fprintf(stderr, "never moved to the background\n");
    if (!taken) std::fprintf(stderr, "the terminal was not taken\n");
    if (!given_back) std::fprintf(stderr, "the settings were not given back\n");
    return moved && taken && given_back;
  });
}

// The suspend key: the settings go back before the stop is sent, and no
// handler takes the terminal again in between, even for a continue that
// arrives just then; the shell that sees the job stop finds them back.
[[noreturn]] void suspended_with_a_continue_between() {
  as_a_job([](pid_t) {
    terminal::open();
    continue_after_giving_back = true;
    terminal::suspend();
    terminal::restore();
    if (!stop_sent) std::fprintf(stderr, "no stop sent\n");
    if (stop_sent_with_raw_settings) {
      std::fprintf(stderr, "the stop was sent with the program's settings\n");
    }
    return stop_sent && !stop_sent_with_raw_settings;
  });
}

// What the next read reports when nothing more is waiting: kContinued after
// a continue that the screen must be drawn again for, kTimedOut otherwise.
terminal::Event next_read() { return terminal::read_input(1, 0).event; }

// An event as the failures name it.
const char* named(terminal::Event event) {
  switch (event) {
    case terminal::Event::kInput:
      return "input";
    case terminal::Event::kEnd:
      return "the end";
    case terminal::Event::kTimedOut:
      return "a timeout";
    case terminal::Event::kContinued:
      return "a continue";
    case terminal::Event::kResized:
      return "a resize";
  }
  return "?";
}

// Under a shell, a SIGCONT that finds the program running stops nothing and
// draws nothing; the suspend key stops it for real, and after the shell's
// fg, which wrote on the screen meanwhile, the row is drawn again.
[[noreturn]] void continued_running_then_suspended() {
  as_a_job([](pid_t) {
    terminal::open();
    (void)::raise(SIGCONT);
    const terminal::Event running = next_read();
    terminal::suspend();
    const terminal::Event stopped = next_read();
    terminal::restore();
    if (running != terminal::Event::kTimedOut) {
      std::fprintf(stderr, "a continue while running gave %s\n",
                   named(running));
    }
    if (stopped != terminal::Event::kContinued) {
      std::fprintf(stderr, "a continue after a stop gave %s\n", named(stopped));
    }
    return running == terminal::Event::kTimedOut &&
           stopped == terminal::Event::kContinued;
  });
}

// Where the kernel discards every stop (the program leads an orphaned
// process group, as a tmux pane's own command or under script, ssh -t or
// setsid does), nothing that would stop it draws anything: the suspend key,
// a SIGTSTP, and a SIGCONT that finds the program running. The terminal is
// held all the while.
struct NothingStopped {
  const char* what;
  bool controlling;  // the terminal is the session's controlling one
  void (*event)();
};
[[noreturn]] void nothing_stopped_nothing_drawn(const NothingStopped& host) {
  on_a_terminal_of_its_own(host.controlling);
  terminal::open();
  host.event();
  const terminal::Event got = next_read();
  struct termios during {};
  (void)::tcgetattr(STDIN_FILENO, &during);
  terminal::restore();
  const bool held = (during.c_lflag & ICANON) == 0;
  if (got != terminal::Event::kTimedOut)
    std::fprintf(stderr, "the read gave %s\n", named(got));
  if (!held) std::fprintf(stderr, "the terminal was not held\n");
  ::_exit(got == terminal::Event::kTimedOut && held ? 0 : 1);
}

// Settings changed before the start, as `stty erase ^X intr ^B susp ^Y`
// leaves them (with `signals` false, `stty -isig` too): the keys are the
// terminal's own, and while the program reads them the terminal takes none
// for itself (no line editing, echo, signals or Ctrl+V).
[[noreturn]] void keys_of_changed_settings(bool signals) {
  on_a_terminal_of_its_own();
  struct termios changed {};
  (void)::tcgetattr(STDIN_FILENO, &changed);
  changed.c_cc[VERASE] = 0x18;
  changed.c_cc[VINTR] = 0x02;
  changed.c_cc[VSUSP] = 0x19;
  if (!signals) changed.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  (void)__real_tcsetattr(STDIN_FILENO, TCSANOW, &changed);
  terminal::open();
  const truly::console::KeyBindings keys = terminal::bindings();
  struct termios during {};
  (void)::tcgetattr(STDIN_FILENO, &during);
  terminal::restore();
  bool right = true;
  const auto check = [&right](bool holds, const char* what) {
    if (!holds) std::fprintf(stderr, "%s\n", what);
    right = right && holds;
  };
  check(keys.erase == 0x18, "the erase key is not the terminal's");
  check(keys.interrupt == (signals ? 0x02 : -1),
        "the interrupt key is not the terminal's");
  check(keys.suspend == (signals ? 0x19 : -1),
        "the suspend key is not the terminal's");
  check((during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0,
        "the terminal takes keys for itself");
  ::_exit(right ? 0 : 1);
}

// On a terminal that is not the controlling one (started with setsid, say),
// a stop is discarded and the handler takes the terminal again at once, as
// the handler of a continue does; the code either interrupted finds errno
// as it left it.
[[noreturn]] void stop_keeps_errno_off_the_controlling_terminal() {
  on_a_terminal_of_its_own(false);
  terminal::open();
  bool kept = true;
  for (const int signal_number : {SIGTSTP, SIGCONT}) {
    errno = EINTR;
    (void)::raise(signal_number);
    kept = kept && errno == EINTR;
  }
  struct termios during {};
  (void)::tcgetattr(STDIN_FILENO, &during);
  const bool taken = (during.c_lflag & ICANON) == 0;
  terminal::restore();
  if (!kept) std::fprintf(stderr, "errno changed to %d\n", errno);
  if (!taken) std::fprintf(stderr, "the terminal was not taken again\n");
  ::_exit(kept && taken ? 0 : 1);
}

// Signals blocked by whoever started the program stay blocked but for the
// three job control needs, SIGTTIN, SIGTTOU and SIGCONT, which are let
// through. Ends with status 0 when they are, 1 otherwise.
[[noreturn]] void blocked_signals_stay_blocked() {
  on_a_terminal_of_its_own();
  every_signal_at_its_default();
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number :
       {SIGUSR2, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
    sigaddset(&blocked, signal_number);
  }
  (void)::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  terminal::open();
  sigset_t now;
  (void)::sigprocmask(SIG_SETMASK, nullptr, &now);
  bool right = true;
  for (const int signal_number : {SIGUSR2, SIGTERM, SIGTSTP}) {
    if (sigismember(&now, signal_number) != 1) {
      std::fprintf(stderr, "%d was let through\n", signal_number);
      right = false;
    }
  }
  for (const int signal_number : {SIGTTIN, SIGTTOU, SIGCONT}) {
    if (sigismember(&now, signal_number) != 0) {
      std::fprintf(stderr, "%d is still blocked\n", signal_number);
      right = false;
    }
  }
  terminal::restore();
  ::_exit(right ? 0 : 1);
}

// A stop signal's handler lets in only its own signal, to take its default
// action: a signal that waits meanwhile, blocked by the code the handler
// interrupted, still waits when the handler is done. Here the stop is
// discarded (the terminal is not the controlling one), and the handler
// returns. Ends with status 0 when the waiting SIGTERM still waits, and not
// at all when it ended the program inside the handler.
[[noreturn]] void nothing_let_in_by_a_stop_handler() {
  on_a_terminal_of_its_own(false);
  every_signal_at_its_default();
  terminal::open();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  (void)::sigprocmask(SIG_BLOCK, &term, nullptr);
  (void)::raise(SIGTERM);
  leave_set_bits_on_the_stack();
  (void)::raise(SIGTSTP);
  sigset_t pending;
  const bool waits =
      ::sigpending(&pending) == 0 && sigismember(&pending, SIGTERM) == 1;
  terminal::restore();
  if (!waits) std::fprintf(stderr, "SIGTERM no longer waits\n");
  ::_exit(waits ? 0 : 1);
}

// Once the terminal is given back for good, a continue (one that finds the
// program running, or after a stop it did not see) leaves the settings found
// in force: the program is on its way out and reads no more keys.
[[noreturn]] void a_continue_after_release() {
  on_a_terminal_of_its_own();
  struct termios found {};
  (void)::tcgetattr(STDIN_FILENO, &found);
  terminal::open();
  terminal::release();
  (void)::raise(SIGCONT);
  struct termios after {};
  (void)::tcgetattr(STDIN_FILENO, &after);
  const bool given_back = after.c_lflag == found.c_lflag &&
                          after.c_iflag == found.c_iflag &&
                          after.c_oflag == found.c_oflag;
  if (!given_back) std::fprintf(stderr, "the continue held the terminal\n");
  ::_exit(given_back ? 0 : 1);
}

// With SIGHUP ignored (nohup), the end of the terminal's input (a read in an
// orphaned background group gets EIO) ends the program with the status a
// hang-up gives, 129, and the terminal, still there, gets its settings back.
[[noreturn]] void hang_up_with_sighup_ignored() {
  on_a_terminal_of_its_own();
  struct termios found {};
  (void)::tcgetattr(STDIN_FILENO, &found);
  const pid_t program = ::fork();
  if (program == 0) {
    (void)std::signal(SIGHUP, SIG_IGN);
    terminal::open();
    terminal::hang_up();
  }
  int status = 0;
  (void)::waitpid(program, &status, 0);
  struct termios after {};
  (void)::tcgetattr(STDIN_FILENO, &after);
  const bool status_129 = WIFEXITED(status) && WEXITSTATUS(status) == 129;
  const bool given_back = after.c_lflag == found.c_lflag;
  if (!status_129) std::fprintf(stderr, "not status 129\n");
  if (!given_back) std::fprintf(stderr, "the settings were not given back\n");
  ::_exit(status_129 && given_back ? 0 : 1);
}

// Keys from a terminal opened for reading only, output elsewhere, and no
// name to open the terminal by for the echo: the program goes on without
// an echo, its standard input left open.
[[noreturn]] void no_name_for_the_echo() {
  on_a_terminal_of_its_own();
  const int read_only = ::open("/proc/self/fd/0", O_RDONLY | O_NOCTTY);
  const int null = ::open("/dev/null", O_WRONLY);
  if (read_only < 0 || null < 0 || ::dup2(read_only, STDIN_FILENO) < 0 ||
      ::dup2(null, STDOUT_FILENO) < 0) {
    ::_exit(2);
  }
  no_terminal_names = true;
  terminal::open();
  const bool open_still = ::fcntl(STDIN_FILENO, F_GETFD) >= 0;
  terminal::restore();
  if (!open_still) std::fprintf(stderr, "standard input was closed\n");
  ::_exit(open_still ? 0 : 1);
}

// Output on the terminal, an input that cannot be read (`< /`): the failure
// is said on a row of its own, so a row the program left open is ended
// first. After a clear the cursor is home and no row is open: nothing more
// goes to the terminal.
[[noreturn]] void failure_after_a_clear() {
  const int master = on_a_terminal_of_its_own();
  const pid_t program = ::fork();
  if (program == 0) {
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::dup2(folder, STDIN_FILENO) < 0) ::_exit(2);
    (void)::setenv("TERM", "xterm", 1);
    terminal::open();
    terminal::write_output("Enter a maximum: ");
    (void)terminal::clear_screen();
    (void)terminal::read_input(1, -1);
    ::_exit(3);  // the read should have ended the program
  }
  int status = 0;
  (void)::waitpid(program, &status, 0);
  std::string shown;
  (void)::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  const bool status_1 = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  const bool ends_at_clear = !shown.empty() && shown.back() != '\n';
  if (!status_1) std::fprintf(stderr, "not status 1\n");
  if (!ends_at_clear) std::fprintf(stderr, "a line end after the clear\n");
  ::_exit(status_1 && ends_at_clear ? 0 : 1);
}

// Whether the process `pid` waits in poll(), or has ended.
bool polling_or_ended(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char state = 'Z';
  if (std::FILE* stat = std::fopen((proc + "/stat").c_str(), "re")) {
    (void)std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    (void)std::fclose(stat);
  }
  long call = -1;
  if (std::FILE* syscall = std::fopen((proc + "/syscall").c_str(), "re")) {
    (void)std::fscanf(syscall, "%ld", &call);
    (void)std::fclose(syscall);
  }
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return state == 'Z' || call == SYS_ppoll;
}

// Writes as much as `fd` takes without waiting.
std::size_t fill(int fd) {
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t wrote = 0; wrote >= 0;) {
    wrote = ::write(fd, block.data(), block.size());
    if (wrote > 0) filled += static_cast<std::size_t>(wrote);
  }
  return filled;
}

// Standard output left non-blocking (O_NONBLOCK: node.js leaves a terminal
// so, and on a terminal it is the same open file as the input) and full,
// its reader not reading yet: the program waits for room as a blocking
// write would, and everything arrives after what filled it, the flags left
// as they were. Through a pipe, or on a terminal whose other end is read
// only later.
[[noreturn]] void waits_for_nonblocking_output(bool terminal_output) {
  const int master = on_a_terminal_of_its_own();
  int reader = master;
  if (!terminal_output) {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) ::_exit(2);
    (void)::close(ends[1]);
    reader = ends[0];
  }
  (void)::fcntl(STDOUT_FILENO, F_SETFL,
                ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  std::size_t filled = fill(STDOUT_FILENO);
  // A terminal takes what is written in two steps: a buffer, from which its
  // other end's line discipline takes up to 4095 bytes a little later. It
  // is full for good once both are.
  int taken_up = 0;
  while (terminal_output && ::ioctl(master, FIONREAD, &taken_up) == 0 &&
         taken_up < 4095) {
    filled += fill(STDOUT_FILENO);
  }
  filled += fill(STDOUT_FILENO);
  const std::string said = "What do you want the max number to be?  ";
  const pid_t program = ::fork();
  if (program == 0) {
    if (!terminal_output) (void)::close(reader);
    terminal::open();
    terminal::write_output(said);
    const bool kept = (::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != 0;
    terminal::restore();
    ::_exit(kept ? 0 : 4);
  }
  // The program alone has the writing end open, so that its end ends the
  // reading too.
  (void)::close(STDOUT_FILENO);
  if (terminal_output) (void)::close(STDIN_FILENO);
  while (!polling_or_ended(program)) {
  }
  int status = 0;
  if (::waitpid(program, &status, WNOHANG) == program) {
    std::fprintf(stderr, "ended with its output not yet read: status %d\n",
                 status);
    ::_exit(1);
  }
  // Only as much as should come is read, since a terminal's other end never
  // reports an end.
  std::string shown;
  char buffer[4096];
  for (ssize_t got = 1; got > 0 && shown.size() < filled + said.size();) {
    got = ::read(reader, buffer, sizeof buffer);
    if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
  }
  (void)::waitpid(program, &status, 0);
  const bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool all = shown == std::string(filled, 'x') + said;
  if (!ended_well) std::fprintf(stderr, "status %d\n", status);
  if (!all) {
    std::fprintf(stderr, "after %zu bytes of filler: [%s]\n", filled,
                 shown.substr(std::min(shown.size(), filled)).c_str());
  }
  ::_exit(ended_well && all ? 0 : 1);
}

// Keys from the terminal, standard output on another one whose settings
// say `stty -onlcr`: that terminal's output settings are held too, so that
// a line end returns to the first column there, and both terminals get
// their settings back as found, from restore() and from an ending signal.
[[noreturn]] void output_on_another_terminal(bool by_signal) {
  on_a_terminal_of_its_own();
  int screen_master = -1;
  int screen = -1;
  if (::openpty(&screen_master, &screen, nullptr, nullptr, nullptr) != 0) {
    ::_exit(2);
  }
  struct termios found {};
  (void)::tcgetattr(screen, &found);
  found.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  (void)__real_tcsetattr(screen, TCSANOW, &found);
  struct termios keys_found {};
  (void)::tcgetattr(STDIN_FILENO, &keys_found);
  const pid_t program = ::fork();
  if (program == 0) {
    (void)::dup2(screen, STDOUT_FILENO);
    terminal::open();
    struct termios during {};
    (void)::tcgetattr(STDOUT_FILENO, &during);
    if ((during.c_oflag & (OPOST | ONLCR)) != (OPOST | ONLCR)) ::_exit(3);
    if (by_signal) (void)::raise(SIGTERM);
    terminal::restore();
    ::_exit(0);
  }
  int status = 0;
  (void)::waitpid(program, &status, 0);
  struct termios after {};
  (void)::tcgetattr(screen, &after);
  struct termios keys_after {};
  (void)::tcgetattr(STDIN_FILENO, &keys_after);
  const bool ended = by_signal
                         ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                         : WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const auto same = [](const struct termios& one, const struct termios& other) {
    return one.c_iflag == other.c_iflag && one.c_oflag == other.c_oflag &&
           one.c_lflag == other.c_lflag;
  };
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    std::fprintf(stderr, "the output's terminal was not held\n");
  } else if (!ended) {
    std::fprintf(stderr, "status %d\n", status);
  }
  if (!same(after, found)) {
    std::fprintf(stderr, "the output's terminal was not given back\n");
  }
  if (!same(keys_after, keys_found)) {
    std::fprintf(stderr, "the keys' terminal was not given back\n");
  }
  ::_exit(ended && same(after, found) && same(keys_after, keys_found) ? 0 : 1);
}

TEST(TerminalPosix, EveryEndingOrStopSignalHandledNoneInsideAnother) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_and_check_handlers(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, TheHandlersBlockNoSignalTheyDoNotHandle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_and_check_handler_masks(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, BlockedSignalsStayBlockedButForJobControl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(blocked_signals_stay_blocked(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, AStopHandlerLetsNothingElseIn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(nothing_let_in_by_a_stop_handler(), ::testing::ExitedWithCode(0),
              "");
}

TEST(TerminalPosix, AContinueAfterReleaseHoldsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_continue_after_release(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, KeysOfSettingsChangedBeforeTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool signals : {true, false}) {
    SCOPED_TRACE(signals ? "isig" : "-isig");
    EXPECT_EXIT(keys_of_changed_settings(signals), ::testing::ExitedWithCode(0),
                "");
  }
}

TEST(TerminalPosix, AStopKeepsErrnoOffTheControllingTerminal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_keeps_errno_off_the_controlling_terminal(),
              ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, NothingStoppedNothingDrawn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const NothingStopped hosts[] = {
      {"the suspend key", true, [] { terminal::suspend(); }},
      {"SIGTSTP", true, [] { (void)::raise(SIGTSTP); }},
      {"SIGCONT", true, [] { (void)::raise(SIGCONT); }},
      {"SIGTSTP off the controlling terminal", false,
       [] { (void)::raise(SIGTSTP); }},
      {"SIGCONT off the controlling terminal", false,
       [] { (void)::raise(SIGCONT); }},
  };
  for (const NothingStopped& host : hosts) {
    SCOPED_TRACE(host.what);
    EXPECT_EXIT(nothing_stopped_nothing_drawn(host),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST(TerminalPosix, ContinuedRunningThenSuspended) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(continued_running_then_suspended(), ::testing::ExitedWithCode(0),
              "");
}

TEST(TerminalPosix, WaitsForANonBlockingOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool terminal_output : {false, true}) {
    SCOPED_TRACE(terminal_output ? "a terminal" : "a pipe");
    EXPECT_EXIT(waits_for_nonblocking_output(terminal_output),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST(TerminalPosix, OutputOnAnotherTerminal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "restore()");
    EXPECT_EXIT(output_on_another_terminal(by_signal),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST(TerminalPosix, HangUpWithSighupIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hang_up_with_sighup_ignored(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, NoNameForTheEcho) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(no_name_for_the_echo(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, AFailureAfterAClearAddsNoLineEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(failure_after_a_clear(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, StoppedWhileTakingTheTerminalThenContinued) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stopped_while_taking_then_continued(),
              ::testing::ExitedWithCode(0), "");
}

TEST(TerminalPosix, SuspendedWithAContinueBetween) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(suspended_with_a_continue_between(), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
