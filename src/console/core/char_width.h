// What the locale says of one character: whether it is printable and how
// many columns it takes on screen. The one question the console's pure core
// asks of the host, answered in char_width_posix.cc or char_width_windows.cc.
#pragma once

namespace truly::console {

// -1 for a character that is not printable (a control character, an
// unassigned one), 0 for a combining mark or other zero-width character,
// 2 for a wide one (most CJK, most emoji), 1 for the rest.
int char_width(char32_t code);

}  // namespace truly::console
