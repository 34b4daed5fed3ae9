// clrscr's bytes come from the terminal's description: they must be exactly
// what clear(1) writes for the same TERM.
#include "console/terminfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::string clear_command_output(const std::string& term) {
  const std::string command = "TERM=" + term + " clear 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, got);
    }
    ::pclose(pipe);
  }
  return out;
}

truly::console::terminfo::Description describe(const char* term) {
  ::setenv("TERM", term, 1);
  return truly::console::terminfo::describe(STDOUT_FILENO);
}

std::string clear_sequence_for(const char* term) {
  const auto description = describe(term);
  return {description.clear, description.clear_size};
}

TEST(TerminfoTest, ClearsAsClearDoes) {
  // With and without E3, with and without padding, with a clear that is not
  // ECMA-48's CSI 2 J, and with no entry at all.
  for (const char* term : {"xterm-256color", "tmux-256color", "screen", "linux",
                           "vt100", "dumb", "no-such-terminal"}) {
    SCOPED_TRACE(term);
    EXPECT_EQ(clear_sequence_for(term), clear_command_output(term));
  }
  EXPECT_EQ(clear_sequence_for("xterm-256color"), "\x1b[H\x1b[2J\x1b[3J");
  EXPECT_EQ(clear_sequence_for("screen"), "\x1b[H\x1b[J");
  EXPECT_EQ(clear_sequence_for("dumb"), "");
}

// Descriptions whose clear is ECMA-48's CSI 2 J but that give no E3: the
// scrolled-back lines are erased too, with CSI 3 J in the same form of CSI.
TEST(TerminfoTest, ErasesTheScrollbackAfterAnEcma48Clear) {
  struct Case {
    const char* term;
    const char* erase;
  };
  const Case cases[] = {{"xterm-kitty", "\x1b[3J"},
                        {"rxvt-unicode-256color", "\x1b[3J"},
                        {"konsole", "\x1b[3J"},
                        {"xterm-8bit", "\2333J"}};  // 8-bit CSI, octal
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(clear_sequence_for(c.term),
              clear_command_output(c.term) + c.erase);
  }
  EXPECT_EQ(clear_sequence_for("xterm-kitty"), "\x1b[H\x1b[2J\x1b[3J");
}

// A pseudo-terminal with the given speed and number of rows (0: unknown),
// raw so that its bytes come through untouched.
class Pty {
 public:
  Pty(speed_t speed, unsigned short rows) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    struct termios settings {};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::cfsetospeed(&settings, speed);
    ::cfsetispeed(&settings, speed);
    ::tcsetattr(slave_, TCSANOW, &settings);
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = rows > 0 ? 80 : 0;
    ::ioctl(slave_, TIOCSWINSZ, &size);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_; }

  // What clear(1) writes on this terminal for `term`.
  std::string clear_output(const std::string& term) const {
    const std::string command =
        "TERM=" + term + " clear >" + ::ttyname(slave_) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "clear failed";
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master_, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Standard input (fd 0) made `fd` for as long as it lives, then put back
// as it was, closed if it was closed.
class StandardInputAs {
 public:
  explicit StandardInputAs(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
  ~StandardInputAs() {
    if (saved_ < 0) {
      ::close(0);
      return;
    }
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  StandardInputAs(const StandardInputAs&) = delete;
  StandardInputAs& operator=(const StandardInputAs&) = delete;

 private:
  int saved_;
};

// On a terminal, clear's padding is the terminal's: proportional padding
// (apple-80's $<10*/>) counts the rows of the window, or else the
// description's own; at the terminal's speed, it is made of as many pad
// bytes as clear(1) writes. Padding too long for the buffer leaves no bytes
// at all, never some of them.
TEST(TerminfoTest, PadsAsClearDoesOnATerminal) {
  struct Case {
    const char* term;
    speed_t speed;
    unsigned short rows;
    bool on_input;          // the terminal described as standard input, fd 0
    std::size_t pad_bytes;  // what clear(1) writes after the clear itself
  };
  // Pad bytes: milliseconds * baud / 9000, as ncurses counts them.
  const Case cases[] = {{"apple-80", B1200, 7, false, 9},   // 70 ms
                        {"apple-80", B1200, 0, false, 32},  // 24 rows: 240 ms
                        {"apple-80", B1200, 7, true, 9},
                        {"apple-80", B600, 382, false, 254}};  // all it holds
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ", rows " + std::to_string(c.rows) +
                 (c.on_input ? ", on standard input" : ""));
    Pty pty(c.speed, c.rows);
    ASSERT_GE(pty.slave(), 0);
    ::setenv("TERM", c.term, 1);
    std::optional<StandardInputAs> input;
    if (c.on_input) input.emplace(pty.slave());
    ASSERT_TRUE(!c.on_input || ::isatty(0) == 1);
    const auto description =
        truly::console::terminfo::describe(c.on_input ? 0 : pty.slave());
    input.reset();
    const std::string expected = pty.clear_output(c.term);
    std::string padded = "\f";
    padded.append(c.pad_bytes, '\0');
    EXPECT_EQ(expected, padded);
    EXPECT_EQ(std::string(description.clear, description.clear_size), expected);
  }
  // One byte more than the buffer holds, and many more.
  for (const Case& c : {Case{"apple-80", B600, 383, false, 255},
                        Case{"apple-80", B38400, 24, false, 1024}}) {
    SCOPED_TRACE(std::to_string(c.pad_bytes) + " pad bytes");
    Pty pty(c.speed, c.rows);
    ::setenv("TERM", c.term, 1);
    EXPECT_EQ(pty.clear_output(c.term).size(), c.pad_bytes + 1);
    EXPECT_EQ(truly::console::terminfo::describe(pty.slave()).clear_size, 0U);
  }
}

// Each description read is let go again: a caller may describe as often as
// it likes. A hardcopy terminal (tty33) is refused, but ncurses has read
// its description all the same.
TEST(TerminfoTest, KeepsNothingOfADescription) {
  for (const char* term : {"xterm-256color", "tty33"}) {
    SCOPED_TRACE(term);
    ::setenv("TERM", term, 1);
    (void)truly::console::terminfo::describe(STDOUT_FILENO);
    const std::size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < 50; ++i) {
      (void)truly::console::terminfo::describe(STDOUT_FILENO);
    }
    // ncurses itself keeps a little (about 120 bytes a call here); an
    // unfreed description is kilobytes.
    EXPECT_LT(::mallinfo2().uordblks - before, 50U * 512U);
  }
}

TEST(TerminfoTest, NoTermNoBytes) {
  ::unsetenv("TERM");
  const auto description = truly::console::terminfo::describe(STDOUT_FILENO);
  EXPECT_EQ(description.clear_size, 0U);
  EXPECT_FALSE(description.motions.any());
}

// The line editor's cursor motions: on every ANSI terminal, never on a dumb
// one or one without a description.
TEST(TerminfoTest, KnowsWhichTerminalsHaveMotions) {
  for (const char* term :
       {"xterm-256color", "tmux-256color", "screen", "linux", "vt100"}) {
    EXPECT_TRUE(describe(term).motions.any()) << term;
  }
  for (const char* term : {"dumb", "no-such-terminal"}) {
    EXPECT_FALSE(describe(term).motions.any()) << term;
  }
}

}  // namespace
