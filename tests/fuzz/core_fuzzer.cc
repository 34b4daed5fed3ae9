// Drives the console's pure core (key decoding, line editing, integer
// reading) with arbitrary bytes on screens of arbitrary width, and checks
// what must always hold:
//   - the kept line has at most 512 characters, all valid UTF-8;
//   - the echo carries only printable characters and the editor's own
//     motions and erasures: the strict screen model accepts nothing else;
//   - replaying the echo leaves exactly the prompt and the kept line on
//     screen, the prompt and the row above it untouched, the cursor after it;
//   - after the window changes width (between keys, or in the middle of a
//     key's bytes), the screen drawn again from the screen record, on a
//     model that cuts or pads the rows it had, is exactly the dialogue laid
//     out at the new width, and the editor goes on exactly from there;
//   - the integer read from the line is the low 16 bits of what strtoll()
//     reads, wherever strtoll() does not overflow.
// Input: the first byte picks the width (2..121), the rest are typed keys,
// except that kResize (a byte that is never UTF-8) and the byte after it
// change the width to the one that byte picks.
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "console/core/echo.h"
#include "console/core/integer_scan.h"
#include "console/core/keys.h"
#include "console/core/line_editor.h"
#include "console/core/screen_record.h"
#include "screen_model.h"

namespace {

using truly::console::Echo;
using truly::console::Key;
using truly::console::KeyBindings;
using truly::console::KeyDecoder;
using truly::console::LineEditor;
using truly::console::Redraw;
using truly::console::Scan;
using truly::console::scan_integer;
using truly::console::ScreenRecord;
using truly::testing::kHead;
using truly::testing::kPrompt;
using truly::testing::rows_for;
using truly::testing::ScreenModel;
using truly::testing::write_from_start;

void check(bool condition) {
  if (!condition) std::abort();
}

bool valid_utf8(std::string_view text, std::size_t& chars) {
  std::mbstate_t state{};
  chars = 0;
  while (!text.empty()) {
    wchar_t wide = 0;
    const std::size_t size =
        std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (size == 0 || size > text.size()) return false;
    text.remove_prefix(size);
    ++chars;
  }
  return true;
}

// The maximum a line gives: the reader's value, or 0 when it reads none.
void check_integer(std::string_view line) {
  // strtoll() needs the line NUL-terminated; one buffer serves every call.
  static std::string terminated;
  terminated.assign(line);
  const Scan scan = scan_integer(terminated);
  const std::int16_t ours = scan.kind == Scan::kNumber ? scan.value : 0;
  errno = 0;
  const long long theirs = std::strtoll(terminated.c_str(), nullptr, 0);
  if (errno == ERANGE) return;
  check(ours == static_cast<std::int16_t>(static_cast<std::uint16_t>(
                    static_cast<unsigned long long>(theirs))));
}

constexpr int kMinWidth = 2;
constexpr int kWidths = 120;
constexpr unsigned char kResize = 0xFE;
// The bytes clear(1) writes for xterm: home, erase the screen and the
// scrolled-back rows.
constexpr std::string_view kClear = "\x1b[H\x1b[2J\x1b[3J";

// The screen with only the prompt written, `width` wide. The same for every
// line, so it is made once for each width and copied.
const ScreenModel& prompt_screen(int width) {
  static std::optional<ScreenModel> screens[kWidths];
  std::optional<ScreenModel>& screen = screens[width - kMinWidth];
  if (!screen) {
    screen.emplace(width, rows_for(width));
    write_from_start(*screen, width, "");
  }
  return *screen;
}

// The screen typed on, assigned for every line rather than made anew, so
// that its storage is reused from input to input (as is the expected one's).
ScreenModel& typed_screen() {
  static ScreenModel screen(kMinWidth, rows_for(kMinWidth));
  return screen;
}

// A new line's editor; the prompt's layout is the same for every line.
const LineEditor& fresh_editor() {
  static const LineEditor editor(kPrompt, truly::testing::ecma48_motions());
  return editor;
}

// What the program has written since its clear when a line starts: the
// dialogue's first row and the prompt, as the terminal got them.
const ScreenRecord& fresh_record() {
  static const ScreenRecord record = [] {
    ScreenRecord made;
    made.clear();
    made.add(kHead);
    made.add(kPrompt);
    return made;
  }();
  return record;
}

// A blank screen `width` wide, the cursor home: what the clear leaves.
const ScreenModel& blank_screen(int width) {
  static ScreenModel screen(kMinWidth, rows_for(kMinWidth));
  if (screen.width() != width) screen.reset(width, rows_for(width));
  return screen;
}

// The screen the line's echo is checked against: the prompt screen with the
// kept line written after it.
const ScreenModel& expected_screen(const LineEditor& editor, int width) {
  static ScreenModel screen(kMinWidth, rows_for(kMinWidth));
  screen.assign(prompt_screen(width));
  screen.write(editor.line());
  return screen;
}

// The window becomes `width` wide, the rows it had cut or padded, and the
// screen is drawn again as the program draws it. Returns true when it was
// drawn exactly as expected_screen() makes the screen it is checked against.
bool resize(ScreenModel& screen, const ScreenRecord& record,
            const LineEditor& editor, int width) {
  screen.resize(width, rows_for(width));
  const Redraw redraw = record.after_resize(editor.line());
  check(redraw.clear);
  screen.write(kClear);
  // Cleared, the model keeps nothing of what it had: it is blank, the cursor
  // home, nothing pending and no fault, as when newly made. Drawing the
  // dialogue's first row and the prompt there gives the prompt screen, which
  // is made once for each width, so it is copied rather than drawn again at
  // every resize. Any other text, or a screen the clear left otherwise, is
  // drawn byte by byte.
  static const std::string prompt_text =
      std::string(kHead) + std::string(kPrompt);
  if (redraw.text != prompt_text || !screen.faults().empty() ||
      !screen.same_rows(blank_screen(width)) || screen.cursor_row() != 0 ||
      screen.cursor_col() != 0 || screen.wrap_pending()) {
    screen.write(redraw.text);
    screen.write(redraw.line);
    return false;
  }
  screen.assign(prompt_screen(width));
  screen.write(redraw.line);
  // The kept line's own bytes written after the prompt screen: the model
  // lays them out as it does for expected_screen(), to the last cell.
  return redraw.line == editor.line();
}

// The kept line and its number.
void check_kept(const LineEditor& editor) {
  std::size_t chars = 0;
  check(valid_utf8(editor.line(), chars));
  check(chars == editor.chars() && chars <= LineEditor::kMaxChars);
  check_integer(editor.line());
}

// One line: the screen, the kept line and its number.
void check_line(const ScreenModel& screen, const LineEditor& editor,
                int width) {
  check_kept(editor);
  check(screen.faults().empty());
  const ScreenModel& expected = expected_screen(editor, width);
  check(screen.same_rows(expected));
  check(screen.cursor_row() == expected.cursor_row());
  check(screen.cursor_col() == expected.cursor_col());
  check(screen.wrap_pending() == expected.wrap_pending());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  check(std::setlocale(LC_ALL, "C.UTF-8") != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  int width = kMinWidth + data[0] % kWidths;
  const std::string_view keys(reinterpret_cast<const char*>(data + 1),
                              size - 1);

  // Raw bytes go to the reader too, as a piped line would.
  if (keys.find('\0') == std::string_view::npos) {
    check_integer(keys.substr(0, keys.find_first_of("\r\n")));
  }

  KeyDecoder decoder{KeyBindings{}};
  LineEditor editor = fresh_editor();
  // The record is only read from, so the one made once serves every line.
  const ScreenRecord& record = fresh_record();
  ScreenModel& screen = typed_screen();
  screen.assign(prompt_screen(width));
  Echo echo;
  for (std::size_t at = 0; at < keys.size(); ++at) {
    const auto byte = static_cast<unsigned char>(keys[at]);
    if (byte == kResize && at + 1 < keys.size()) {
      width = kMinWidth + static_cast<unsigned char>(keys[++at]) % kWidths;
      if (resize(screen, record, editor, width)) {
        // Drawn as the expected screen is made, so it is that screen.
        check(screen.faults().empty());
        check_kept(editor);
      } else {
        check_line(screen, editor, width);
      }
      continue;
    }
    const Key key = decoder.feed(byte);
    if (key.kind == Key::kNone) continue;
    echo.clear();
    const bool done = editor.apply(key, echo, width);
    if (done) {
      check(echo.bytes() == "\r\n");
      check_line(screen, editor, width);
      editor = fresh_editor();
      screen.assign(prompt_screen(width));
    } else {
      screen.write(echo.bytes());
    }
  }
  const Key last = decoder.timeout();
  echo.clear();
  editor.apply(last, echo, width);
  screen.write(echo.bytes());
  check_line(screen, editor, width);
  return 0;
}
