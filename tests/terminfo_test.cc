// clrscr's bytes come from the terminal's description: they must be exactly
// what clear(1) writes for the same TERM.
#include "console/platform/terminfo.h"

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
#include <string_view>

#include "console/core/echo.h"
#include "console/core/keys.h"
#include "console/core/line_editor.h"
#include "screen_model.h"

namespace {

using truly::console::Echo;
using truly::console::Motions;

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

// All the bytes the runs hold, as written out in their pieces.
std::string text_of(const truly::console::terminfo::Runs& runs) {
  std::string text;
  runs.write([&](std::string_view piece) { text += piece; });
  return text;
}

std::string clear_sequence_for(const char* term) {
  return text_of(describe(term).clear);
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
// scrolled-back lines are erased too, with CSI 3 J in the same form of CSI,
// but for GNU screen's types, which would take it for one more erase of the
// whole screen to keep in their history (and GNU screen's plain one, whose
// clear is CSI J).
TEST(TerminfoTest, ErasesTheScrollbackAfterAnEcma48Clear) {
  struct Case {
    const char* term;
    const char* erase;
  };
  const Case cases[] = {{"xterm-kitty", "\x1b[3J"},
                        {"rxvt-unicode-256color", "\x1b[3J"},
                        {"konsole", "\x1b[3J"},
                        {"xterm-8bit", "\2333J"},  // 8-bit CSI, octal
                        {"screen.xterm-256color", ""},
                        {"screen-bce.konsole", ""},
                        {"screen2", ""},
                        {"screen", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(clear_sequence_for(c.term),
              clear_command_output(c.term) + c.erase);
  }
  EXPECT_EQ(clear_sequence_for("xterm-kitty"), "\x1b[H\x1b[2J\x1b[3J");
  EXPECT_EQ(clear_sequence_for("screen.xterm-256color"), "\x1b[H\x1b[2J");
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
    return output(term, "clear");
  }

  // What `command` writes on this terminal with TERM set to `term`; empty
  // where it fails, as tput does for a capability the description lacks.
  std::string output(const std::string& term,
                     const std::string& command) const {
    const std::string line = "TERM=" + term + " " + command + " >" +
                             ::ttyname(slave_) + " 2>/dev/null";
    const int status = std::system(line.c_str());
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master_, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return status == 0 ? out : "";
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
// (apple-80's $<10*/>, c100's $<2*>) counts the rows of the window, or LINES
// where it is set, or else the description's own; at the terminal's speed,
// it is made of as many pad bytes as clear(1) writes, however many that is.
TEST(TerminfoTest, PadsAsClearDoesOnATerminal) {
  struct Case {
    const char* term;
    speed_t speed;
    unsigned short rows;
    bool on_input;      // the terminal described as standard input, fd 0
    const char* lines;  // LINES, or nullptr for none
    std::size_t size;   // what clear(1) writes, padding included
  };
  // Pad bytes: milliseconds * baud / 9000, as ncurses counts them.
  const Case cases[] = {
      {"apple-80", B1200, 7, false, nullptr, 1 + 9},   // 70 ms
      {"apple-80", B1200, 0, false, nullptr, 1 + 32},  // 24 rows: 240 ms
      {"apple-80", B1200, 7, true, nullptr, 1 + 9},
      {"apple-80", B600, 382, false, nullptr, 1 + 254},
      {"apple-80", B600, 383, false, nullptr, 1 + 255},
      {"apple-80", B38400, 7, false, "14", 1 + 597},  // 140 ms
      {"apple-80", B38400, 24, false, nullptr, 1 + 1024},
      {"apple-80", B38400, 7, false, "100", 1 + 4266},    // written in pieces
      {"hp2382a", B115200, 24, false, nullptr, 9 + 512},  // $<40>
      {"c100", B115200, 24, false, nullptr, 4 + 614},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ", rows " + std::to_string(c.rows) +
                 (c.on_input ? ", on standard input" : "") +
                 (c.lines != nullptr ? std::string(", LINES ") + c.lines : ""));
    Pty pty(c.speed, c.rows);
    ASSERT_GE(pty.slave(), 0);
    ::setenv("TERM", c.term, 1);
    if (c.lines != nullptr) ::setenv("LINES", c.lines, 1);
    std::optional<StandardInputAs> input;
    if (c.on_input) input.emplace(pty.slave());
    ASSERT_TRUE(!c.on_input || ::isatty(0) == 1);
    const auto description =
        truly::console::terminfo::describe(c.on_input ? 0 : pty.slave());
    input.reset();
    const std::string expected = pty.clear_output(c.term);
    ::unsetenv("LINES");
    EXPECT_EQ(expected.size(), c.size);
    EXPECT_EQ(text_of(description.clear), expected);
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
  EXPECT_TRUE(description.clear.empty());
  EXPECT_FALSE(description.motions.any());
}

// The motions as one text, each apart: cr, up, one column right, 19
// columns right, erase; empty where there are none.
std::string motions_text(const Motions& motions) {
  if (!motions.any()) return "";
  Echo one;
  motions.right(one, 1);
  Echo nineteen;
  motions.right(nineteen, 19);
  return std::string(motions.cr()) + "|" + std::string(motions.up()) + "|" +
         std::string(one.bytes()) + "|" + std::string(nineteen.bytes()) + "|" +
         std::string(motions.erase());
}

// The same from tput(1) on `pty`: cuu1, or else cuu with 1; cuf1, or else
// cuf with 1; cuf with 19, or else cuf1 19 times.
std::string tput_motions(const Pty& pty, const std::string& term) {
  const auto tput = [&](const std::string& capability) {
    return pty.output(term, "tput -T " + term + " " + capability);
  };
  std::string up = tput("cuu1");
  if (up.empty()) up = tput("cuu 1");
  std::string right = tput("cuf1");
  if (right.empty()) right = tput("cuf 1");
  std::string nineteen = tput("cuf 19");
  if (nineteen.empty()) {
    for (int i = 0; i < 19; ++i) nineteen += right;
  }
  const std::string cr = tput("cr");
  const std::string erase = tput("el");
  if (cr.empty() || up.empty() || right.empty() || erase.empty()) return "";
  return cr + "|" + up + "|" + right + "|" + nineteen + "|" + erase;
}

// A description of the test's own, compiled with tic(1) into a folder that
// TERMINFO names while the object lives.
class OwnDescription {
 public:
  explicit OwnDescription(const std::string& source) {
    char folder[] = "/tmp/terminfo_test.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    const std::string file = folder_ + "/source";
    if (FILE* out = std::fopen(file.c_str(), "w")) {
      std::fputs(source.c_str(), out);
      std::fclose(out);
    }
    const std::string command = "tic -o " + folder_ + " " + file;
    compiled_ = std::system(command.c_str()) == 0;
    ::setenv("TERMINFO", folder_.c_str(), 1);
  }
  ~OwnDescription() {
    ::unsetenv("TERMINFO");
    if (!folder_.empty()) {
      (void)std::system(("rm -rf " + folder_).c_str());
    }
  }
  OwnDescription(const OwnDescription&) = delete;
  OwnDescription& operator=(const OwnDescription&) = delete;

  bool compiled() const { return compiled_; }

 private:
  std::string folder_;
  bool compiled_ = false;
};

// The line editor's cursor motions are the description's own, as tput(1)
// writes them on the same terminal, and padded as clear(1) pads (tput pads
// none but the clear): ECMA-48's on the ANSI terminals, with reverse index
// up where the description says so (tmux, GNU screen), HP's on HP's, one step
// at a time where the description has no counted motion (vt52, pcansi) or
// one whose count is not plain decimal, and none where it lacks one (adm3a
// has no el), for a dumb terminal or one without a description.
TEST(TerminfoTest, TakesTheMotionsFromTheDescription) {
  using namespace std::string_literals;
  const OwnDescription own(
      "truly-counted-from-one|counted motions that add one to the count,\n"
      "\tcuf=\\E[%i%p1%dC, cuu=\\E[%i%p1%dA, cuf1@, cuu1@,\n"
      "\tuse=xterm-256color,\n");
  ASSERT_TRUE(own.compiled());
  const std::string ecma48 = motions_text(truly::testing::ecma48_motions());
  const std::string hp = motions_text(truly::testing::hp_motions());
  std::string counted_from_one = "\r|\x1b[2A|\x1b[2C|";
  for (int i = 0; i < 19; ++i) counted_from_one += "\x1b[2C";
  counted_from_one += "|\x1b[K";
  struct Case {
    const char* term;
    speed_t speed;
    bool as_tput;         // the same as tput's, but for the padding
    std::string motions;  // and these, unless empty where as_tput
  };
  const Case cases[] = {
      {"xterm-256color", B38400, true, ecma48},
      {"linux", B38400, true, ecma48},
      {"tmux-256color", B38400, true, "\r|\x1bM|\x1b[C|\x1b[19C|\x1b[K"},
      {"screen", B38400, true, {}},
      // $<2> and $<3>: milliseconds * baud / 9000 pad bytes.
      {"vt100", B9600, true, "\r|\x1b[A\0\0|\x1b[C\0\0|\x1b[19C|\x1b[K\0\0\0"s},
      {"hp2382a", B38400, true, hp},
      {"hp150", B38400, true, hp},
      {"vt52", B38400, true, {}},  // one step at a time
      {"pcansi", B38400, true, {}},
      // tput's cuf 19 is one step too many here: only the test knows.
      {"truly-counted-from-one", B38400, false, counted_from_one},
      {"adm3a", B38400, false, ""},
      {"dumb", B38400, false, ""},
      {"no-such-terminal", B38400, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    Pty pty(c.speed, 24);
    ASSERT_GE(pty.slave(), 0);
    ::setenv("TERM", c.term, 1);
    const std::string motions =
        motions_text(truly::console::terminfo::describe(pty.slave()).motions);
    if (c.as_tput) {
      EXPECT_NE(motions, "");
      std::string unpadded = motions;
      std::erase(unpadded, '\0');
      EXPECT_EQ(unpadded, tput_motions(pty, c.term));
    }
    if (!c.as_tput || !c.motions.empty()) {
      EXPECT_EQ(motions, c.motions);
    }
  }
}

// hp2382a's description on the line editor: across a wrap and back, every
// byte is what its capabilities give (tput's), and an HP screen, which
// takes nothing of ECMA-48's, shows the prompt and the line exactly.
TEST(TerminfoTest, EditsAcrossAWrapWithAnHpDescription) {
  using truly::testing::ScreenModel;
  Pty pty(B38400, 24);
  ASSERT_GE(pty.slave(), 0);
  ::setenv("TERM", "hp2382a", 1);
  const auto description = truly::console::terminfo::describe(pty.slave());
  const auto tput = [&](const std::string& capability) {
    return pty.output("hp2382a", "tput -T hp2382a " + capability);
  };
  // 41 columns: the prompt takes 40, so "1" fills the row and "2" wraps.
  constexpr int kWidth = 41;
  struct Step {
    const char* key;
    std::string echo;
    std::string_view line;
  };
  const Step steps[] = {
      {"1", "1", "1"},
      {"2", "2", "12"},
      // Back over the wrap: blanked, then onto the full row above, whose
      // last character is written again for the wrap to be pending.
      {"\x7f",
       "\b" + tput("el") + tput("cr") + tput("cuu1") + tput("cuf 40") + "1",
       "1"},
      // From the pending wrap: to the character's column and erased.
      {"\x7f", tput("cr") + tput("cuf 40") + tput("el"), ""},
      {"3", "3", "3"},
  };
  ScreenModel screen(kWidth, truly::testing::rows_for(kWidth),
                     ScreenModel::Dialect::kHp);
  screen.write(truly::testing::kHead);
  screen.write(truly::testing::kPrompt);
  truly::console::KeyDecoder decoder{truly::console::KeyBindings{}};
  truly::console::LineEditor editor(truly::testing::kPrompt,
                                    description.motions);
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(std::string(step.key)));
    Echo echo;
    editor.apply(decoder.feed(static_cast<unsigned char>(step.key[0])), echo,
                 kWidth);
    EXPECT_EQ(echo.bytes(), step.echo);
    EXPECT_EQ(editor.line(), step.line);
    screen.write(echo.bytes());
    const ScreenModel expected = truly::testing::written(kWidth, step.line);
    ASSERT_TRUE(screen.faults().empty()) << screen.faults().front();
    EXPECT_EQ(screen.rows(), expected.rows());
    EXPECT_EQ(screen.cursor_row(), expected.cursor_row());
    EXPECT_EQ(screen.cursor_col(), expected.cursor_col());
    EXPECT_EQ(screen.wrap_pending(), expected.wrap_pending());
  }
}

}  // namespace
