// A locale whose character set is multibyte but not UTF-8: Japanese in
// EUC-JP. glibc has it only where it was generated (locale-gen), so the
// tests make it themselves, once, with localedef from the `locales`
// package's sources into a folder of their own that LOCPATH names.
#pragma once

#include <string>

namespace truly::testing {

// Switches LC_CTYPE to ja_JP.EUC-JP, making the locale first if need be.
// Returns an empty string, or why the locale could not be had.
std::string use_euc_jp();

// Back to the C.UTF-8 locale every other test runs in.
void use_utf8();

}  // namespace truly::testing
