// clrscr's bytes come from the terminal's description: they must be exactly
// what clear(1) writes for the same TERM.
#include "console/terminfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

TEST(TerminfoTest, NoTermNoBytes) {
  ::unsetenv("TERM");
  const auto description = truly::console::terminfo::describe(STDOUT_FILENO);
  EXPECT_EQ(description.clear_size, 0U);
  EXPECT_FALSE(description.motions);
}

// The line editor's cursor motions: on every ANSI terminal, never on a dumb
// one or one without a description.
TEST(TerminfoTest, KnowsWhichTerminalsHaveMotions) {
  for (const char* term :
       {"xterm-256color", "tmux-256color", "screen", "linux", "vt100"}) {
    EXPECT_TRUE(describe(term).motions) << term;
  }
  for (const char* term : {"dumb", "no-such-terminal"}) {
    EXPECT_FALSE(describe(term).motions) << term;
  }
}

}  // namespace
