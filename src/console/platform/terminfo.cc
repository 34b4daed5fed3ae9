#include "console/platform/terminfo.h"

#include <curses.h>
#include <term.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace truly::console::terminfo {

namespace {

// tputs() hands its output one byte at a time to a plain function, so the
// destination has to live here.
char* sink = nullptr;
std::size_t sink_size = 0;
std::size_t sink_capacity = 0;

int put_byte(int byte) {
  if (sink_size < sink_capacity) sink[sink_size++] = static_cast<char>(byte);
  return byte;
}

// The same for the clear, whose padding may be of any length.
Runs* runs_sink = nullptr;

int put_run_byte(int byte) {
  runs_sink->add(static_cast<char>(byte));
  return byte;
}

// A string capability, or nullptr where the description lacks it.
const char* capability(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr() marks a name that is no string capability with (char*)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// One motion's bytes as the terminal is to get them, padding included; empty
// where the description lacks the motion or its bytes do not fit (nothing
// that moves the cursor one step is that long).
class Padded {
 public:
  // `sequence` (nullptr where there is none) through tputs(), which expands
  // the padding it asks for at the terminal's speed, for one line affected.
  explicit Padded(const char* sequence) {
    if (sequence == nullptr) return;
    sink = bytes_;
    sink_size = 0;
    sink_capacity = sizeof bytes_;
    tputs(sequence, 1, put_byte);
    // Cut short, the bytes would not be the motion: then none at all.
    size_ = sink_size < sink_capacity ? sink_size : 0;
    sink = nullptr;
  }
  std::string_view bytes() const { return {bytes_, size_}; }

 private:
  char bytes_[Motions::kCapacity] = {};
  std::size_t size_ = 0;
};

// `sequence` with the count `count`, or nullptr where there is no sequence.
const char* with_count(const char* sequence, int count) {
  return sequence == nullptr ? nullptr : tiparm(sequence, count);
}

// What `cuf` with kProbe writes, probe.bytes(), split around the count:
// where every count gives the same bytes around it, in plain decimal, those
// before it and those after it. Both empty where a count is written
// otherwise (with %i, the count plus one), or there is no `cuf`: then the
// one-column motion is repeated instead.
constexpr int kProbe = 12345;
constexpr std::string_view kProbeDigits = "12345";

void split_around_count(const char* cuf, const Padded& probe,
                        std::string_view& before, std::string_view& after) {
  const std::string_view text = probe.bytes();
  const std::size_t at = text.find(kProbeDigits);
  if (at == std::string_view::npos) return;
  // Cut without substr() past the start, whose bounds check would throw
  // from the C++ runtime (libstdc++), which the program does not need.
  const std::string_view head = text.substr(0, at);
  std::string_view tail = text;
  tail.remove_prefix(at + kProbeDigits.size());
  // Counts of every length a row's width can have (it is at most 65535).
  for (const int count : {1, 2, 9, 10, 99, 100, 999, 1000, 9999, 65535}) {
    char digits[8];
    char* const end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    const std::string_view number(digits,
                                  static_cast<std::size_t>(end - digits));
    const Padded moved(with_count(cuf, count));
    const std::string_view bytes = moved.bytes();
    if (bytes.size() != head.size() + number.size() + tail.size() ||
        !bytes.starts_with(head) ||
        std::string_view(bytes.data() + head.size(), number.size()) != number ||
        !bytes.ends_with(tail)) {
      return;
    }
  }
  before = head;
  after = tail;
}

// The line editor's motions from the description made current.
Motions read_motions() {
  const char* const cuu1 = capability("cuu1");
  const char* const cuf1 = capability("cuf1");
  const char* const cuf = capability("cuf");
  const Padded cr(capability("cr"));
  const Padded up(cuu1 != nullptr ? cuu1 : with_count(capability("cuu"), 1));
  const Padded right(cuf1 != nullptr ? cuf1 : with_count(cuf, 1));
  const Padded probe(with_count(cuf, kProbe));
  std::string_view before;
  std::string_view after;
  split_around_count(cuf, probe, before, after);
  const Padded erase(capability("el"));
  return {cr.bytes(), up.bytes(), right.bytes(), before, after, erase.bytes()};
}

// GNU screen's own types (screen, screen.xterm-256color, screen-bce.konsole,
// screen2...), by the description's name. GNU screen takes CSI 3 J for one
// more erase of the whole screen, whose blank rows it keeps in its history
// as it keeps what any erase of the whole screen took, and it has no way of
// erasing that history from inside.
bool gnu_screen() {
  const std::string_view names = ttytype;
  const std::string_view name = names.substr(0, names.find('|'));
  constexpr std::string_view kScreen = "screen";
  if (!name.starts_with(kScreen)) return false;
  if (name.size() == kScreen.size()) return true;
  const char next = name[kScreen.size()];
  return next == '.' || next == '-' || (next >= '0' && next <= '9');
}

// The control sequence introducer that `clear` erases the whole display
// with (ED 2, CSI 2 J), as 7-bit ESC [ or as 8-bit CSI; empty where it
// erases otherwise.
std::string_view erase_display_csi(const char* clear) {
  if (std::strstr(clear, "\x1b[2J") != nullptr) return "\x1b[";
  // 8-bit CSI in octal, which, unlike a hex escape, ends after three digits.
  if (std::strstr(clear, "\2332J") != nullptr) return "\233";
  return {};
}

}  // namespace

Description describe(int fd) {
  Description description;
  int status = 0;
  TERMINAL* const before = cur_term;
  if (setupterm(nullptr, fd, &status) != OK || status != 1) {
    // A hardcopy terminal is refused after its description was read and
    // made current: that one is let go too.
    if (cur_term != before) del_curterm(cur_term);
    return description;
  }

  runs_sink = &description.clear;
  // tputs() expands any padding the description asks for, scaled by the
  // number of lines affected, exactly as clear(1) does.
  const int rows = tigetnum("lines");
  const int affected = rows > 0 ? rows : 1;
  if (const char* clear = capability("clear")) {
    tputs(clear, affected, put_run_byte);
    if (const char* scrollback = capability("E3")) {
      tputs(scrollback, affected, put_run_byte);
    } else {
      const std::string_view csi = erase_display_csi(clear);
      if (!csi.empty() && !gnu_screen()) {
        for (const char byte : csi) description.clear.add(byte);
        description.clear.add('3');
        description.clear.add('J');
      }
    }
  }
  runs_sink = nullptr;  // the runs are the caller's from here on
  // Cut short, the bytes would not be clear(1)'s: then none at all.
  if (!description.clear.whole()) description.clear = Runs();
  description.motions = read_motions();
  del_curterm(cur_term);
  return description;
}

}  // namespace truly::console::terminfo
