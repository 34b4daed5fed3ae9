// The record of what the program has written on the screen since it cleared
// it. When the window changes size, terminals treat the rows already drawn
// each in a way of their own (some cut or pad them, some re-wrap them, some
// move rows into their history), so the console clears the screen again and
// writes this record, and then the line being typed, once more: the terminal
// lays the same bytes out at its new size, as if they had been written there
// from the start, and the line editor's layout holds again from the line's
// start. It is pure: text in, text out.
//
// The record also knows the row the cursor is on (the text since the last
// line end), which is the prompt a typed line follows.
#pragma once

#include <cstddef>
#include <string_view>

namespace truly::console {

// What draws the screen again: the terminal's own clear first (when `clear`;
// without it nothing is drawn), then `text` as it was written, then `line`,
// the line being typed, which a console that places characters itself notes
// anew as it writes it.
struct Redraw {
  bool clear = false;
  std::string_view text;
  std::string_view line;
};

class ScreenRecord {
 public:
  // Far more than the whole dialogue with a full line of four-byte
  // characters; only thousands of empty lines fill it.
  static constexpr std::size_t kCapacity = 8192;

  // The screen was cleared: from here on it holds only what is added.
  void clear() {
    size_ = 0;
    row_start_ = 0;
    cleared_ = true;
    cut_ = false;
  }

  // `text` was written on the screen, after all that was added before. When
  // the record is full, its oldest rows go, whole, to make room; what is left
  // still lays out as the bottom of the screen did.
  void add(std::string_view text);

  // How to draw the screen again after a change of the window's size, with
  // `line` being typed after all that was added: everything since the clear
  // and the line, where the program cleared the screen and the record starts
  // at a row's start. Anywhere else the screen holds text that is not the
  // program's (or that it no longer has), and nothing is drawn.
  Redraw after_resize(std::string_view line) const {
    if (!cleared_ || cut_) return {};
    return {true, text(), line};
  }

  // Everything kept of what was written since the clear, or since the start
  // when there was no clear.
  std::string_view text() const { return {bytes_, size_}; }

  // What was written since the last line end (LF or CR): the text on the
  // cursor's row, where a line being typed starts.
  std::string_view row() const {
    return {bytes_ + row_start_, size_ - row_start_};
  }

 private:
  // Makes room for `size` more bytes, dropping whole rows from the front
  // where it can.
  void make_room(std::size_t size);

  char bytes_[kCapacity] = {};
  std::size_t size_ = 0;
  std::size_t row_start_ = 0;  // where row() starts in bytes_
  bool cleared_ = false;       // the program cleared the screen
  bool cut_ = false;           // the record starts in the middle of a row
};

}  // namespace truly::console
