// A strict model of a VT100-style terminal screen, for checking what the line
// editor writes. Strict where real terminals are lenient, so that no fault
// hides behind an emulator's kindness:
//   - BS in the first column goes nowhere (no reverse wrap, xterm's default);
//   - writing the last column leaves the cursor there with a wrap pending, and
//     only the next printable character wraps; CR, BS and motions cancel it;
//   - a wide character that does not fit in the row wraps whole;
//   - a combining mark joins the cell before the cursor;
//   - the only controls understood are CR, LF, BS and CSI n A / C / D / K;
//     anything else is recorded as a fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace truly::testing {

class ScreenModel {
 public:
  ScreenModel(int width, int height)
      : width_(width),
        height_(height),
        cells_(static_cast<std::size_t>(width * height), " ") {}

  // Replays bytes written to the terminal.
  void write(std::string_view bytes) {
    for (const char c : bytes) put(static_cast<unsigned char>(c));
  }

  // The row's text, blanks at its end removed; a wide character's second
  // cell adds nothing.
  std::string row(int r) const {
    std::string text;
    for (int c = 0; c < width_; ++c) text += cell(r, c);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> all;
    for (int r = 0; r < height_; ++r) all.push_back(row(r));
    return all;
  }

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool wrap_pending() const { return pending_; }
  // Every byte the model did not understand, as a description.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  const std::string& cell(int r, int c) const {
    return cells_[static_cast<std::size_t>(r * width_ + c)];
  }
  std::string& cell(int r, int c) {
    return cells_[static_cast<std::size_t>(r * width_ + c)];
  }

  void fault(const std::string& what) { faults_.push_back(what); }

  void line_feed() {
    if (row_ + 1 < height_) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin(), cells_.begin() + width_);
    cells_.resize(cells_.size() + static_cast<std::size_t>(width_), " ");
  }

  void put(unsigned char byte) {
    if (in_csi_) return csi(byte);
    if (utf8_needed_ > 0) {
      if ((byte & 0xC0) != 0x80) {
        fault("broken UTF-8");
        utf8_needed_ = 0;
      } else {
        utf8_ += static_cast<char>(byte);
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--utf8_needed_ == 0) print(utf8_, code_);
        return;
      }
    }
    if (escape_) {
      escape_ = false;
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
      print(std::string(1, static_cast<char>(byte)), byte);
      return;
    }
    utf8_.assign(1, static_cast<char>(byte));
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

  void print(const std::string& bytes, char32_t code) {
    const int width = std::clamp(::wcwidth(static_cast<wchar_t>(code)), -1, 2);
    if (width < 0) {
      fault("unprintable character " + std::to_string(code));
      return;
    }
    if (width == 0) {  // joins the cell before the cursor
      const int c = pending_ ? col_ : std::max(col_ - 1, 0);
      std::string* target = &cell(row_, c);
      if (*target == "" && c > 0) target = &cell(row_, c - 1);
      *target += bytes;
      return;
    }
    if (pending_ || col_ + width > width_) {
      col_ = 0;
      pending_ = false;
      line_feed();
    }
    cell(row_, col_) = bytes;
    if (width == 2) cell(row_, col_ + 1) = "";
    col_ += width;
    if (col_ == width_) {
      col_ = width_ - 1;
      pending_ = true;
    }
  }

  void csi(unsigned char byte) {
    if (byte >= '0' && byte <= '9') {
      param_ += static_cast<char>(byte);
      return;
    }
    in_csi_ = false;
    const int n = param_.empty() ? 1 : std::stoi(param_);
    pending_ = false;
    switch (byte) {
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
        // A wide character cut in half loses its first cell too.
        if (col_ > 0 && cell(row_, col_).empty()) cell(row_, col_ - 1) = " ";
        for (int c = col_; c < width_; ++c) cell(row_, c) = " ";
        return;
      default:
        fault("CSI " + param_ + std::string(1, static_cast<char>(byte)));
    }
  }

  int width_;
  int height_;
  std::vector<std::string> cells_;  // "" is the second half of a wide one
  int row_ = 0;
  int col_ = 0;
  bool pending_ = false;
  bool escape_ = false;
  bool in_csi_ = false;
  std::string param_;
  std::string utf8_;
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

// The screen as it would be had the prompt and `line` simply been written.
inline ScreenModel written(int width, std::string_view line) {
  ScreenModel screen(width, rows_for(width));
  screen.write(kHead);
  screen.write(kPrompt);
  screen.write(line);
  return screen;
}

}  // namespace truly::testing
