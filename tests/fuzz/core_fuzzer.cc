// Drives the console's pure core (key decoding, line editing, integer
// reading) with arbitrary bytes on screens of arbitrary width, and checks
// what must always hold:
//   - the kept line has at most 512 characters, all valid UTF-8;
//   - the echo carries only printable characters and the editor's own
//     motions and erasures: the strict screen model accepts nothing else;
//   - replaying the echo leaves exactly the prompt and the kept line on
//     screen, the prompt and the row above it untouched, the cursor after it;
//   - the integer read from the line is the low 16 bits of what strtoll()
//     reads, wherever strtoll() does not overflow.
// Input: the first byte picks the width (2..121), the rest are typed keys.
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

#include "console/echo.h"
#include "console/int_reader.h"
#include "console/keys.h"
#include "console/line_editor.h"
#include "screen_model.h"

namespace {

using truly::console::Echo;
using truly::console::Key;
using truly::console::KeyBindings;
using truly::console::KeyDecoder;
using truly::console::LineEditor;
using truly::console::Scan;
using truly::console::scan_integer;
using truly::testing::kPrompt;
using truly::testing::ScreenModel;
using truly::testing::written;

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
void check_integer(const std::string& line) {
  const Scan scan = scan_integer(line);
  const std::int16_t ours = scan.kind == Scan::kNumber ? scan.value : 0;
  errno = 0;
  const long long theirs = std::strtoll(line.c_str(), nullptr, 0);
  if (errno == ERANGE) return;
  check(ours == static_cast<std::int16_t>(static_cast<std::uint16_t>(
                    static_cast<unsigned long long>(theirs))));
}

// One line: the screen, the kept line and its number.
void check_line(const ScreenModel& screen, const LineEditor& editor,
                int width) {
  std::size_t chars = 0;
  check(valid_utf8(editor.line(), chars));
  check(chars == editor.chars() && chars <= LineEditor::kMaxChars);
  check(screen.faults().empty());
  const ScreenModel expected = written(width, editor.line());
  check(screen.rows() == expected.rows());
  check(screen.cursor_row() == expected.cursor_row());
  check(screen.cursor_col() == expected.cursor_col());
  check(screen.wrap_pending() == expected.wrap_pending());
  check_integer(std::string(editor.line()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  check(std::setlocale(LC_ALL, "C.UTF-8") != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const int width = 2 + data[0] % 120;
  const std::string_view keys(reinterpret_cast<const char*>(data + 1),
                              size - 1);

  // Raw bytes go to the reader too, as a piped line would.
  if (keys.find('\0') == std::string_view::npos) {
    check_integer(std::string(keys.substr(0, keys.find_first_of("\r\n"))));
  }

  KeyDecoder decoder{KeyBindings{}};
  auto editor = std::make_unique<LineEditor>(kPrompt);
  auto screen = std::make_unique<ScreenModel>(written(width, ""));
  for (const char byte : keys) {
    const Key key = decoder.feed(static_cast<unsigned char>(byte));
    if (key.kind == Key::kNone) continue;
    Echo echo;
    const bool done = editor->apply(key, echo, width);
    if (done) {
      check(echo.bytes() == "\r\n");
      check_line(*screen, *editor, width);
      editor = std::make_unique<LineEditor>(kPrompt);
      screen = std::make_unique<ScreenModel>(written(width, ""));
    } else {
      screen->write(echo.bytes());
    }
  }
  const Key last = decoder.timeout();
  Echo echo;
  editor->apply(last, echo, width);
  screen->write(echo.bytes());
  check_line(*screen, *editor, width);
  return 0;
}
