// The screen the dialogue is written on: the text gathered and written out
// before every wait, the record of what is on the screen, and drawing it
// again, with the line being typed, when the console says it needs it
// (after a continue, or a change of the window's size).
#pragma once

#include <cstddef>
#include <string_view>

#include "console/core/screen_record.h"

namespace truly::console {

class Screen {
 public:
  // `terminal` says whether the text goes to a terminal, where it is drawn.
  void open(bool terminal) { terminal_ = terminal; }

  // Gathers text, written out by flush().
  void write(std::string_view text);
  void flush();

  // Erases the terminal, scrolled-back text included, and homes the cursor,
  // as clear(1) does; nothing when the text does not go to a terminal.
  void clear();

  // The text on the cursor's row that a typed line follows, when the text
  // goes to the terminal the keys come from; empty when it does not.
  std::string_view prompt() const {
    return terminal_ ? record_.row() : std::string_view{};
  }

  // Shows the line editor's echo for one key, where the keys come from;
  // `erased` is how many characters the key took off the line's end.
  static void echo(std::string_view bytes, std::size_t erased);

  // The line `line` was ended with Enter, whose echo began a new row.
  void line_ended(std::string_view line);

  // True when the cursor is not at the start of a row.
  bool within_row() const { return terminal_ && !record_.row().empty(); }

  // After a continue: the cursor's row drawn again, with `typed`, the line
  // being typed (empty when none is).
  void draw_row_again(std::string_view typed) const;

  // After a change of the window's size: the whole screen drawn again, with
  // `typed`, where the program cleared it.
  void draw_again(std::string_view typed);

 private:
  ScreenRecord record_;
  bool terminal_ = false;
  char out_[4096] = {};
  std::size_t out_size_ = 0;
};

}  // namespace truly::console
