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
// cursor explicitly, with the motions the terminal's description gives
// (Motions, in motions.h). After moving back into a row it erases the rest
// of that row, whatever the terminal kept there.
//
// Every sequence the program writes to a terminal, and where it comes from:
//   the clear      clear(1)'s bytes for $TERM: the description's `clear`,
//                  then its `E3` or CSI 3 J (terminfo.h says when)
//   cr             the description's `cr`: to the row's first column, and no
//                  wrap pending (ECMA-48's CR on nearly every terminal)
//   up             `cuu1`, or else `cuu` with 1: one row up, same column
//                  (ECMA-48's CSI A; tmux's and GNU screen's reverse index,
//                  ESC M; HP's ESC A)
//   right n        `cuf1`, or else `cuf` with 1, for one column; `cuf` with
//                  n for more, where it writes n in plain decimal, or else
//                  the one-column motion n times (CSI C, CSI n C; HP's ESC C,
//                  ESC &a+nC)
//   erase          `el`: from the cursor to the end of the row (CSI K; HP's
//                  ESC K)
//   cr erase       the same two, to draw the cursor's row again after a
//                  continue (screen.cc)
// each with the padding the description asks for at the terminal's speed,
// through the terminfo library (terminfo.cc), read once at the start, and
// written as given. The editor also writes, as themselves:
//   BS             one column left within the row, over what it just echoed
//   CR LF          the line's end at Enter, and the fresh row the line is
//                  written again on; the POSIX layer holds the terminal's
//                  output settings so that LF is a plain line feed after CR
//                  (posix_settings.cc)
//   blanks and the typed characters, in the locale's character set.
// The Windows console layer writes its own: CSI H, CSI 2 J and CSI 3 J for
// the clear where virtual terminal processing is on (output_windows.cc).
//
// A terminal whose description lacks any of cr, up, right or erase (a dumb
// one, or a type without a description) gets CR, LF, BS and blanks alone,
// and the editor erases only what those reach exactly: a character on the
// cursor's row, before the cursor, whose removal leaves the line's end on
// that row is overwritten in place (BS over its columns, blanks, BS again).
// Any other (one on a row above, one at the end of a full row, where the
// cursor may stand in the last column or on the next row, or one that
// started a row, whose removal puts the line's end on the row above, out of
// reach) is not erased: the editor goes to a fresh row (CR LF) and writes
// the prompt and the kept line again there, so the cursor's rows always show
// the prompt and the line kept, as they were first written. The rows above
// keep what they showed. So does a terminal with motions where one erasure's
// motions would not fit in the echo (`cuf1` repeated across a very wide row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/core/echo.h"
#include "console/core/keys.h"
#include "console/core/motions.h"

namespace truly::console {

class LineEditor {
 public:
  static constexpr std::size_t kMaxChars = 512;

  // `prompt` is the text already on the cursor's row(s), from the last line
  // end: the line starts where it ends. It is never changed, only rewritten
  // as it stands where the cursor has to be put back after its last column.
  // `motions` are the terminal's; without them (the default), the editor
  // blanks in place or writes the line again, as on a dumb terminal.
  explicit LineEditor(std::string_view prompt = {},
                      const Motions& motions = {});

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
  // Erase with the terminal's motions, the removed character standing at
  // `start`. False when they did not all fit in the echo.
  bool erase_with_motions(Echo& echo, int width, Position new_end,
                          Position start, Position old_end);
  // Erase on a terminal without cursor motions: in place where BS can reach
  // the character, or by writing the prompt and the line again.
  void erase_in_place_or_again(Echo& echo, int width, Position new_end,
                               Position old_end);
  // The prompt and the kept line written again on a fresh row.
  void write_again(Echo& echo) const;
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

  Motions motions_;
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
