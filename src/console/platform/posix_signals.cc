// The POSIX layer's signals and job control: the handlers that give the
// terminal back before a signal ends or stops the program and hold it again
// on a continue, the note of a resize for the reading loop, and the
// interrupt, suspend and hang-up the console asks for. Holding the terminal
// and giving it back are posix_settings.cc's.
//
// When standard output is a terminal, SIGWINCH (the window changed size)
// ends a blocking read, which reports a resize (posix_io.cc), so that the
// console draws its screen again at the new size before it reads on.
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/platform/posix_layer.h"
#include "console/platform/terminal.h"

namespace truly::console::terminal {

using namespace posix;

namespace posix {

volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;

}  // namespace posix

namespace {

volatile sig_atomic_t stopped = 0;  // a stop's default action was raised
bool stop_ignored = false;          // SIGTSTP was ignored at start
bool interrupt_ignored = false;     // SIGINT was ignored at start
bool hang_up_ignored = false;       // SIGHUP was ignored at start

// --- The signals handled ---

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

// --- The handlers ---

// Gives the terminal back, then takes the default action of `signal_number`
// with the handler out of the way: an ending signal ends the process, so that
// the parent sees how it ended; a stop signal stops it, and this returns once
// it is continued, or at once where the kernel discards the stop.
// Async-signal-safe.
void raise_default(int signal_number) {
  give_back();
  set_handler(signal_number, SIG_DFL);
  unblock(signal_number);
  (void)::raise(signal_number);
}

[[noreturn]] void die_by(int signal_number) {
  raise_default(signal_number);
  ::_exit(128 + signal_number);  // only if the signal could not end us
}

void on_ending_signal(int signal_number) { die_by(signal_number); }

// The terminal is given back while the program is stopped. The stop itself is
// the signal's default action, raised again with the handler out of the way, so
// it cannot come back here or spin.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  // Marked before the stop, so that the continue after it knows the program
  // was stopped, and that whatever ran meanwhile moved the cursor.
  stopped = 1;
  raise_default(signal_number);
  set_handler(signal_number, on_stop_signal);
  // Stopped, the continue's handler runs next and holds the terminal again.
  // Otherwise the kernel discarded the stop, as it does in an orphaned
  // process group (a tmux pane's own command, or under script, ssh -t or
  // setsid), and no continue follows: nothing ran and nothing moved, so the
  // terminal is held again here, with nothing drawn.
  if (!continue_pending()) {
    stopped = 0;
    hold_again(false);
  }
  errno = saved_errno;
}

// Only a continue after a stop of the program's own draws the row again. One
// that finds the program running (kill -CONT), or follows a SIGSTOP, which
// no handler sees (tmux continues its pane's command after one), leaves the
// screen as it is; it holds the terminal again, whose settings may have
// changed meanwhile.
void on_continue(int /*signal_number*/) {
  const int saved_errno = errno;
  const bool was_stopped = stopped != 0;
  stopped = 0;
  hold_again(was_stopped);
  errno = saved_errno;
}

void on_resize(int /*signal_number*/) { resized = 1; }

}  // namespace

// --- Installing them ---

void posix::handle_resizes() { set_handler(SIGWINCH, on_resize); }

void posix::install_handlers() {
  // A signal ignored by whoever started the program stays ignored, as with
  // nohup, or a job started in the background without job control. SIGTTIN
  // and SIGTTOU are the exception: ignored (as a job-control shell script
  // leaves them), they would let the program change the terminal's settings
  // from the background, under whatever owns it; it stops instead. Blocked,
  // they would do the same, a read from the background would fail as if the
  // terminal had gone, and a blocked SIGCONT would leave the terminal given
  // back after a continue: the three are let through. A blocked SIGTSTP counts
  // as ignored, since the terminal's own suspend key would not stop the program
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

// --- What the console asks for ---

void suspend() {
  // The terminal's own suspend key stops the whole foreground process group
  // (a shell script running the program stops with it). Without job control
  // nothing could continue the program, so the key is ignored.
  if (!keep_holding || stop_ignored || !foreground()) return;
  // The terminal is given back first: the shell sees the job stopped as soon
  // as the rest of the group is, maybe before this process's handler has
  // run. No handler may hold the terminal again in between; the stop comes
  // when the signals are let through again.
  const sigset_t handled = handled_signals();
  sigset_t before;
  (void)::sigprocmask(SIG_BLOCK, &handled, &before);
  give_back();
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
    give_back();
    ::_exit(128 + SIGHUP);
  }
  die_by(SIGHUP);
}

}  // namespace truly::console::terminal
