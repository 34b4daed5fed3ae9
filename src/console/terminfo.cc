#include "console/terminfo.h"

#include <curses.h>
#include <term.h>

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

// A string capability, or nullptr where the description lacks it.
const char* capability(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr() marks a name that is no string capability with (char*)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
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

  sink = description.clear;
  sink_size = 0;
  sink_capacity = sizeof description.clear;
  // tputs() expands any padding the description asks for, scaled by the
  // number of lines affected, exactly as clear(1) does.
  const int rows = tigetnum("lines");
  const int affected = rows > 0 ? rows : 1;
  if (const char* clear = capability("clear")) {
    tputs(clear, affected, put_byte);
    if (const char* scrollback = capability("E3")) {
      tputs(scrollback, affected, put_byte);
    } else {
      const std::string_view csi = erase_display_csi(clear);
      if (!csi.empty()) {
        for (const char byte : csi) put_byte(static_cast<unsigned char>(byte));
        put_byte('3');
        put_byte('J');
      }
    }
  }
  // Cut short, the bytes would not be clear(1)'s: then none at all.
  description.clear_size = sink_size < sink_capacity ? sink_size : 0;
  sink = nullptr;  // the buffer is the caller's from here on
  if (capability("cuu") != nullptr && capability("cuf") != nullptr &&
      capability("el") != nullptr) {
    description.motions =
        Motions("\r", "\x1b[A", "\x1b[C", "\x1b[", "C", "\x1b[K");
  }
  del_curterm(cur_term);
  return description;
}

}  // namespace truly::console::terminfo
