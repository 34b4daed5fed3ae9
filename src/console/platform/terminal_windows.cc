// The console's platform layer for the Windows console: its modes, the
// Ctrl+C / Ctrl+Break / close handler, and all I/O through the Console API.
// Only the Win32 API and standard C++, so that MSVC builds it as mingw-w64
// does.
//
// On a console, input is read as key events (ReadConsoleInputW) with line
// input, echo and Ctrl+C processing off: only key-down events that carry a
// character count, and they are handed up as UTF-8, so that arrows, function
// keys, Shift and the like never reach the key decoder. Text goes out with
// WriteConsoleW, converted from UTF-8 here and only here.
//
// The console places characters itself (its cells need not match the
// editor's widths), so the editor's cursor motions are not replayed: the echo
// notes where the console put each typed character, and Backspace blanks from
// there to the cursor and puts the cursor back, which is right across wrapped
// rows and over wide characters.
//
// That needs the console to wrap at once. With virtual terminal processing
// on (as Windows Terminal hands it over, output mode 0x7) a character written
// in the last column leaves the cursor there until the next one comes, so the
// next row's first character would be noted as standing in the last column
// of the row above; and DISABLE_NEWLINE_AUTO_RETURN, which an earlier
// program may have left set, keeps "\n" from returning to the first column.
// So while the program runs, the output mode is the classic console's own,
// processed output with wrapping at the end of a row and nothing else; the
// modes found at start, input and output, go back on every way out. VT
// processing is turned on only for the moment of clearing the screen, where
// the terminal's own sequences are the only way to reach its scrollback.
//
// Ctrl+C read as a key reaches no other process, so once the modes are
// given back the program sends it to every process on the console, as the
// console would have without it (a batch file's cmd.exe then asks whether
// to stop); started with Ctrl+C ignored, it ignores the key too.
//
// With the output on the console, window input is on, so that a change of
// the screen buffer's size comes in as an event among the keys: it is
// reported as a resize, once for several waiting together, and the screen
// is drawn again at the new size, every character's place noted anew.
//
// A pseudoconsole (Windows Terminal's) turns a terminal's CR LF into Enter
// and then Ctrl+Enter; the LF is the same Enter when it is already waiting
// behind the CR.
//
// A standard input that cannot be read, or an output that cannot be
// written, ends the program with status 1 and a line on standard error in
// the system's words; the end of a pipe or of a file is the end of input.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "console/core/char_width.h"
#include "console/core/line_editor.h"
#include "console/platform/failure_line.h"
#include "console/platform/terminal.h"

namespace truly::console::terminal {

namespace {

// The exit status of a program ended by Ctrl+C or Ctrl+Break.
constexpr DWORD kControlCExit = 0xC000013AUL;  // STATUS_CONTROL_C_EXIT

// The output mode the program writes with: see the top of the file.
constexpr DWORD kOutputMode =
    ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;    // the console's screen buffer
HANDLE echo_out = INVALID_HANDLE_VALUE;  // the console the keys come from
bool input_console = false;
bool output_console = false;
bool ctrl_c_ignored = false;  // started with Ctrl+C ignored
DWORD saved_mode = 0;         // the input mode found at start
DWORD saved_output_mode = 0;  // the output mode found at start
// The console's modes are changed only with this lock held: the control
// handler runs on a thread of its own, and the way out takes the lock for
// good, so that no mode set after it outlasts the program.
SRWLOCK modes_lock = SRWLOCK_INIT;
bool taken = false;         // the key-reading mode is in force
bool output_taken = false;  // kOutputMode is in force

// The UTF-8 bytes of the key being handed out.
char key_bytes[8] = {};
std::size_t key_size = 0;
std::size_t key_next = 0;
wchar_t high_surrogate = 0;
WORD repeats = 0;  // more of the same key, held down
wchar_t repeated = 0;

// Where the console put each character of the line being typed.
COORD placed[LineEditor::kMaxChars + 1] = {};
std::size_t placed_count = 0;

// Puts the modes found back; the caller holds modes_lock.
void restore_modes() {
  if (taken) ::SetConsoleMode(input, saved_mode);
  if (output_taken) ::SetConsoleMode(screen, saved_output_mode);
  taken = false;
  output_taken = false;
}

[[noreturn]] void end_process(DWORD status) {
  ::AcquireSRWLockExclusive(&modes_lock);  // never released
  restore_modes();
  // Straight out, with nothing more written: no exit handlers run.
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);
}

// Whether the program was started with Ctrl+C ignored: the attribute that
// SetConsoleCtrlHandler with no handler sets and children inherit, and that
// CREATE_NEW_PROCESS_GROUP (`start /b`) sets in the new process. No call
// reads it back; it starts as bit 0 of the console flags in the process
// parameters, the field after the console's handle.
//
// GCC 12 takes NtCurrentTeb's read through the gs segment for an access
// outside an array.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
bool started_ignoring_ctrl_c() {
  const RTL_USER_PROCESS_PARAMETERS* parameters =
      NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
  const auto flags = reinterpret_cast<ULONG_PTR>(parameters->Reserved2[1]);
  return (flags & 1) != 0;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      end_process(kControlCExit);
    default:
      return FALSE;
  }
}

