#include "console/line_editor.h"

#include <cstring>

namespace truly::console {

bool LineEditor::apply(const Key& key, Echo& echo) {
  switch (key.kind) {
    case Key::kText:
      if (chars_ == kMaxChars) return false;  // full: neither kept nor echoed
      std::memcpy(bytes_ + used_, key.bytes, key.size);
      used_ += key.size;
      sizes_[chars_++] = key.size;
      echo.append(key.text());
      return false;

    case Key::kErase:
      if (chars_ == 0) return false;  // never reaches into the prompt
      used_ -= sizes_[--chars_];
      echo.append("\b \b");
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

}  // namespace truly::console
