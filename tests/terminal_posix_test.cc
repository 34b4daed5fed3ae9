// The POSIX layer's signal handlers, as open() installs them on a terminal
// of the test's own: no handler may run inside another. A stop signal let
// into the handler of an ending one would stop the program after it gave
// the terminal back, and the continue would take the terminal again just
// before the program ends, leaving it in the program's settings.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "console/terminal.h"

namespace {

namespace terminal = truly::console::terminal;

// In a child of its own, on a new session whose controlling terminal is a
// pseudo-terminal, as a shell starts the program in the foreground: opens
// the layer and checks every handler it installed. Ends with status 0 when
// each handler blocks every signal the layer handles, 1 otherwise.
[[noreturn]] void open_and_check_handlers() {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
      ::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 ||
      ::dup2(slave, STDIN_FILENO) < 0 || ::dup2(slave, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "no terminal to test on\n");
    ::_exit(2);
  }
  terminal::open();
  std::vector<int> handled;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) == 0 &&
        action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
      handled.push_back(signal_number);
    }
  }
  bool blocked = handled.size() > 20;  // the ending signals at least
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

TEST(TerminalPosix, NoHandlerRunsInsideAnother) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_and_check_handlers(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