std::size_t utf8_of(char32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// Takes one UTF-16 unit of a key; true when it completed a character,
// whose UTF-8 bytes are then in key_bytes.
bool take_unit(wchar_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_surrogate = unit;
    return false;
  }
  char32_t code = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_surrogate == 0) return false;
    code = 0x10000 + ((static_cast<char32_t>(high_surrogate) - 0xD800) << 10) +
           (static_cast<char32_t>(unit) - 0xDC00);
  }
  high_surrogate = 0;
  key_size = utf8_of(code, key_bytes);
  key_next = 0;
  return true;
}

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

CONSOLE_SCREEN_BUFFER_INFO screen_info(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(handle, &info);
  return info;
}

// The UTF-16 unit that an input event types, or 0 for one that types
// nothing.
wchar_t unit_of(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return 0;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  wchar_t unit = key.uChar.UnicodeChar;
  // Esc carries its character on Windows; some consoles (wine's) leave it
  // out, and Esc is a key with a character all the same.
  if (unit == 0 && key.wVirtualKeyCode == VK_ESCAPE) unit = 0x1B;
  // A character can also come on the key-up of Alt, with no key-down that
  // carries it: Alt+Numpad entry, the classic console's paste of a
  // character not on the keyboard, Windows Terminal for some emoji. Every
  // other key-up is the end of a key already taken.
  const bool on_alt_up = !key.bKeyDown && key.wVirtualKeyCode == VK_MENU;
  if (unit == 0 || (!key.bKeyDown && !on_alt_up)) return 0;
  // Alt+key is a key of its own, ignored as a terminal's Alt sequences
  // are; AltGr (Ctrl+Alt) types characters on many keyboards and counts.
  const DWORD alt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
  const DWORD ctrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  if (!on_alt_up && (key.dwControlKeyState & alt) != 0 &&
      (key.dwControlKeyState & ctrl) == 0) {
    return 0;
  }
  return unit;
}

// A terminal's CR LF is one Enter, which a pseudoconsole hands over as
// Enter and then Ctrl+Enter (an LF, Ctrl held). Just after a CR is read, an
// LF already waiting behind it, with only events that type nothing in
// between (the CR's key-up, Ctrl's key-down), is read with it; a Ctrl+Enter
// pressed later is not there yet, and stays a key of its own.
void take_lf_behind_cr() {
  INPUT_RECORD waiting[8];
  DWORD count = 0;
  if (!::PeekConsoleInputW(input, waiting, 8, &count)) return;
  DWORD through = 0;  // the events up to the LF, the LF included
  for (DWORD i = 0; i < count && through == 0; ++i) {
    const wchar_t unit = unit_of(waiting[i]);
    if (unit == L'\n') through = i + 1;
    if (unit != 0 && through == 0) return;  // another key comes first
  }
  for (DWORD read = 0; read < through;) {
    DWORD got = 0;
    if (!::ReadConsoleInputW(input, waiting, through - read, &got) ||
        got == 0) {
      return;
    }
    read += got;
  }
}

// Takes the changes of the buffer's size waiting right behind one just
// read, so that a burst of them (a window being dragged) draws once.
void take_size_events() {
  INPUT_RECORD waiting[16];
  DWORD count = 0;
  while (::PeekConsoleInputW(input, waiting, 16, &count) && count > 0) {
    DWORD sizes = 0;
    while (sizes < count &&
           waiting[sizes].EventType == WINDOW_BUFFER_SIZE_EVENT) {
      ++sizes;
    }
    DWORD got = 0;
    if (sizes == 0 || !::ReadConsoleInputW(input, waiting, sizes, &got) ||
        sizes < count) {
      return;
    }
  }
}

// --- Where the typed characters stand ---
//
// Each character of the line is noted where the console put it, so that
// Backspace can blank it there; when writing one makes the console scroll,
// the places noted move up with the text.

