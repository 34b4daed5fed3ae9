// A terminal's cursor motions for the line editor, as the bytes its
// description gives for each (line_editor.h lists them and where each is
// used). Pure: made from the description's strings, by the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/core/echo.h"

namespace truly::console {

// A terminal's cursor motions, as the bytes to write for each. Made once from
// the terminal's description; none (the default) for a terminal without
// them, whose lines are edited with CR, LF, BS and blanks alone.
class Motions {
 public:
  // Room for all the sequences together, padding included.
  static constexpr std::size_t kCapacity = 512;

  Motions() = default;
  // `cr`, `up` (one row), `right` (one column) and `erase` as the terminal
  // is to get them. `right_before` and `right_after` are what stands before
  // and after the count, in decimal, in the sequence that moves the cursor
  // any number of columns right; both empty where the terminal has no such
  // sequence, and `right` is repeated instead. Where any of the four is
  // empty, or all do not fit in kCapacity, the motions are none.
  Motions(std::string_view cr, std::string_view up, std::string_view right,
          std::string_view right_before, std::string_view right_after,
          std::string_view erase);

  // The terminal has every motion the editor uses.
  bool any() const { return any_; }

  std::string_view cr() const { return piece(kCr); }
  std::string_view up() const { return piece(kUp); }
  std::string_view erase() const { return piece(kErase); }
  // Appends what moves the cursor `columns` (> 0) right within its row.
  void right(Echo& echo, int columns) const;
  // Takes the cursor to its row's first column and erases the row: `cr`
  // then `erase`, or a plain CR where there are no motions.
  std::string_view row_start() const {
    if (!any_) return "\r";
    return {bytes_ + start(kCr), ends_[kErase] - start(kCr)};
  }

 private:
  // The pieces, one after another in bytes_; cr and erase last, so that
  // row_start() is the two together.
  enum Piece { kUp, kRight, kRightBefore, kRightAfter, kCr, kErase, kPieces };

  std::size_t start(Piece piece) const {
    return piece == 0 ? 0 : ends_[piece - 1];
  }
  std::string_view piece(Piece piece) const {
    return {bytes_ + start(piece), ends_[piece] - start(piece)};
  }

  char bytes_[kCapacity] = {};
  std::uint16_t ends_[kPieces] = {};
  bool any_ = false;
};

}  // namespace truly::console
