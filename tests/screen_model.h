// A strict model of a VT100-style terminal screen, for checking what the line
// editor writes. Strict where real terminals are lenient, so that no fault
// hides behind an emulator's kindness:
//   - BS in the first column goes nowhere (no reverse wrap, xterm's default);
//   - writing the last column leaves the cursor there with a wrap pending, and
//     only the next printable character wraps; CR, BS and motions cancel it;
//   - a wide character that does not fit in the row wraps whole, and leaves
//     a filler in the cell it skipped; a character written over the filler
//     blanks the cell before it too (rxvt-unicode takes the filler for the
//     second half of a wide character there), where CSI K erases the filler
//     alone;
//   - a combining mark joins the cell before the cursor;
//   - the only controls understood are CR, LF, BS, CSI n A / C / D / K, and
//     for clearing CSI H (to the top left, or CSI r ; c H) and CSI J (0 and
//     2, and 3, which erases scrolled-back rows: the model keeps none);
//     anything else is recorded as a fault;
//   - or, as an HP terminal (hp2382a, hp150), ESC A, ESC C, ESC K and ESC J
//     in their place, and cursor addressing by ESC & a: fields of an
//     optional sign, digits and a letter (c column, r or y row; a sign
//     moves from where the cursor is), lower case when another field
//     follows; then ESC [ is a fault like any other;
//   - resize() takes a new size as a terminal that does not re-wrap does
//     (xterm, GNU screen, the Linux console): rows cut or padded, the cursor
//     kept in bounds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/line_editor.h"

namespace truly::testing {

// Each cell holds its text (a character and the combining marks joined to
// it) in place, or in one shared store when marks make it too long, and a
// blank cell is all zero bits, so that blanking, copying and comparing
// screens are plain memory operations and nothing is allocated per cell.
// Only the rows the cursor has been on can hold anything but blanks, so
// those operations touch only them. The fuzzer replays thousands of screens a
// second through one model.
class ScreenModel {
 public:
  // The terminals the model can be: the controls each understands.
  enum class Dialect { kEcma48, kHp };

  ScreenModel(int width, int height, Dialect dialect = Dialect::kEcma48)
      : dialect_(dialect) {
    reset(width, height);
  }

  // Blank and `width` by `height`, the cursor home, nothing pending or
  // recorded: as if newly made, but keeping the storage for reuse.
  void reset(int width, int height) {
    const auto size = static_cast<std::size_t>(width * height);
    if (cells_.size() < size) cells_.resize(size);  // blank, as is the rest
    if (used_cells() > 0) {
      std::memset(cells_.data(), 0, used_cells() * sizeof(Cell));
    }
    long_.clear();
    long_first_ = 0;
    long_last_ = -1;
    width_ = width;
    height_ = height;
    rows_used_ = 1;
    row_ = 0;
    col_ = 0;
    pending_ = false;
    escape_ = false;
    in_csi_ = false;
    in_hp_ = HpState::kNone;
    param_.clear();
    utf8_size_ = 0;
    utf8_needed_ = 0;
    code_ = 0;
    faults_.clear();
  }

  // Becomes a copy of `other`, copying only the rows it has used.
  void assign(const ScreenModel& other) {
    dialect_ = other.dialect_;
    reset(other.width_, other.height_);
    if (other.used_cells() > 0) {
      std::memcpy(cells_.data(), other.cells_.data(),
                  other.used_cells() * sizeof(Cell));
    }
    long_ = other.long_;
    long_first_ = other.long_first_;
    long_last_ = other.long_last_;
    rows_used_ = other.rows_used_;
    row_ = other.row_;
    col_ = other.col_;
    pending_ = other.pending_;
    escape_ = other.escape_;
    in_csi_ = other.in_csi_;
    in_hp_ = other.in_hp_;
    param_ = other.param_;
    utf8_ = other.utf8_;
    utf8_size_ = other.utf8_size_;
    utf8_needed_ = other.utf8_needed_;
    code_ = other.code_;
    faults_ = other.faults_;
  }

