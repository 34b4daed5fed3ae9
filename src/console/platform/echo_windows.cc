// The Windows layer's echo: where each typed character stands, and its
// erasing. The console places characters itself (its cells need not match
// the editor's widths), so the editor's cursor motions are not replayed: the
// echo notes where the console put each typed character, and Backspace
// blanks from there to the cursor and puts the cursor back, which is right
// across wrapped rows and over wide characters. That needs the console to
// wrap at once, which the output mode the program writes with makes it do
// (console_windows.cc).
//
// When the screen is drawn again at a new size, the line is written again
// and every character's place noted anew.
#include <cstddef>

#include "console/core/char_width.h"
#include "console/core/line_editor.h"
#include "console/platform/layer_windows.h"
#include "console/platform/terminal.h"

namespace truly::console::terminal {

namespace windows {

CONSOLE_SCREEN_BUFFER_INFO screen_info(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(handle, &info);
  return info;
}

}  // namespace windows

using namespace windows;  // the layer's own (layer_windows.h)

namespace {

// --- Where the typed characters stand ---
//
// Each character of the line is noted where the console put it, so that
// Backspace can blank it there; when writing one makes the console scroll,
// the places noted move up with the text.

// Where the console put each character of the line being typed.
COORD placed[LineEditor::kMaxChars + 1] = {};
std::size_t placed_count = 0;

// Blanks the last `count` characters of the line and puts the cursor where
// the first of them was.
void erase(std::size_t count) {
  if (count > placed_count) count = placed_count;
  if (count == 0) return;
  placed_count -= count;
  const COORD from = placed[placed_count];
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(echo_out);
  const COORD to = info.dwCursorPosition;
  const long cells =
      static_cast<long>(to.Y - from.Y) * info.dwSize.X + (to.X - from.X);
  if (cells > 0) {
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(echo_out, L' ', static_cast<DWORD>(cells),
                                  from, &done);
    ::FillConsoleOutputAttribute(echo_out, info.wAttributes,
                                 static_cast<DWORD>(cells), from, &done);
  }
  ::SetConsoleCursorPosition(echo_out, from);
}

// The code point of one character's UTF-8 bytes.
char32_t code_of(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t size = lead < 0x80   ? 1
                           : lead < 0xE0 ? 2
                           : lead < 0xF0 ? 3
                                         : 4;
  char32_t code = size == 1 ? lead : lead & (0x7Fu >> size);
  for (std::size_t i = 1; i < size && i < bytes.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
  }
  return code;
}

// How many rows down a character `width` columns wide, written at `column`
// of a row `columns` wide, takes the cursor: one when it fills the row, as
// the console wraps at once; one, or two when it fills the next row too,
// when it is too wide for the rest of the row and goes whole to the next,
// the rest left blank; none for one that takes no cells.
int rows_down(SHORT column, int width, SHORT columns) {
  if (width <= 0) return 0;
  if (column + width <= columns) return column + width == columns ? 1 : 0;
  return column > 0 && width == columns ? 2 : 1;
}

// How many rows the console scrolled the buffer's text up while it wrote
// one character of that width, the cursor at `before` and then at `after`.
// It scrolls when the cursor would go below the buffer's last row, so only
// where the cursor is on that row afterwards: there the rows the character
// should have taken it down, less those it did, were scrolled. That holds
// on a buffer one column wide too, where the cursor's column never changes.
// A console may draw a character a cell narrower or wider than its width
// here (wine gives every UTF-16 unit one cell): a cursor that went on along
// its row wrapped nothing, and one that went back along it wrapped once.
int rows_scrolled(COORD before, COORD after, int width,
                  const CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (after.Y != info.dwSize.Y - 1) return 0;
  if (after.Y == before.Y && after.X > before.X) return 0;
  const int scrolled =
      before.Y + rows_down(before.X, width, info.dwSize.X) - after.Y;
  if (scrolled > 0) return scrolled;
  return after.Y == before.Y && after.X < before.X ? 1 : 0;
}

// Echoes one typed character, noting where it went.
void echo_character(std::string_view bytes) {
  const COORD before = screen_info(echo_out).dwCursorPosition;
  write_or_end(echo_out, true, bytes);
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(echo_out);
  const int scrolled = rows_scrolled(before, info.dwCursorPosition,
                                     char_width(code_of(bytes)), info);
  for (std::size_t i = 0; i < placed_count; ++i) {
    placed[i].Y = static_cast<SHORT>(placed[i].Y - scrolled);
  }
  placed[placed_count] = {before.X, static_cast<SHORT>(before.Y - scrolled)};
  if (placed_count < LineEditor::kMaxChars) ++placed_count;
}

}  // namespace

// --- The layer's functions, as terminal.h has them ---

int columns() {
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(echo_out);
  return info.dwSize.X > 0 ? info.dwSize.X : 80;
}

// None: the console places characters itself.
const Motions& motions() {
  static const Motions none;
  return none;
}

void write_echo(std::string_view bytes, std::size_t erased) {
  if (echo_out == INVALID_HANDLE_VALUE) return;
  if (erased > 0) {
    erase(erased);
  } else if (bytes == "\r\n") {
    write_or_end(echo_out, true, bytes);
    placed_count = 0;  // a new line begins
  } else {
    echo_character(bytes);
  }
}

void write_line(std::string_view line) {
  // Each character is noted where the console puts it, as when typed: a
  // character and the combining marks after it are separate keys.
  placed_count = 0;
  while (!line.empty()) {
    std::size_t size = 1;
    while (size < line.size() &&
           (static_cast<unsigned char>(line[size]) & 0xC0) == 0x80) {
      ++size;
    }
    echo_character(line.substr(0, size));
    line.remove_prefix(size);
  }
}

}  // namespace truly::console::terminal
