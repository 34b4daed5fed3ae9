// The screen drawn again after a resize: what keeping the record costs the
// dialogue, and what one redraw costs, written to a real pseudo-terminal as
// the program writes it (the clear, the record, the line: three writes) and
// read back from its other side as a terminal emulator reads it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "console/core/screen_record.h"

namespace {

using truly::console::Redraw;
using truly::console::ScreenRecord;

// The clear that clear(1) writes for xterm and tmux.
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

// The longest line: 512 characters of four bytes each.
std::string longest_line() {
  std::string line;
  for (int i = 0; i < 512; ++i) line += "\xf0\x9f\x98\x80";
  return line;
}

// The whole dialogue as the program writes it, up to the final wait.
void record_dialogue(ScreenRecord& record, std::string_view line) {
  record.clear();
  record.add("The random number will be between one and a number.\n");
  record.add("What do you want the max number to be?  ");
  record.add(line);
  record.add("\r\n");
  record.add("\nThe (truly) random number generated between 1 and ");
  record.add("0");
  record.add(" was ");
  record.add("0");
  record.add(".");
  record.add("\n\nHit enter to quit.  ");
}

void BM_RecordDialogue(benchmark::State& state) {
  const std::string line = longest_line();
  ScreenRecord record;
  for (auto _ : state) {
    record_dialogue(record, line);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_RecordDialogue);

// A pseudo-terminal whose far side is drained after every redraw.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios settings{};
    if (slave >= 0 && ::tcgetattr(slave, &settings) == 0) {
      // The output settings the program holds.
      settings.c_oflag |= OPOST | ONLCR;
      ::tcsetattr(slave, TCSANOW, &settings);
    }
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool write(std::string_view bytes) const {
    return ::write(slave, bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads what came through, at least `size` bytes.
  bool drain(std::size_t size) const {
    char buffer[8192];
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
};

// The bytes that reach the terminal for `text`: each line feed goes out as
// CR LF.
std::size_t sent(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) size += c == '\n' ? 1 : 0;
  return size;
}

// One redraw while the line is typed: "100", or the longest line there is.
void BM_Redraw(benchmark::State& state) {
  const std::string line =
      state.range(0) != 0 ? longest_line() : std::string("100");
  ScreenRecord record;
  record.clear();
  record.add("The random number will be between one and a number.\n");
  record.add("What do you want the max number to be?  ");
  const Pty pty;
  if (pty.slave < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const Redraw redraw = record.after_resize(line);
  const std::size_t bytes =
      sent(kClear) + sent(redraw.text) + sent(redraw.line);
  for (auto _ : state) {
    const Redraw again = record.after_resize(line);
    if (!pty.write(kClear) || !pty.write(again.text) ||
        !pty.write(again.line) || !pty.drain(bytes)) {
      state.SkipWithError("the pseudo-terminal failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["writes"] = 3;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Redraw)->Arg(0)->Arg(1)->ArgName("longest_line");

// At the final wait, after the longest line: the largest redraw of the
// dialogue, the record alone.
void BM_RedrawAtTheFinalWait(benchmark::State& state) {
  ScreenRecord record;
  record_dialogue(record, longest_line());
  const Pty pty;
  if (pty.slave < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const std::size_t bytes = sent(kClear) + sent(record.text());
  for (auto _ : state) {
    const Redraw again = record.after_resize("");
    if (!pty.write(kClear) || !pty.write(again.text) || !pty.drain(bytes)) {
      state.SkipWithError("the pseudo-terminal failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["writes"] = 2;
}
BENCHMARK(BM_RedrawAtTheFinalWait);

}  // namespace