  // The window changed size. Each row keeps its cells up to the new width
  // and is padded with blanks beyond the old one, and a wide character cut
  // in half goes whole; when the new height leaves the cursor's row below
  // the screen, rows go off the top until it is the last, as xterm does. The
  // cursor keeps its place within the new bounds, and a pending wrap stays
  // pending (xterm wraps the next character written).
  void resize(int width, int height) {
    const int shift = std::max(row_ - (height - 1), 0);
    const int rows = std::min(rows_used_ - shift, height);
    // The rows kept are laid out anew in spare_, which is all blank; the
    // cells they leave are blanked, and the two swap, so that nothing is
    // allocated once both are large enough.
    const auto size = static_cast<std::size_t>(width * height);
    if (spare_.size() < size) spare_.resize(size);
    const auto kept = static_cast<std::size_t>(std::min(width, width_));
    for (int r = 0; r < rows; ++r) {
      Cell* to = &spare_[static_cast<std::size_t>(r * width)];
      std::memcpy(to, &cell(r + shift, 0), kept * sizeof(Cell));
      if (width < width_ && cell(r + shift, width).size == 0 &&
          cell(r + shift, width).data == kHalf) {
        to[width - 1] = {};
      }
    }
    if (used_cells() > 0) {
      std::memset(cells_.data(), 0, used_cells() * sizeof(Cell));
    }
    cells_.swap(spare_);
    width_ = width;
    height_ = height;
    row_ -= shift;
    col_ = std::min(col_, width - 1);
    rows_used_ = std::max(rows, row_ + 1);
    long_first_ = std::max(long_first_ - shift, 0);
    long_last_ = std::min(long_last_ - shift, height - 1);
    if (long_last_ < 0) {
      long_first_ = 0;
      long_last_ = -1;
    }
  }

  int width() const { return width_; }
  int height() const { return height_; }

  // Replays bytes written to the terminal.
  void write(std::string_view bytes) {
    for (const char c : bytes) put(static_cast<unsigned char>(c));
  }

  // The row's text, blanks at its end removed; a wide character's second
  // cell adds nothing.
  std::string row(int r) const {
    std::string text;
    for (int c = 0; c < width_; ++c) text += text_of(cell(r, c));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> all;
    for (int r = 0; r < height_; ++r) all.push_back(row(r));
    return all;
  }

  // rows() == other.rows(), without building them: rows no cursor has been
  // on are blank on both, and the rest are the same when their cells hold
  // the same texts. Rows whose cells differ are compared as text, as cells
  // that differ can still make the same row (trailing blanks, say).
  bool same_rows(const ScreenModel& other) const {
    if (height_ != other.height_) return false;
    const int used = std::max(rows_used_, other.rows_used_);
    // Cells that hold their texts in place have the same text exactly when
    // they have the same bits, so screens without long texts compare whole.
    if (width_ == other.width_ && !has_long() && !other.has_long() &&
        std::memcmp(cells_.data(), other.cells_.data(),
                    static_cast<std::size_t>(used * width_) * sizeof(Cell)) ==
            0) {
      return true;
    }
    for (int r = 0; r < used; ++r) {
      if (same_bits(r, other) || same_cells(r, other)) continue;
      if (row(r) != other.row(r)) return false;
    }
    return true;
  }

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool wrap_pending() const { return pending_; }
  // Every byte the model did not understand, as a description.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  // A cell: `size` bytes of text, held in `data` itself (zero after them)
  // when there are at most kInline, else in long_ from offset `data`. Size 0
  // marks the cells without a character of their own: a blank (data 0),
  // whose text is one space, the second half of a wide character (data
  // kHalf), whose text is empty, and a filler (data kFiller), which shows as
  // a blank. A text only grows until its cell is written
  // anew, so once in long_ it stays there.
  struct Cell {
    std::uint32_t size;
    std::uint32_t data;
  };
  static constexpr std::size_t kInline = sizeof(std::uint32_t);
  static constexpr std::uint32_t kHalf = 1;
  static constexpr std::uint32_t kFiller = 2;
  static_assert(sizeof(Cell) == 2 * sizeof(std::uint32_t),
                "cells are compared bitwise, so they have no padding");

  // The cells of the rows the cursor has been on; all others are blank.
  std::size_t used_cells() const {
    return std::min(cells_.size(), static_cast<std::size_t>(rows_used_) *
                                       static_cast<std::size_t>(width_));
  }

  std::string_view text_of(const Cell& cell) const {
    if (cell.size == 0) return cell.data == kHalf ? "" : " ";
    if (cell.size <= kInline) {
      return {reinterpret_cast<const char*>(&cell.data), cell.size};
    }
    return {long_.data() + cell.data, cell.size};
  }
  const Cell& cell(int r, int c) const {
    return cells_[static_cast<std::size_t>(r * width_ + c)];
  }
  Cell& cell(int r, int c) {
    return cells_[static_cast<std::size_t>(r * width_ + c)];
  }