// Blanks the last `count` characters of the line and puts the cursor where
// the first of them was.
void erase(std::size_t count) {
  if (count > placed_count) count = placed_count;
  if (count == 0) return;
  placed_count -= count;
  const COORD from = placed[placed_count];
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(echo_out);
  const COORD to = info.dwCursorPosition;
  const long cells =
      static_cast<long>(to.Y - from.Y) * info.dwSize.X + (to.X - from.X);
  if (cells > 0) {
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(echo_out, L' ', static_cast<DWORD>(cells),
                                  from, &done);
    ::FillConsoleOutputAttribute(echo_out, info.wAttributes,
                                 static_cast<DWORD>(cells), from, &done);
  }
  ::SetConsoleCursorPosition(echo_out, from);
}

// The code point of one character's UTF-8 bytes.
char32_t code_of(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t size = lead < 0x80   ? 1
                           : lead < 0xE0 ? 2
                           : lead < 0xF0 ? 3
                                         : 4;
  char32_t code = size == 1 ? lead : lead & (0x7Fu >> size);
  for (std::size_t i = 1; i < size && i < bytes.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
  }
  return code;
}

// How many rows down a character `width` columns wide, written at `column`
// of a row `columns` wide, takes the cursor: one when it fills the row, as
// the console wraps at once; one, or two when it fills the next row too,
// when it is too wide for the rest of the row and goes whole to the next,
// the rest left blank; none for one that takes no cells.
int rows_down(SHORT column, int width, SHORT columns) {
  if (width <= 0) return 0;
  if (column + width <= columns) return column + width == columns ? 1 : 0;
  return column > 0 && width == columns ? 2 : 1;
}

// How many rows the console scrolled the buffer's text up while it wrote
// one character of that width, the cursor at `before` and then at `after`.
// It scrolls when the cursor would go below the buffer's last row, so only
// where the cursor is on that row afterwards: there the rows the character
// should have taken it down, less those it did, were scrolled. That holds
// on a buffer one column wide too, where the cursor's column never changes.
// A console may draw a character a cell narrower or wider than its width
// here (wine gives every UTF-16 unit one cell): a cursor that went on along
// its row wrapped nothing, and one that went back along it wrapped once.
int rows_scrolled(COORD before, COORD after, int width,
                  const CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (after.Y != info.dwSize.Y - 1) return 0;
  if (after.Y == before.Y && after.X > before.X) return 0;
  const int scrolled =
      before.Y + rows_down(before.X, width, info.dwSize.X) - after.Y;
  if (scrolled > 0) return scrolled;
  return after.Y == before.Y && after.X < before.X ? 1 : 0;
}

// Echoes one typed character, noting where it went.
void echo_character(std::string_view bytes) {
  const COORD before = screen_info(echo_out).dwCursorPosition;
  write_or_end(echo_out, true, bytes);
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(echo_out);
  const int scrolled = rows_scrolled(before, info.dwCursorPosition,
                                     char_width(code_of(bytes)), info);
  for (std::size_t i = 0; i < placed_count; ++i) {
    placed[i].Y = static_cast<SHORT>(placed[i].Y - scrolled);
  }
  placed[placed_count] = {before.X, static_cast<SHORT>(before.Y - scrolled)};
  if (placed_count < LineEditor::kMaxChars) ++placed_count;
}

}  // namespace

// --- The layer's functions, as terminal.h has them ---

Streams open() {
  Streams streams;
  input = ::GetStdHandle(STD_INPUT_HANDLE);
  output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  output_console = ::GetConsoleMode(output, &mode) != 0;
  streams.output_is_terminal = output_console;
  // Ctrl+Break, and Ctrl+C when it is not read as a key, and the console
  // window closing end the program at once and quietly.
  ::SetConsoleCtrlHandler(on_control, TRUE);
  ctrl_c_ignored = started_ignoring_ctrl_c();
  input_console = ::GetConsoleMode(input, &saved_mode) != 0;
  streams.input_is_terminal = input_console;
  if (output_console) {
    screen = output;
  } else if (input_console) {
    screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  }
  if (input_console) echo_out = screen;
  ::AcquireSRWLockExclusive(&modes_lock);
  output_taken = screen != INVALID_HANDLE_VALUE &&
                 ::GetConsoleMode(screen, &saved_output_mode) &&
                 ::SetConsoleMode(screen, kOutputMode);
  // Keys as key events: no line input, echo or Ctrl+C processing, and no
  // VT input, which would turn arrows into escape sequences. Changes of the
  // buffer's size come as events too where the program draws on it.
  DWORD keys =
      saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                       ENABLE_PROCESSED_INPUT |
                                       ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (output_console) keys |= ENABLE_WINDOW_INPUT;
  taken = input_console && ::SetConsoleMode(input, keys);
  ::ReleaseSRWLockExclusive(&modes_lock);
  return streams;
}

