#include "console/core/screen_record.h"

#include <cstring>

namespace truly::console {

void ScreenRecord::add(std::string_view text) {
  if (text.size() > kCapacity) {
    // Only its end can be kept, which starts in the middle of a row.
    text.remove_prefix(text.size() - kCapacity);
    size_ = 0;
    row_start_ = 0;
    cut_ = true;
  }
  if (size_ + text.size() > kCapacity) {
    make_room(size_ + text.size() - kCapacity);
  }
  std::memcpy(bytes_ + size_, text.data(), text.size());
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == '\n' || text[i - 1] == '\r') {
      row_start_ = size_ + i;
      break;
    }
  }
  size_ += text.size();
}

void ScreenRecord::make_room(std::size_t size) {
  // Rows are dropped up to the line end that frees enough: the record then
  // starts at a row's first column, where the terminal's layout of the rest
  // is the same as before. A window taller than the rows kept shows blank
  // rows where the dropped ones were; with only empty lines left, that is
  // thousands of rows.
  std::size_t drop = text().find('\n', size - 1);
  if (drop == std::string_view::npos) {
    drop = size;  // one row longer than the record
    cut_ = true;
  } else {
    ++drop;
  }
  std::memmove(bytes_, bytes_ + drop, size_ - drop);
  size_ -= drop;
  row_start_ = row_start_ > drop ? row_start_ - drop : 0;
}

}  // namespace truly::console