  // Rows long_first_ .. long_last_ may hold long texts; the others do not.
  bool has_long() const { return long_first_ <= long_last_; }
  bool may_hold_long(int r) const {
    return long_first_ <= r && r <= long_last_;
  }

  // Row `r` has the same bits here as in `other`, and no long text (whose
  // bits are only where it is stored): the same text.
  bool same_bits(int r, const ScreenModel& other) const {
    return width_ == other.width_ && !may_hold_long(r) &&
           !other.may_hold_long(r) &&
           std::memcmp(&cell(r, 0), &other.cell(r, 0),
                       static_cast<std::size_t>(width_) * sizeof(Cell)) == 0;
  }

  bool same_cells(int r, const ScreenModel& other) const {
    if (width_ != other.width_) return false;
    for (int c = 0; c < width_; ++c) {
      const Cell& mine = cell(r, c);
      const Cell& theirs = other.cell(r, c);
      const bool alike = mine.size == theirs.size && mine.data == theirs.data;
      if (alike && mine.size <= kInline) continue;  // held in place, so equal
      if (text_of(mine) != other.text_of(theirs)) return false;
    }
    return true;
  }

  // A cell holding `first` and then `second`, which fit in it.
  static Cell in_place(std::string_view first, std::string_view second = {}) {
    Cell cell = {static_cast<std::uint32_t>(first.size() + second.size()), 0};
    char* to = reinterpret_cast<char*>(&cell.data);
    std::memcpy(to, first.data(), first.size());
    if (!second.empty())
      std::memcpy(to + first.size(), second.data(), second.size());
    return cell;
  }

  // Adds `bytes` to the end of the text of `cell`, one in the cursor's row.
  // A text that outgrows the cell goes to the end of long_; one already in
  // long_ is moved to its end first unless it is the last there.
  void join(Cell& cell, std::string_view bytes) {
    const std::string_view text = text_of(cell);
    const std::size_t size = text.size() + bytes.size();
    if (size <= kInline) {
      cell = in_place(text, bytes);
      return;
    }
    if (cell.size <= kInline || cell.data + cell.size != long_.size()) {
      const auto at = static_cast<std::uint32_t>(long_.size());
      long_.append(text);
      cell.data = at;
    }
    long_ += bytes;
    cell.size = static_cast<std::uint32_t>(size);
    long_first_ = has_long() ? std::min(long_first_, row_) : row_;
    long_last_ = std::max(long_last_, row_);
  }

  void fault(const std::string& what) { faults_.push_back(what); }

  // Writes cell `c` of the cursor's row, where a character or a filler
  // goes. Written over, a filler takes the cell before it along.
  void overwrite(int c, Cell with) {
    Cell& target = cell(row_, c);
    if (target.size == 0 && target.data == kFiller && c > 0) {
      cell(row_, c - 1) = {};
    }
    target = with;
  }

  void line_feed() {
    if (row_ + 1 < height_) {
      ++row_;
      rows_used_ = std::max(rows_used_, row_ + 1);
      return;
    }
    // Scrolls: every row moves up one and the last comes in blank.
    if (has_long()) long_first_ = std::max(long_first_ - 1, 0);
    const auto end = cells_.begin() + width_ * height_;
    std::copy(cells_.begin() + width_, end, cells_.begin());
    std::fill(end - width_, end, Cell{});
  }

