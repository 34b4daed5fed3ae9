#include "console/core/line_editor.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "console/core/char_width.h"

namespace truly::console {

namespace {

// The character's columns on screen, by the locale: 2 for most CJK and
// emoji, 0 for combining marks, 1 for the rest.
std::uint8_t width_of(char32_t code) {
  return static_cast<std::uint8_t>(std::clamp(char_width(code), 0, 2));
}

// `count` times the one byte `byte`.
void append_times(Echo& echo, char byte, int count) {
  for (int i = 0; i < count; ++i) echo.append({&byte, 1});
}

// From column 0 of some row: `up` rows up, then to column `col`.
void up_and_over(Echo& echo, const Motions& motions, int up, int col) {
  for (int i = 0; i < up; ++i) echo.append(motions.up());
  if (col > 0) motions.right(echo, col);
}

}  // namespace

// --- The line: the prompt's characters, then those typed ---

LineEditor::LineEditor(std::string_view prompt, const Motions& motions)
    : motions_(motions) {
  std::mbstate_t state{};
  while (!prompt.empty() && count_ < kMaxPromptChars) {
    wchar_t wide = 0;
    std::size_t size =
        std::mbrtowc(&wide, prompt.data(), prompt.size(), &state);
    if (size == 0 || size > prompt.size()) {
      // Not a character of the locale: take the byte as one column.
      state = {};
      size = 1;
      wide = L'?';
    }
    push(prompt.substr(0, size), width_of(static_cast<char32_t>(wide)));
    prompt.remove_prefix(size);
  }
  prompt_bytes_ = used_;
  prompt_count_ = count_;
}

void LineEditor::push(std::string_view bytes, std::uint8_t width) {
  starts_[count_] = static_cast<std::uint16_t>(used_);
  widths_[count_] = width;
  ++count_;
  std::memcpy(bytes_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool LineEditor::apply(const Key& key, Echo& echo, int width) {
  switch (key.kind) {
    case Key::kText: {
      if (chars() == kMaxChars) return false;  // full: neither kept nor echoed
      const std::uint8_t columns = width_of(key.code);
      // A combining mark joins the character before it; with none in the
      // line it would join the prompt's last one, so it is not taken.
      if (columns == 0 && chars() == 0) return false;
      push(key.text(), columns);
      echo.append(key.text());
      return false;
    }

    case Key::kErase:
      if (chars() > 0) erase(echo, std::max(width, 2));
      return false;

    case Key::kEnter:
      // CR then LF, so the cursor reaches the next row's start whatever the
      // terminal's output settings.
      echo.append("\r\n");
      return true;

    default:
      return false;
  }
}

// --- The layout: where each character stands at a width ---

std::size_t LineEditor::last_base(std::size_t count) const {
  std::size_t base = count - 1;
  while (base > 0 && widths_[base] == 0) --base;
  return base;
}

LineEditor::Position LineEditor::advance(Position at, std::size_t from,
                                         std::size_t to, int width) const {
  for (std::size_t i = from; i < to; ++i) {
    const int columns = widths_[i];
    if (columns == 0) continue;  // shares the cell before it
    if (at.col + columns >
        width) {  // wraps, even a wide one at the last column
      ++at.row;
      at.col = 0;
    }
    at.col += columns;
  }
  return at;
}

LineEditor::Position LineEditor::prompt_end(int width) {
  if (width != prompt_width_) {
    prompt_end_ = advance({}, 0, prompt_count_, width);
    prompt_width_ = width;
  }
  return prompt_end_;
}

// --- Backspace: with the terminal's motions, or without them ---

void LineEditor::erase(Echo& echo, int width) {
  // The last character goes together with the combining marks after it.
  const std::size_t base = std::max(last_base(count_), prompt_count_);
  const int columns = widths_[base];
  // The layout is worked out from the prompt's end to the new end, and from
  // there on over the removed character to the old end.
  const Position new_end =
      advance(prompt_end(width), prompt_count_, base, width);
  const Position old_end = advance(new_end, base, count_, width);
  count_ = base;
  used_ = starts_[base];

  // Where the removed character stands: right after the new end, or at the
  // start of the next row when it did not fit there.
  Position start = new_end;
  if (new_end.col + columns > width) start = {new_end.row + 1, 0};

  if (!motions_.any()) {
    erase_in_place_or_again(echo, width, new_end, old_end);
    return;
  }
  const std::size_t before = echo.bytes().size();
  if (erase_with_motions(echo, width, new_end, start, old_end)) return;
  // The motions did not fit: the line is written again on a fresh row,
  // from where the cursor stood before them.
  echo.truncate(before);
  write_again(echo);
}

bool LineEditor::erase_with_motions(Echo& echo, int width, Position new_end,
                                    Position start, Position old_end) {
  if (old_end.col < width && old_end.row == start.row) {
    for (int i = start.col; i < old_end.col; ++i) echo.append("\b");
  } else {
    // CR also ends a pending wrap, from which BS would go astray.
    echo.append(motions_.cr());
    up_and_over(echo, motions_, old_end.row - start.row, start.col);
  }
  echo.append(motions_.erase());
  if (start.row == new_end.row) return !echo.overflowed();

  // The new end is on the row above, after its last character.
  echo.append(motions_.cr());
  if (new_end.col < width) {
    // A wide character had wrapped, leaving the rest of the row above; a
    // terminal may keep a filler there (rxvt-unicode does, and blanks the
    // character before it when the filler is written over), so it goes.
    up_and_over(echo, motions_, 1, new_end.col);
    echo.append(motions_.erase());
    return !echo.overflowed();
  }
  // The row above is full. The only way to put a terminal back into its
  // wrap-pending state there is to write that row's last character again.
  const std::size_t last = last_base(count_);
  up_and_over(echo, motions_, 1, width - widths_[last]);
  echo.append({bytes_ + starts_[last], used_ - starts_[last]});
  return !echo.overflowed();
}

void LineEditor::erase_in_place_or_again(Echo& echo, int width,
                                         Position new_end, Position old_end) {
  // BS moves only within a row, and after a full row the cursor stands in
  // its last column with a wrap pending or on the next row already (on a
  // terminal without the "newline glitch"): BS cannot tell the two apart.
  // So the character is erased where it stands only when the cursor is
  // after it on its row, and the line's new end is on that row too.
  if (old_end.col < width && new_end.row == old_end.row) {
    const int columns = old_end.col - new_end.col;
    append_times(echo, '\b', columns);
    append_times(echo, ' ', columns);
    append_times(echo, '\b', columns);
    return;
  }
  // Otherwise the prompt and the kept line are written again on a fresh
  // row, which then shows them as they were first written; the rows above
  // keep what they showed.
  write_again(echo);
}

void LineEditor::write_again(Echo& echo) const {
  static_assert(sizeof bytes_ + 2 <= Echo::kCapacity,
                "the echo holds the prompt and the whole line");
  echo.append("\r\n");
  echo.append({bytes_, used_});
}

}  // namespace truly::console
