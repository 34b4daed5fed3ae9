#include <cwchar>

#include "console/char_width.h"

namespace truly::console {

int char_width(char32_t code) {
  // wcwidth() answers by the locale's LC_CTYPE, as terminals do.
  const int width = ::wcwidth(static_cast<wchar_t>(code));
  return width > 2 ? 2 : width;
}

}  // namespace truly::console