  void put(unsigned char byte) {
    if (in_csi_) return csi(byte);
    if (in_hp_ != HpState::kNone) return hp_address(byte);
    if (utf8_needed_ > 0) {
      if ((byte & 0xC0) != 0x80) {
        fault("broken UTF-8");
        utf8_needed_ = 0;
      } else {
        utf8_[utf8_size_++] = static_cast<char>(byte);
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--utf8_needed_ == 0) print({utf8_.data(), utf8_size_}, code_);
        return;
      }
    }
    if (escape_) {
      escape_ = false;
      if (dialect_ == Dialect::kHp) return hp_escape(byte);
      if (byte == '[') {
        in_csi_ = true;
        param_.clear();
        return;
      }
      fault("ESC " + std::to_string(byte));
      return;
    }
    switch (byte) {
      case '\r':
        col_ = 0;
        pending_ = false;
        return;
      case '\n':
        line_feed();
        pending_ = false;
        return;
      case '\b':
        if (pending_) {
          pending_ = false;
        }
        if (col_ > 0) --col_;
        return;
      case 0x1B:
        escape_ = true;
        return;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      fault("control " + std::to_string(byte));
      return;
    }
    if (byte < 0x80) {
      const char ascii = static_cast<char>(byte);
      print({&ascii, 1}, byte);
      return;
    }
    utf8_[0] = static_cast<char>(byte);
    utf8_size_ = 1;
    if (byte >= 0xF0) {
      utf8_needed_ = 3;
      code_ = byte & 0x07;
    } else if (byte >= 0xE0) {
      utf8_needed_ = 2;
      code_ = byte & 0x0F;
    } else if (byte >= 0xC0) {
      utf8_needed_ = 1;
      code_ = byte & 0x1F;
    } else {
      fault("stray UTF-8 continuation");
    }
  }

  void print(std::string_view bytes, char32_t code) {
    const int width = std::clamp(::wcwidth(static_cast<wchar_t>(code)), -1, 2);
    if (width < 0) {
      fault("unprintable character " + std::to_string(code));
      return;
    }
    if (width == 0) {  // joins the cell before the cursor
      const int c = pending_ ? col_ : std::max(col_ - 1, 0);
      Cell* target = &cell(row_, c);
      if (text_of(*target).empty() && c > 0) target = &cell(row_, c - 1);
      join(*target, bytes);
      return;
    }
    if (pending_ || col_ + width > width_) {
      // What a wide character leaves at the row's end is filled.
      if (!pending_) {
        for (int c = col_; c < width_; ++c) overwrite(c, {0, kFiller});
      }
      col_ = 0;
      pending_ = false;
      line_feed();
    }
    overwrite(col_, in_place(bytes));
    if (width == 2) cell(row_, col_ + 1) = {0, kHalf};
    col_ += width;
    if (col_ == width_) {
      col_ = width_ - 1;
      pending_ = true;
    }
  }

  // Blanks the cells from row `r`, column `c` on to the end of the rows used:
  // they follow one another in cells_, so one memset does.
  void blank_from(int r, int c) {
    const auto at = static_cast<std::size_t>(r * width_ + c);
    if (at < used_cells()) {
      std::memset(&cells_[at], 0, (used_cells() - at) * sizeof(Cell));
    }
  }

