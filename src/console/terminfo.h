// The terminal's own description, from the terminfo database.
#pragma once

#include <cstddef>

namespace truly::console::terminfo {

// Stores in `out` the bytes that clear(1) writes for this TERM: the `clear`
// capability, then `E3` (which erases the scrolled-back lines) where the
// description has it. Returns how many bytes were stored; none for a
// terminal type without a description or without `clear`.
std::size_t clear_sequence(int fd, char* out, std::size_t capacity);

// True when this TERM's description has the cursor motions that the line
// editor uses (cursor up, cursor right, erase to end of line); false for a
// dumb terminal or one without a description.
bool has_motions(int fd);

}  // namespace truly::console::terminfo
