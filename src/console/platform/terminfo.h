// The terminal's own description, from the terminfo database: the one place
// that knows which capabilities the program asks of a terminal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "console/core/motions.h"

namespace truly::console::terminfo {

// Bytes held as runs of one byte repeated, so that padding of any length
// (hundreds of pad bytes on a fast line, and LINES scales it) is one run.
class Runs {
 public:
  // Far more than any description's clear and E3 take (22 at most in
  // ncurses' database, padding included).
  static constexpr std::size_t kMaxRuns = 256;

  void add(char byte) {
    ++size_;
    if (runs_ > 0 && bytes_[runs_ - 1] == byte) {
      ++counts_[runs_ - 1];
    } else if (runs_ < kMaxRuns) {
      bytes_[runs_] = byte;
      counts_[runs_++] = 1;
    } else {
      cut_ = true;
    }
  }
  // All the bytes were held.
  bool whole() const { return !cut_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Hands every byte, in order, to `write` as std::string_views of at most
  // kPiece bytes, laid out in a buffer on the stack.
  template <typename Write>
  void write(Write write) const {
    char piece[kPiece];
    std::size_t used = 0;
    for (std::size_t run = 0; run < runs_; ++run) {
      for (std::size_t left = counts_[run]; left > 0;) {
        const std::size_t take = std::min(left, kPiece - used);
        std::memset(piece + used, bytes_[run], take);
        used += take;
        left -= take;
        if (used == kPiece) {
          write(std::string_view(piece, used));
          used = 0;
        }
      }
    }
    if (used > 0) write(std::string_view(piece, used));
  }

 private:
  static constexpr std::size_t kPiece = 4096;

  char bytes_[kMaxRuns] = {};
  std::size_t counts_[kMaxRuns] = {};
  std::size_t runs_ = 0;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// What the program uses of a terminal's description.
struct Description {
  // The bytes that clear the screen: those clear(1) writes for this TERM,
  // the `clear` capability and then `E3` (which erases the scrolled-back
  // lines) where the description has it. Where it has no `E3` but its
  // `clear` erases with ECMA-48's CSI 2 J, CSI 3 J follows: some terminals
  // that erase their scrolled-back lines on it have descriptions without
  // `E3` (kitty's own, xterm-kitty), and those that lack it ignore the
  // parameter. A `clear` of another kind (vt100's, GNU screen's CSI J) is
  // kept to alone, and so is any of GNU screen's own types (screen.*), which
  // would keep the blank screen CSI 3 J erases in its history. Padded as
  // clear(1) pads, however long that is. None for a terminal type without a
  // description or `clear`.
  Runs clear;
  // The cursor motions that the line editor uses, in the description's own
  // forms and padded as it asks at the terminal's speed: `cr`; `cuu1`, or
  // `cuu` with 1; `cuf1`, or `cuf` with 1, and `cuf` with any count where
  // it writes the count in plain decimal; `el`. None where it lacks one of
  // them (a dumb terminal) or there is no description.
  Motions motions;
};

// Reads the description for $TERM; `fd` is the terminal it is for.
Description describe(int fd);

}  // namespace truly::console::terminfo
