#include "console/front.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "console/console.h"
#include "console/core/integer_scan.h"

namespace truly::console {

Output cout;
Input cin;

namespace {

// The console lives in static storage that the C++ runtime never destroys:
// its teardown is registered with the C library's atexit() as soon as it is
// made, where the compiler would have registered its destructor, so the
// teardown comes in the same order among the other exit handlers. A
// destructor of a namespace-scope object would be registered through the
// C++ runtime on ARM (__aeabi_atexit, in libstdc++), which the program
// otherwise does not need.
alignas(Console) unsigned char console_storage[sizeof(Console)];

Console& make_console() {
  auto* const made = ::new (static_cast<void*>(console_storage)) Console;
  (void)std::atexit([] {
    std::launder(reinterpret_cast<Console*>(console_storage))->~Console();
  });
  return *made;
}

Console& console = make_console();

}  // namespace

void clrscr() { console.clear_screen(); }

int getch() { return console.read_key(); }

Output& Output::operator<<(std::string_view text) {
  console.write(text);
  return *this;
}

Output& Output::operator<<(std::int32_t value) {
  // Digits are formed from the magnitude in unsigned arithmetic, so the
  // lowest value needs no special case.
  char digits[12];
  char* start = digits + sizeof digits;
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0U - magnitude;
  do {
    *--start = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--start = '-';
  console.write(
      {start, static_cast<std::size_t>(digits + sizeof digits - start)});
  return *this;
}

Input& Input::operator>>(std::int16_t& value) {
  std::string_view line;
  while (console.read_line(line)) {
    const Scan scan = scan_integer(line);
    if (scan.kind == Scan::kBlank) continue;  // empty lines pass over
    if (scan.kind == Scan::kNumber) value = scan.value;
    break;
  }
  return *this;
}

}  // namespace truly::console