void restore() {
  ::AcquireSRWLockExclusive(&modes_lock);
  restore_modes();
  ::ReleaseSRWLockExclusive(&modes_lock);
}

void release() { restore(); }

KeyBindings bindings() {
  KeyBindings keys;
  keys.erase = 0x08;            // Backspace's character
  keys.interrupt = 0x03;        // Ctrl+C, read as a key
  keys.suspend = -1;            // no job control: Ctrl+Z is a plain control key
  keys.utf8 = true;             // this layer hands up UTF-8
  keys.cr_lf_is_enter = false;  // Enter is one key event, Ctrl+Enter an LF
  return keys;
}

int columns() {
  const CONSOLE_SCREEN_BUFFER_INFO info = screen_info(echo_out);
  return info.dwSize.X > 0 ? info.dwSize.X : 80;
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

// None: the console places characters itself.
const Motions& motions() {
  static const Motions none;
  return none;
}

Read read_input(std::size_t size, int timeout_ms) {
  size = std::min(size, kInputCapacity);
  if (!input_console) {
    static char buffer[kInputCapacity];
    DWORD got = 0;
    if (!::ReadFile(input, buffer, static_cast<DWORD>(size), &got, nullptr)) {
      // The end of a pipe or of a file is the end of input; any other
      // failure is an input that cannot be read, and no end of it.
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
        return {Event::kEnd, {}};
      }
      fail("standard input", error);
    }
    if (got == 0) return {Event::kEnd, {}};
    return {Event::kInput, {buffer, got}};
  }
  // A console's keys come whole, never as escape sequences, so a wait for
  // the rest of one (after Esc) ends at once: the Esc is a key by itself.
  if (timeout_ms >= 0 && key_next == key_size && repeats == 0) {
    return {Event::kTimedOut, {}};
  }
  while (key_next == key_size) {
    if (repeats == 0) {
      INPUT_RECORD record{};
      DWORD count = 0;
      if (!::ReadConsoleInputW(input, &record, 1, &count)) {
        return {Event::kEnd, {}};
      }
      if (count == 1 && record.EventType == WINDOW_BUFFER_SIZE_EVENT &&
          output_console) {
        take_size_events();
        return {Event::kResized, {}};
      }
      repeated = count == 1 ? unit_of(record) : 0;
      if (repeated == 0) continue;
      repeats = std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1);
    }
    --repeats;
    if (!take_unit(repeated)) continue;
    if (repeated == L'\r' && repeats == 0) take_lf_behind_cr();
  }
  // The key's bytes are handed over from where they were assembled.
  const std::size_t given = std::min(size, key_size - key_next);
  const std::string_view bytes{key_bytes + key_next, given};
  key_next += given;
  return {Event::kInput, bytes};
}

void write_output(std::string_view bytes) {
  write_or_end(output, output_console, bytes);
}

void write_echo(std::string_view bytes, std::size_t erased) {
  if (echo_out == INVALID_HANDLE_VALUE) return;
  if (erased > 0) {
    erase(erased);
  } else if (bytes == "\r\n") {
    write_or_end(echo_out, true, bytes);
    placed_count = 0;  // a new line begins
  } else {
    echo_character(bytes);
  }
}

void write_line(std::string_view line) {
  // Each character is noted where the console puts it, as when typed: a
  // character and the combining marks after it are separate keys.
  placed_count = 0;
  while (!line.empty()) {
    std::size_t size = 1;
    while (size < line.size() &&
           (static_cast<unsigned char>(line[size]) & 0xC0) == 0x80) {
      ++size;
    }
    echo_character(line.substr(0, size));
    line.remove_prefix(size);
  }
}

bool input_can_seek() { return ::GetFileType(input) == FILE_TYPE_DISK; }

void unread_input(std::size_t bytes) {
  if (bytes == 0 || !input_can_seek()) return;
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<LONGLONG>(bytes);
  ::SetFilePointerEx(input, back, nullptr, FILE_CURRENT);
}

// A Windows console has no job control.
void suspend() {}

void interrupt() {
  if (ctrl_c_ignored) return;  // the key is no key, as the console's is
  ::AcquireSRWLockExclusive(&modes_lock);  // never released
  restore_modes();
  // Every process on the console has it, this one too: its handler waits
  // on the lock, and the end is here.
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::TerminateProcess(::GetCurrentProcess(), kControlCExit);
  ::ExitProcess(kControlCExit);
}

void hang_up() { end_process(1); }

}  // namespace truly::console::terminal
