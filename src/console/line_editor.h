// The line editor: what each key does to the line being typed and to the
// screen. It is pure: keys in, the kept line and the bytes to echo out.
//
// Printable characters are kept and echoed, up to kMaxChars; Backspace removes
// the last one and blanks it; Enter ends the line; every other key is ignored.
//
// Backspace has to be right wherever the line's end stands: after a wrap onto
// a new row, in the last column (where the terminal holds the cursor with a
// wrap pending), after a wide character. BS cannot be trusted for that, as
// most terminals do not move back over a wrap, so the editor keeps the layout
// of the prompt and the line (the width of every character) and moves the
// cursor explicitly. The sequences it writes, all ECMA-48:
//   BS          cursor one column left, within the row
//   CR          cursor to the row's first column (and no wrap pending)
//   CSI n A     CUU: cursor n rows up, same column
//   CSI n C     CUF: cursor n columns right
//   CSI K       EL: erase from the cursor to the end of the row
// After moving back into a row it erases the rest of that row, whatever the
// terminal kept there.
//
// A terminal without them (a dumb one) gets CR, LF, BS and blanks alone,
// and the editor erases only what those reach exactly: a character on the
// cursor's row, before the cursor, whose removal leaves the line's end on
// that row is overwritten in place (BS over its columns, blanks, BS again).
// Any other (one on a row above, one at the end of a full row, where the
// cursor may stand in the last column or on the next row, or one that
// started a row, whose removal puts the line's end on the row above, out of
// reach) is not erased: the editor goes to a fresh row (CR LF) and writes
// the prompt and the kept line again there, so the cursor's rows always show
// the prompt and the line kept, as they were first written. The rows above
// keep what they showed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/echo.h"
#include "console/keys.h"

namespace truly::console {

class LineEditor {
 public:
  static constexpr std::size_t kMaxChars = 512;

  // `prompt` is the text already on the cursor's row(s), from the last line
  // end: the line starts where it ends. It is never changed, only rewritten
  // as it stands where the cursor has to be put back after its last column.
  // `motions` says the terminal understands the cursor motions above.
  explicit LineEditor(std::string_view prompt = {}, bool motions = true);

  // Applies one key, appending to `echo` what the screen needs. `width` is the
  // screen's width now; only Backspace uses it. Returns true when the key
  // was Enter: the line is complete.
  bool apply(const Key& key, Echo& echo, int width = 80);

  // The kept characters, without the line end.
  std::string_view line() const {
    return {bytes_ + prompt_bytes_, used_ - prompt_bytes_};
  }
  std::size_t chars() const { return count_ - prompt_count_; }

 private:
  static constexpr std::size_t kMaxPromptChars = 256;
  static constexpr std::size_t kMaxEntries = kMaxPromptChars + kMaxChars;

  // A place on screen, rows counted from the prompt's first row. A column
  // equal to the width means the row is full and a wrap is pending.
  struct Position {
    int row = 0;
    int col = 0;
  };

  void push(std::string_view bytes, std::uint8_t width);
  void erase(Echo& echo, int width);
  // Erase on a terminal without cursor motions: in place where BS can reach
  // the character, or by writing the prompt and the line again.
  void erase_in_place_or_again(Echo& echo, int width, Position new_end,
                               Position old_end);
  // Where the entries from `from` up to `to` end on screen when the first
  // of them starts at `at`.
  Position advance(Position at, std::size_t from, std::size_t to,
                   int width) const;
  // Where the prompt ends on screen; worked out again only when the width
  // changes, since the prompt itself never does.
  Position prompt_end(int width);
  // The first character of the cell group that ends entry `count` - 1: the
  // last character of width > 0 before it.
  std::size_t last_base(std::size_t count) const;

  bool motions_ = true;
  // The prompt's characters and then the line's, one entry each.
  char bytes_[kMaxPromptChars * 4 + kMaxChars * 4] = {};
  std::uint16_t starts_[kMaxEntries] = {};  // where each entry's bytes start
  std::uint8_t widths_[kMaxEntries] = {};   // columns: 0 joins the one before
  std::size_t used_ = 0;                    // bytes, prompt included
  std::size_t count_ = 0;                   // entries, prompt included
  std::size_t prompt_bytes_ = 0;
  std::size_t prompt_count_ = 0;
  int prompt_width_ = 0;  // the width prompt_end_ is for; 0 before any
  Position prompt_end_;
};

}  // namespace truly::console
