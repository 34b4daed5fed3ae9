#include <clocale>
#include <cwchar>
#include <cwctype>

#include "console/core/char_width.h"

namespace truly::console {

namespace {

// How wide C.UTF-8 has a character, 1 where it has none either. Some
// locales call characters printable yet give them no width (glibc's
// GB18030 does so for its emoji); the terminal still shows them, and
// C.UTF-8's widths are those of the Unicode tables terminals follow. The
// locale is made once and kept, so that a call allocates nothing. It is
// kept at namespace scope behind a flag, not in a function's static, whose
// guard would come from the C++ runtime (__cxa_guard_acquire, in libstdc++):
// the program's one thread is the only caller.
locale_t utf8_locale = nullptr;
bool utf8_made = false;

int utf8_width(wchar_t code) {
  if (!utf8_made) {
    utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    utf8_made = true;
  }
  const locale_t utf8 = utf8_locale;
  if (utf8 == nullptr) return 1;
  const locale_t previous = ::uselocale(utf8);
  const int width = ::wcwidth(code);
  ::uselocale(previous);
  return width < 0 ? 1 : width;
}

}  // namespace

int char_width(char32_t code) {
  // wcwidth() answers by the locale's LC_CTYPE, as terminals do.
  const auto wide = static_cast<wchar_t>(code);
  int width = ::wcwidth(wide);
  if (width < 0 && ::iswprint(static_cast<wint_t>(wide)) != 0) {
    width = utf8_width(wide);
  }
  return width > 2 ? 2 : width;
}

}  // namespace truly::console