  void csi(unsigned char byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';') {
      param_ += static_cast<char>(byte);
      return;
    }
    in_csi_ = false;
    const int n = param_.empty() ? 1 : std::stoi(param_);
    pending_ = false;
    switch (byte) {
      case 'H': {
        const std::size_t semicolon = param_.find(';');
        const int r = param_.empty() || semicolon == 0 ? 1 : n;
        const int c =
            semicolon == std::string::npos || semicolon + 1 == param_.size()
                ? 1
                : std::stoi(param_.substr(semicolon + 1));
        row_ = std::clamp(r - 1, 0, height_ - 1);
        col_ = std::clamp(c - 1, 0, width_ - 1);
        rows_used_ = std::max(rows_used_, row_ + 1);
        return;
      }
      case 'J': {
        const int what = param_.empty() ? 0 : n;
        if (what == 0) {
          blank_from(row_, col_);
        } else if (what == 2) {
          blank_from(0, 0);
          long_first_ = 0;
          long_last_ = -1;
        } else if (what != 3) {
          fault("CSI " + param_ + "J");
        }
        return;
      }
      case 'A':
        row_ = std::max(row_ - n, 0);
        return;
      case 'C':
        col_ = std::min(col_ + n, width_ - 1);
        return;
      case 'D':
        col_ = std::max(col_ - n, 0);
        return;
      case 'K':
        erase_to_row_end();
        return;
      default:
        fault("CSI " + param_ + std::string(1, static_cast<char>(byte)));
    }
  }

  void erase_to_row_end() {
    // A wide character cut in half loses its first cell too.
    if (col_ > 0 && text_of(cell(row_, col_)).empty()) {
      cell(row_, col_ - 1) = {};
    }
    for (int c = col_; c < width_; ++c) cell(row_, c) = {};
  }

  // An HP terminal's ESC and the byte after it.
  void hp_escape(unsigned char byte) {
    pending_ = false;
    switch (byte) {
      case 'A':
        row_ = std::max(row_ - 1, 0);
        return;
      case 'C':
        col_ = std::min(col_ + 1, width_ - 1);
        return;
      case 'K':
        erase_to_row_end();
        return;
      case 'J':
        blank_from(row_, col_);
        return;
      case 'H':
        row_ = 0;
        col_ = 0;
        return;
      case '&':
        in_hp_ = HpState::kAmpersand;
        return;
      default:
        fault("ESC " + std::to_string(byte));
    }
  }

  // ESC & a and its fields, a byte at a time.
  void hp_address(unsigned char byte) {
    if (in_hp_ == HpState::kAmpersand) {
      in_hp_ = HpState::kFields;
      param_.clear();
      if (byte != 'a') {
        in_hp_ = HpState::kNone;
        fault("ESC & " + std::to_string(byte));
      }
      return;
    }
    if ((byte >= '0' && byte <= '9') || byte == '+' || byte == '-') {
      param_ += static_cast<char>(byte);
      return;
    }
    const bool last = byte >= 'A' && byte <= 'Z';
    if (last) in_hp_ = HpState::kNone;
    const bool relative =
        !param_.empty() && (param_[0] == '+' || param_[0] == '-');
    const int n = param_.empty() || param_ == "+" || param_ == "-"
                      ? 0
                      : std::stoi(param_);
    param_.clear();
    switch (byte | 0x20) {  // the letter in lower case
      case 'c':
        col_ = std::clamp(relative ? col_ + n : n, 0, width_ - 1);
        break;
      case 'r':
      case 'y':
        row_ = std::clamp(relative ? row_ + n : n, 0, height_ - 1);
        rows_used_ = std::max(rows_used_, row_ + 1);
        break;
      default:
        in_hp_ = HpState::kNone;
        fault("ESC & a field " + std::to_string(byte));
        return;
    }
    pending_ = false;
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
  // All blank, for resize() to lay the rows out in.
  std::vector<Cell> spare_;
  std::string long_;  // the texts too long for their cells
  int long_first_ = 0;
  int long_last_ = -1;
  int rows_used_ = 0;  // the rows the cursor has been on: 0 .. rows_used_ - 1
  int row_ = 0;
  int col_ = 0;
  bool pending_ = false;
  // Where an HP terminal's ESC & a stands: not in one, after ESC &, or in
  // its fields.
  enum class HpState : std::uint8_t { kNone, kAmpersand, kFields };

  Dialect dialect_;
  bool escape_ = false;
  bool in_csi_ = false;
  HpState in_hp_ = HpState::kNone;
  std::string param_;
  std::array<char, 4> utf8_ = {};
  std::size_t utf8_size_ = 0;
  int utf8_needed_ = 0;
  char32_t code_ = 0;
  std::vector<std::string> faults_;
};

// The dialogue's first row and its prompt, which the editor's output is
// replayed after.
inline constexpr std::string_view kHead =
    "The random number will be between one and a number.\r\n";
inline constexpr std::string_view kPrompt =
    "What do you want the max number to be?  ";

// Enough rows that nothing scrolls, even for a full line of wide characters.
inline int rows_for(int width) {
  return 4 + static_cast<int>(kHead.size() + kPrompt.size() + 2 * 512) / width;
}

// Makes `screen` what it would be had the prompt and `line` simply been
// written on a screen `width` wide.
inline void write_from_start(ScreenModel& screen, int width,
                             std::string_view line) {
  screen.reset(width, rows_for(width));
  screen.write(kHead);
  screen.write(kPrompt);
  screen.write(line);
}

// The motions the descriptions of ECMA-48 terminals give (xterm's, tmux's,
// the Linux console's): CR, CSI A, CSI C or CSI n C, CSI K.
inline console::Motions ecma48_motions() {
  return {"\r", "\x1b[A", "\x1b[C", "\x1b[", "C", "\x1b[K"};
}

// The motions hp2382a's and hp150's descriptions give: CR, ESC A, ESC C or
// ESC & a + n C, ESC K.
inline console::Motions hp_motions() {
  // ESC in octal, which, unlike a hex escape, ends before the A and the C.
  return {"\r", "\033A", "\033C", "\033&a+", "C", "\033K"};
}

// The screen as it would be had the prompt and `line` simply been written.
inline ScreenModel written(int width, std::string_view line) {
  ScreenModel screen(width, rows_for(width));
  write_from_start(screen, width, line);
  return screen;
}

}  // namespace truly::testing
