// The Windows layer's writes: text goes out with WriteConsoleW to a console,
// converted from UTF-8 here and only here, and with WriteFile to anything
// else; the line that says a stream failed, and the end that follows it;
// and the clear of the screen, with the terminal's own sequences where
// virtual terminal processing can be turned on for the moment, and by
// filling the buffer where it cannot.
//
// An output that cannot be written ends the program with status 1 and a
// line on standard error in the system's words; a pipe whose reader has
// gone ends it quietly.
#include <cstddef>

#include "console/platform/failure_line.h"
#include "console/platform/layer_windows.h"
#include "console/platform/terminal.h"

namespace truly::console::terminal {

namespace windows {

namespace {

bool write_file(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD want =
        bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(handle, bytes.data(), want, &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// UTF-8 to the console as UTF-16, a piece at a time, never splitting a
// character between pieces. A piece ends where a character starts; where
// none starts in it (bytes that only continue one), the piece goes whole,
// each of its bytes shown as U+FFFD, so that the write always goes on.
bool write_console(HANDLE handle, std::string_view bytes) {
  constexpr std::size_t kPiece = 512;
  wchar_t wide[1024];
  while (!bytes.empty()) {
    std::size_t take = bytes.size() < kPiece ? bytes.size() : kPiece;
    std::size_t start = take;
    while (start < bytes.size() && start > 0 &&
           (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (start > 0) take = start;
    const int count = ::MultiByteToWideChar(
        CP_UTF8, 0, bytes.data(), static_cast<int>(take), wide,
        static_cast<int>(sizeof wide / sizeof *wide));
    DWORD written = 0;
    if (count > 0 && !::WriteConsoleW(handle, wide, static_cast<DWORD>(count),
                                      &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(take);
  }
  return true;
}

}  // namespace

// Says on standard error, in the system's words, that `stream` failed
// ("truly-random: standard input: <message>\n"), and ends the program with
// status 1, the console's modes given back. The line is written while the
// program's own output mode holds, so that its "\n" returns to the first
// column on the console too.
[[noreturn]] void fail(std::string_view stream, DWORD error) {
  wchar_t text[256];
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, text, static_cast<DWORD>(sizeof text / sizeof *text), nullptr);
  // One line: the message's own line breaks, and those at its end, go.
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') text[i] = L' ';
  }
  while (length > 0 && text[length - 1] == L' ') --length;
  // Room for the longest message there is: each UTF-16 unit of it is three
  // UTF-8 bytes at most.
  char reason[3 * sizeof text / sizeof *text];
  std::size_t size = 0;
  const int converted =
      length == 0 ? 0
                  : ::WideCharToMultiByte(
                        CP_UTF8, 0, text, static_cast<int>(length), reason,
                        static_cast<int>(sizeof reason), nullptr, nullptr);
  if (converted > 0) {
    size = static_cast<std::size_t>(converted);
  } else {
    // No message for it: the number, as the system gives it.
    char digits[16];
    char* start = digits + sizeof digits;
    do {
      *--start = static_cast<char>('0' + error % 10);
      error /= 10;
    } while (error != 0);
    const std::string_view number{
        start, static_cast<std::size_t>(digits + sizeof digits - start)};
    size = std::string_view("error ").copy(reason, sizeof reason);
    size += number.copy(reason + size, sizeof reason - size);
  }
  // The other parts of the line are far under 64 bytes.
  char buffer[64 + sizeof reason];
  const std::string_view line =
      failure_line(buffer, sizeof buffer, stream, {reason, size});
  const HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(errors, &mode)) {
    write_console(errors, line);
  } else {
    write_file(errors, line);
  }
  end_process(1);
}

// A write that failed for good ends the program with status 1, saying why;
// a pipe whose reader has gone ends it quietly, as SIGPIPE ends a POSIX
// program. The error is the one the failed write left.
void write_or_end(HANDLE handle, bool console, std::string_view bytes) {
  const bool written =
      console ? write_console(handle, bytes) : write_file(handle, bytes);
  if (written) return;
  const DWORD error = ::GetLastError();
  if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
      error == ERROR_PIPE_NOT_CONNECTED) {
    end_process(1);
  }
  fail(handle == output ? "standard output" : "console", error);
}

}  // namespace windows

using namespace windows;  // the layer's own (layer_windows.h)

// --- The layer's functions, as terminal.h has them ---

void write_output(std::string_view bytes) {
  write_or_end(output, output_console, bytes);
}

bool clear_screen() {
  if (!output_console) return false;
  // Where VT processing can be turned on, the terminal's own sequences:
  // under Windows Terminal the console's buffer is only the window, and the
  // scrollback is the terminal's. Home, then the screen (which the terminal
  // pushes into its scrollback), then the scrollback. Some consoles accept
  // the mode and still take the sequences as text: the cursor then does not
  // come home, and the buffer fill below clears what was written.
  ::AcquireSRWLockExclusive(&modes_lock);
  const DWORD mode = output_taken ? kOutputMode : saved_output_mode;
  DWORD error = ERROR_SUCCESS;
  bool homed = false;
  if (::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    if (!write_console(output, "\x1b[H")) error = ::GetLastError();
    const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(output);
    homed = info.dwCursorPosition.X == info.srWindow.Left &&
            info.dwCursorPosition.Y == info.srWindow.Top;
    if (error == ERROR_SUCCESS && homed &&
        !write_console(output, "\x1b[2J\x1b[3J")) {
      error = ::GetLastError();
    }
    ::SetConsoleMode(output, mode);
  }
  ::ReleaseSRWLockExclusive(&modes_lock);
  if (error != ERROR_SUCCESS) fail("standard output", error);
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(output);
  // Rows above the window remain where the buffer is taller than it: old
  // Windows 10 consoles act on CSI H and CSI 2J but not on CSI 3J. Where
  // the buffer is the window, as a pseudoconsole's is, the sequences did it
  // all.
  if (homed && info.dwSize.Y <= info.srWindow.Bottom - info.srWindow.Top + 1) {
    return true;
  }
  // The whole buffer, rows scrolled back included, then the view to the
  // top.
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(output, L' ', cells, home, &done);
  ::FillConsoleOutputAttribute(output, info.wAttributes, cells, home, &done);
  SMALL_RECT view = info.srWindow;
  view.Bottom = static_cast<SHORT>(view.Bottom - view.Top);
  view.Top = 0;
  ::SetConsoleWindowInfo(output, TRUE, &view);
  ::SetConsoleCursorPosition(output, home);
  return true;
}

}  // namespace truly::console::terminal
