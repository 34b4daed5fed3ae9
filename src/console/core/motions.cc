/*
 * Packs the terminal's motion strings end to end into one buffer, all or none, and appends them to
 * an echo; LineEditor falls back to BS and blanks when any() is false.
 */
#include "console/core/motions.h"

namespace truly::console {

namespace {

void append_number(Echo& echo, int value) {
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and written backwards.
  char digits[12];
  int size = 0;
  do {
    digits[size++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (size > 0) echo.append({&digits[--size], 1});
}

}  // namespace

Motions::Motions(std::string_view cr, std::string_view up,
                 std::string_view right, std::string_view right_before,
                 std::string_view right_after, std::string_view erase) {
  if (cr.empty() || up.empty() || right.empty() || erase.empty()) return;
  // This order must match the piece indices, as ends_ alone tells the pieces apart.
  const std::string_view pieces[kPieces] = {up,          right, right_before,
                                            right_after, cr,    erase};
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  if (size > kCapacity) return;
  std::size_t end = 0;
  for (int i = 0; i < kPieces; ++i) {
    pieces[i].copy(bytes_ + end, pieces[i].size());
    end += pieces[i].size();
    ends_[i] = static_cast<std::uint16_t>(end);
  }
  any_ = true;
}

void Motions::right(Echo& echo, int columns) const {
  const std::string_view before = piece(kRightBefore);
  const std::string_view after = piece(kRightAfter);
  // Without a counted form, 3 columns repeat the single motion three times; with ESC [ and C they
  // become ESC [ 3 C.
  if (columns == 1 || (before.empty() && after.empty())) {
    for (int i = 0; i < columns; ++i) echo.append(piece(kRight));
    return;
  }
  echo.append(before);
  append_number(echo, columns);
  echo.append(after);
}

}  // namespace truly::console
