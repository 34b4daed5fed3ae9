// The console the dialogue talks to: clearing, text out through `cout`, the
// maximum in through `cin`, and the final key through getch().
//
// On a terminal the line is edited here (echo, Backspace, Enter, ignored keys);
// through pipes the same lines are read without echo or editing. Output is
// gathered and goes out before every wait for input, so the screen always
// shows everything written before the program waits. When the window
// changes size during a wait, a screen the program cleared is drawn again
// whole, for the terminal to lay out at its new size.
#pragma once

#include <cstdint>
#include <string_view>

namespace truly::console {

// Erases the terminal, scrolled-back text included, and homes the cursor,
// with the bytes that the terminal's own description gives. Writes nothing
// when standard output is not a terminal or the terminal has no such entry.
void clrscr();

// Waits for one key that produces a character and returns it, unechoed.
// Returns -1 at the end of input.
int getch();

class Output {
 public:
  Output& operator<<(std::string_view text);
  // The value in decimal, with a leading '-' when negative.
  Output& operator<<(std::int32_t value);
};

class Input {
 public:
  // Reads an integer as strtol with base 0 does, keeping its low 16 bits.
  // Leaves `value` unchanged when the input holds no number.
  Input& operator>>(std::int16_t& value);
};

extern Output cout;
extern Input cin;

}  // namespace truly::console
