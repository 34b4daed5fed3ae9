// The Windows layer against a console of the test's own, for what wine's
// console cannot show: races with the control handler; Windows' own checks
// (access rights, share modes, window rectangles, the flags of a UTF-8
// conversion, a message's inserts); the consoles of other Windows versions
// and of Windows Terminal; system messages of any length; keys in orders
// no terminal can type; a console that goes away.
//
// The layer is linked in as the program has it. Its calls into kernel32 go
// through import slots (__imp_Name), which this file defines itself, so the
// linker takes them instead of the import library's: each call meets a fake
// that acts for the handles of the fake console below and passes any other
// handle on to the real function, as the C runtime's own calls need.
//
// Run with a case's name, each case in a process of its own: the layer
// ends the process on its ways out, and the fake TerminateProcess gives the
// verdict there, as the exit status (0 passed, 1 failed) with the reasons
// on standard error. Without a name, the cases are listed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/platform/terminal.h"

namespace {

namespace terminal = truly::console::terminal;

// The fake console's handles; no real handle has these values.
HANDLE const kKeys = reinterpret_cast<HANDLE>(0x7100);    // its input
HANDLE const kScreen = reinterpret_cast<HANDLE>(0x7104);  // standard output
HANDLE const kOpened = reinterpret_cast<HANDLE>(0x7108);  // CONOUT$ opened
HANDLE const kFile = reinterpret_cast<HANDLE>(0x710C);    // refuses writes
HANDLE const kErrors = reinterpret_cast<HANDLE>(0x7110);  // standard error

constexpr DWORD kControlCExit = 0xC000013AUL;  // STATUS_CONTROL_C_EXIT
// In the keys typed, a mark: the keys after it are typed right after the
// program next looks at what is waiting (PeekConsoleInputW).
constexpr WORD kTypedLater = 0;
constexpr WORD kColours = 0x1E;  // the console's: yellow on blue

// What the layer meets, and what it did; a case sets it up first.
struct FakeConsole {
  bool active = false;
  HANDLE std_in = kKeys;
  HANDLE std_out = kScreen;
  DWORD input_mode = 0x1F7;  // as cmd.exe hands it over
  DWORD output_mode = 0x3;
  DWORD opened_access = 0;  // CONOUT$'s access rights
  COORD size = {97, 300};
  SMALL_RECT window = {0, 0, 96, 29};
  COORD cursor = {0, 0};
  DWORD filled = 0;  // cells blanked by the last fill
  COORD filled_from = {-1, -1};
  DWORD coloured = 0;     // cells given the console's colours by the last fill
  DWORD write_error = 0;  // what writes to kFile fail with
  std::wstring message;   // the system's text for write_error
  DWORD screen_write_error = 0;    // what writes to the console fail with
  std::vector<INPUT_RECORD> keys;  // typed; after the last, the console goes
  std::size_t next_key = 0;
  bool refuse_key_mode = false;  // SetConsoleMode fails for the input
  std::wstring shown;            // the text written to the screen buffer
  std::wstring cells;       // the buffer's characters, row after row (see draw)
  int scrolls = 0;          // rows the buffer has moved up under the cursor
  bool unit_cells = false;  // every UTF-16 unit one cell, as wine draws them
  std::string errors;       // the bytes written to standard error
  std::string expected_errors;  // what a case wants there
  PHANDLER_ROUTINE handler = nullptr;
  bool refuse_vt = false;     // a console of before Windows 10
  bool vt_works = false;      // or one that acts on the sequences
  bool ctrl_c_sent = false;   // to the console's processes
  DWORD input_mode_then = 0;  // the modes as they got it
  DWORD output_mode_then = 0;
  int break_at = 0;  // Ctrl+Break comes in this mode change (from 1)
  int mode_changes = 0;
  DWORD main_thread = 0;
  void (*at_end)(UINT status) = nullptr;  // checks at the way out
};
FakeConsole fake;

bool failed = false;

bool expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "failed: %s\n", what);
    failed = true;
  }
  return holds;
}

template <class Function>
Function real(const char* name) {
  const FARPROC found =
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

[[noreturn]] void finish() {
  std::fflush(stderr);
  real<decltype(&::TerminateProcess)>("TerminateProcess")(::GetCurrentProcess(),
                                                          failed ? 1 : 0);
  ::ExitProcess(failed ? 1 : 0);
}

bool is_screen(HANDLE handle) { return handle == kScreen || handle == kOpened; }

// A console handle gives its state only with the access right to read
// it, and takes text and modes with the one to write: GetConsoleMode and
// GetConsoleScreenBufferInfo need GENERIC_READ, as Windows has it.
bool may_read(HANDLE handle) {
  return handle == kKeys || handle == kScreen ||
         (handle == kOpened && (fake.opened_access & GENERIC_READ) != 0);
}

bool refuse(DWORD error) {
  ::SetLastError(error);
  return false;
}

HANDLE WINAPI fake_GetStdHandle(DWORD which) {
  if (!fake.active)
    return real<decltype(&::GetStdHandle)>("GetStdHandle")(which);
  if (which == STD_INPUT_HANDLE) return fake.std_in;
  if (which == STD_OUTPUT_HANDLE) return fake.std_out;
  return kErrors;
}

BOOL WINAPI fake_GetConsoleMode(HANDLE handle, LPDWORD mode) {
  if (handle == kFile || handle == kErrors) return refuse(ERROR_INVALID_HANDLE);
  if (!is_screen(handle) && handle != kKeys) {
    return real<decltype(&::GetConsoleMode)>("GetConsoleMode")(handle, mode);
  }
  if (!may_read(handle)) return refuse(ERROR_ACCESS_DENIED);
  *mode = handle == kKeys ? fake.input_mode : fake.output_mode;
  return TRUE;
}

DWORD WINAPI send_ctrl_break(LPVOID) {
  fake.handler(CTRL_BREAK_EVENT);
  return 0;
}

BOOL WINAPI fake_SetConsoleMode(HANDLE handle, DWORD mode) {
  if (handle == kFile || handle == kErrors) return refuse(ERROR_INVALID_HANDLE);
  if (!is_screen(handle) && handle != kKeys) {
    return real<decltype(&::SetConsoleMode)>("SetConsoleMode")(handle, mode);
  }
  if (!may_read(handle)) return refuse(ERROR_ACCESS_DENIED);
  if (handle == kKeys) {
    if (fake.refuse_key_mode) return refuse(ERROR_INVALID_PARAMETER);
    fake.input_mode = mode;
  } else {
    if (fake.refuse_vt && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      return refuse(ERROR_INVALID_PARAMETER);
    }
    fake.output_mode = mode;
  }
  // The mode is the console's from here on, even while the call returns:
  // a Ctrl+Break now has the console run the handler on a thread of its
  // own, which is given the time to end the process if nothing holds it.
  if (++fake.mode_changes == fake.break_at) {
    const HANDLE thread =
        ::CreateThread(nullptr, 0, send_ctrl_break, nullptr, 0, nullptr);
    ::WaitForSingleObject(thread, 200);
  }
  return TRUE;
}

BOOL WINAPI fake_SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (!fake.active) {
    return real<decltype(&::SetConsoleCtrlHandler)>("SetConsoleCtrlHandler")(
        handler, add);
  }
  if (add) fake.handler = handler;
  return TRUE;
}

HANDLE WINAPI fake_CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD how,
                               DWORD flags, HANDLE from) {
  if (fake.active && std::wstring_view(name) == L"CONOUT$") {
    // The console's other users (the shell, at least) have the screen
    // buffer open to read and write: an open that shares less fails, as a
    // file's does.
    const DWORD both = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if ((share & both) != both) {
      refuse(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    fake.opened_access = access;
    return kOpened;
  }
  return real<decltype(&::CreateFileW)>("CreateFileW")(
      name, access, share, security, how, flags, from);
}

BOOL WINAPI fake_GetConsoleScreenBufferInfo(HANDLE handle,
                                            PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (!is_screen(handle)) return refuse(ERROR_INVALID_HANDLE);
  if (!may_read(handle)) return refuse(ERROR_ACCESS_DENIED);
  *info = {};
  info->dwSize = fake.size;
  info->dwCursorPosition = fake.cursor;
  info->wAttributes = kColours;
  info->srWindow = fake.window;
  info->dwMaximumWindowSize = {fake.size.X, 60};
  return TRUE;
}

// --- The fake console's cells ---

// The second cell of a wide character.
constexpr wchar_t kRightHalf = L'\xFFFF';

// The cell at `at`. The cells are blank to begin with and again after a
// change of the buffer's size.
wchar_t& cell(COORD at) {
  const std::size_t count = static_cast<std::size_t>(fake.size.X) *
                            static_cast<std::size_t>(fake.size.Y);
  if (fake.cells.size() != count) fake.cells.assign(count, L' ');
  return fake.cells[static_cast<std::size_t>(at.Y) * fake.size.X + at.X];
}

// The cursor to the start of the next row; below the last, the buffer's
// rows move up one and the last is a blank one, as a console scrolls.
void next_row() {
  fake.cursor.X = 0;
  if (fake.cursor.Y + 1 < fake.size.Y) {
    ++fake.cursor.Y;
    return;
  }
  cell({0, 0});  // the cells sized
  fake.cells.erase(0, static_cast<std::size_t>(fake.size.X));
  fake.cells.append(static_cast<std::size_t>(fake.size.X), L' ');
  ++fake.scrolls;
}

// Wide as Windows' console draws it, in the fake's own reckoning: the CJK
// blocks and the fullwidth forms.
bool wide(wchar_t unit) {
  return (unit >= 0x1100 && unit <= 0x115F) ||
         (unit >= 0x2E80 && unit <= 0xA4CF) ||
         (unit >= 0xAC00 && unit <= 0xD7A3) ||
         (unit >= 0xF900 && unit <= 0xFAFF) ||
         (unit >= 0xFF00 && unit <= 0xFF60) ||
         (unit >= 0xFFE0 && unit <= 0xFFE6);
}

// One UTF-16 unit drawn as Windows' console draws it in the program's
// output mode (processed output, wrap at the end of a row): CR and LF move
// the cursor; any other unit takes a cell, or two for a wide character,
// which goes whole to the next row where the rest of this one is too short
// (leaving the rest blank); and a row whose last cell is written wraps at
// once.
void draw(wchar_t unit) {
  if (unit == L'\r') {
    fake.cursor.X = 0;
    return;
  }
  if (unit == L'\n') {
    next_row();
    return;
  }
  const SHORT cells = wide(unit) && !fake.unit_cells && fake.size.X > 1 ? 2 : 1;
  if (fake.cursor.X + cells > fake.size.X) {
    cell(fake.cursor) = L' ';
    next_row();
  }
  cell(fake.cursor) = unit;
  if (cells == 2)
    cell({static_cast<SHORT>(fake.cursor.X + 1), fake.cursor.Y}) = kRightHalf;
  fake.cursor.X = static_cast<SHORT>(fake.cursor.X + cells);
  if (fake.cursor.X == fake.size.X) next_row();
}

// What the buffer shows, row after row, blanks left out.
std::wstring visible() {
  cell({0, 0});  // the cells sized
  std::wstring text;
  for (const wchar_t unit : fake.cells) {
    if (unit != L' ' && unit != kRightHalf) text += unit;
  }
  return text;
}

// Text goes in as text, escape sequences too: a console of before VT
// processing, which still takes the mode that asks for it.
BOOL WINAPI fake_WriteConsoleW(HANDLE handle, const void* text, DWORD count,
                               LPDWORD written, LPVOID reserved) {
  if (!is_screen(handle)) {
    return real<decltype(&::WriteConsoleW)>("WriteConsoleW")(
        handle, text, count, written, reserved);
  }
  if (fake.screen_write_error != 0) return refuse(fake.screen_write_error);
  fake.shown.append(static_cast<const wchar_t*>(text), count);
  const std::wstring_view written_text(static_cast<const wchar_t*>(text),
                                       count);
  if (fake.vt_works &&
      (fake.output_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      written_text.starts_with(L"\x1b[")) {
    // A console of today: CSI H homes the cursor in the window, CSI 2 J
    // and CSI 3 J move nothing.
    if (written_text == L"\x1b[H") {
      fake.cursor = {fake.window.Left, fake.window.Top};
    }
    if (written != nullptr) *written = count;
    return TRUE;
  }
  for (const wchar_t unit : written_text) draw(unit);
  if (written != nullptr) *written = count;
  return TRUE;
}

BOOL WINAPI fake_WriteFile(HANDLE handle, LPCVOID bytes, DWORD count,
                           LPDWORD written, LPOVERLAPPED overlapped) {
  if (handle == kFile) return refuse(fake.write_error);
  if (handle == kErrors) {
    fake.errors.append(static_cast<const char*>(bytes), count);
    *written = count;
    return TRUE;
  }
  return real<decltype(&::WriteFile)>("WriteFile")(handle, bytes, count,
                                                   written, overlapped);
}

// For UTF-8, Windows takes no flags but the one for invalid characters,
// and no default character: anything else fails with ERROR_INVALID_FLAGS
// (or ERROR_INVALID_PARAMETER). No bytes at all is no conversion either: a
// write that asks for one has made no progress and would ask again for
// ever, so the case fails there.
int WINAPI fake_MultiByteToWideChar(UINT page, DWORD flags, LPCCH bytes,
                                    int size, LPWSTR wide, int room) {
  if (page == CP_UTF8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS))) {
    refuse(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (fake.active && size == 0) {
    expect(false, "a conversion of no bytes, which Windows refuses");
    finish();
  }
  return real<decltype(&::MultiByteToWideChar)>("MultiByteToWideChar")(
      page, flags, bytes, size, wide, room);
}

int WINAPI fake_WideCharToMultiByte(UINT page, DWORD flags, LPCWCH wide,
                                    int size, LPSTR bytes, int room,
                                    LPCCH default_char, LPBOOL used_default) {
  if (page == CP_UTF8 && (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS))) {
    refuse(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (page == CP_UTF8 && (default_char != nullptr || used_default != nullptr)) {
    refuse(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return real<decltype(&::WideCharToMultiByte)>("WideCharToMultiByte")(
      page, flags, wide, size, bytes, room, default_char, used_default);
}

DWORD WINAPI fake_FormatMessageW(DWORD flags, LPCVOID source, DWORD id,
                                 DWORD language, LPWSTR text, DWORD size,
                                 va_list* arguments) {
  if (!fake.active || id != fake.write_error) {
    return real<decltype(&::FormatMessageW)>("FormatMessageW")(
        flags, source, id, language, text, size, arguments);
  }
  // A message's inserts need arguments; without them, and without
  // FORMAT_MESSAGE_IGNORE_INSERTS, there is no message.
  if (fake.message.find(L'%') != std::wstring::npos &&
      (flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && arguments == nullptr) {
    return refuse(ERROR_INVALID_PARAMETER);
  }
  if (fake.message.size() >= size) return refuse(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(text, fake.message.c_str(),
              (fake.message.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(fake.message.size());
}

BOOL WINAPI fake_FillConsoleOutputCharacterW(HANDLE handle, WCHAR unit,
                                             DWORD count, COORD from,
                                             LPDWORD done) {
  if (!is_screen(handle)) return refuse(ERROR_INVALID_HANDLE);
  fake.filled = count;
  fake.filled_from = from;
  // The cells from `from` on, up to the buffer's end.
  cell({0, 0});  // the cells sized
  const std::size_t first =
      static_cast<std::size_t>(from.Y) * fake.size.X + from.X;
  for (std::size_t i = first; i < first + count && i < fake.cells.size(); ++i) {
    fake.cells[i] = unit;
  }
  *done = count;
  return TRUE;
}

BOOL WINAPI fake_FillConsoleOutputAttribute(HANDLE handle, WORD colours,
                                            DWORD count, COORD, LPDWORD done) {
  if (!is_screen(handle)) return refuse(ERROR_INVALID_HANDLE);
  fake.coloured = colours == kColours ? count : 0;
  *done = count;
  return TRUE;
}

// As Windows checks it: a window inside the buffer, top above bottom; it
// may be smaller than before.
BOOL WINAPI fake_SetConsoleWindowInfo(HANDLE handle, BOOL absolute,
                                      const SMALL_RECT* view) {
  if (!is_screen(handle) || !absolute) return refuse(ERROR_INVALID_PARAMETER);
  if (view->Left < 0 || view->Top < 0 || view->Left > view->Right ||
      view->Top > view->Bottom || view->Right >= fake.size.X ||
      view->Bottom >= fake.size.Y) {
    return refuse(ERROR_INVALID_PARAMETER);
  }
  fake.window = *view;
  return TRUE;
}

// A cursor put outside the window brings the window to it, its size kept.
BOOL WINAPI fake_SetConsoleCursorPosition(HANDLE handle, COORD at) {
  if (!is_screen(handle)) return refuse(ERROR_INVALID_HANDLE);
  fake.cursor = at;
  const SHORT height = static_cast<SHORT>(fake.window.Bottom - fake.window.Top);
  if (at.Y < fake.window.Top) {
    fake.window.Top = at.Y;
    fake.window.Bottom = static_cast<SHORT>(at.Y + height);
  } else if (at.Y > fake.window.Bottom) {
    fake.window.Bottom = at.Y;
    fake.window.Top = static_cast<SHORT>(at.Y - height);
  }
  return TRUE;
}

// A key-down event that types `unit`, with the modifier keys in `state`.
INPUT_RECORD key(wchar_t unit, DWORD state = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.uChar.UnicodeChar = unit;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD key_up(wchar_t unit) {
  INPUT_RECORD record = key(unit);
  record.Event.KeyEvent.bKeyDown = FALSE;
  return record;
}

BOOL WINAPI fake_ReadConsoleInputW(HANDLE handle, PINPUT_RECORD records,
                                   DWORD size, LPDWORD count) {
  if (handle != kKeys) {
    return real<decltype(&::ReadConsoleInputW)>("ReadConsoleInputW")(
        handle, records, size, count);
  }
  // With VT input on, a console hands an arrow over as the terminal's
  // sequence, a key event for each character: ESC [ A for Up.
  if (fake.next_key < fake.keys.size() &&
      fake.keys[fake.next_key].Event.KeyEvent.wVirtualKeyCode == VK_UP &&
      (fake.input_mode & ENABLE_VIRTUAL_TERMINAL_INPUT) != 0) {
    const INPUT_RECORD sequence[] = {key(L'\x1b'), key(L'['), key(L'A')};
    const auto at =
        fake.keys.begin() + static_cast<std::ptrdiff_t>(fake.next_key);
    fake.keys.insert(fake.keys.erase(at), std::begin(sequence),
                     std::end(sequence));
  }
  // A read waits for a key not typed yet; it takes what is waiting.
  if (fake.next_key < fake.keys.size() &&
      fake.keys[fake.next_key].EventType == kTypedLater) {
    ++fake.next_key;
  }
  // Once the keys typed are all read, the console has gone away.
  if (fake.next_key == fake.keys.size()) return refuse(ERROR_INVALID_HANDLE);
  *count = 0;
  while (*count < size && fake.next_key < fake.keys.size() &&
         fake.keys[fake.next_key].EventType != kTypedLater) {
    const INPUT_RECORD& record = fake.keys[fake.next_key++];
    // The buffer's size changed as the event came.
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      fake.size = record.Event.WindowBufferSizeEvent.dwSize;
    }
    records[(*count)++] = record;
  }
  return TRUE;
}

BOOL WINAPI fake_PeekConsoleInputW(HANDLE handle, PINPUT_RECORD records,
                                   DWORD size, LPDWORD count) {
  if (handle != kKeys) {
    return real<decltype(&::PeekConsoleInputW)>("PeekConsoleInputW")(
        handle, records, size, count);
  }
  *count = 0;
  for (std::size_t i = fake.next_key; i < fake.keys.size() && *count < size;
       ++i) {
    if (fake.keys[i].EventType == kTypedLater) {
      // What comes after is typed right after this look.
      fake.keys.erase(fake.keys.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    records[(*count)++] = fake.keys[i];
  }
  return TRUE;
}

DWORD WINAPI fake_GetFileType(HANDLE handle) {
  if (handle == kKeys || is_screen(handle)) return FILE_TYPE_CHAR;
  if (handle == kFile || handle == kErrors) return FILE_TYPE_PIPE;
  return real<decltype(&::GetFileType)>("GetFileType")(handle);
}

BOOL WINAPI fake_GenerateConsoleCtrlEvent(DWORD event, DWORD group) {
  if (fake.active) {  // never to the console the tests run on
    fake.ctrl_c_sent = event == CTRL_C_EVENT && group == 0;
    fake.input_mode_then = fake.input_mode;
    fake.output_mode_then = fake.output_mode;
    return TRUE;
  }
  return real<decltype(&::GenerateConsoleCtrlEvent)>(
      "GenerateConsoleCtrlEvent")(event, group);
}

BOOL WINAPI fake_TerminateProcess(HANDLE process, UINT status) {
  if (fake.active && process == ::GetCurrentProcess() &&
      fake.at_end != nullptr) {
    // Ended from another thread, the process goes on for a moment on the
    // main one: whatever mode that sets then outlasts the program.
    if (::GetCurrentThreadId() != fake.main_thread) ::Sleep(1000);
    fake.at_end(status);
    finish();
  }
  return real<decltype(&::TerminateProcess)>("TerminateProcess")(process,
                                                                 status);
}

// The event of the buffer's size changing to `size`.
INPUT_RECORD resized_to(COORD size) {
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = size;
  return record;
}

void no_end_expected() {
  fake.at_end = [](UINT status) {
    std::fprintf(stderr, "ended with status %#x\n", status);
    expect(false, "the program went on");
  };
}

// Reads a line as the program does, for a case whose console ends the
// program on the way: the verdict comes at that end.
[[noreturn]] void read_until_the_end() {
  truly::console::Console console;
  std::string_view line;
  console.read_line(line);
  expect(false, "the program ended");
  finish();
}

// The line the program reads from `keys`, typed on the console as a case
// set it up; the console is given back after it, as at the program's end.
std::string line_from(std::vector<INPUT_RECORD> keys) {
  no_end_expected();
  fake.keys = std::move(keys);
  truly::console::Console console;
  std::string_view line;
  if (!console.read_line(line)) return "(no line)";
  return std::string(line);
}

// The cases. Each sets the fake console up, then drives the layer.

// Ctrl+Break comes while the program changes a mode (`change`, from 1):
// the output mode and the key mode as it starts, VT processing in the
// clear. The handler must wait for the change to be done and then give
// back the modes found, and no mode set after that may outlast the
// program.
[[noreturn]] void ctrl_break_at(int change) {
  fake.output_mode = 0x7;
  fake.break_at = change;
  fake.at_end = [](UINT status) {
    expect(status == kControlCExit, "status STATUS_CONTROL_C_EXIT");
    expect(fake.input_mode == 0x1F7, "the input mode given back");
    expect(fake.output_mode == 0x7, "the output mode given back");
  };
  terminal::open();
  terminal::clear_screen();
  ::Sleep(10000);
  expect(false, "the handler ended the program");
  finish();
}

// The keys come from the console and standard output goes elsewhere: the
// echo goes to the console's screen buffer, opened as CONOUT$, whose width
// and mode need the right to read it; the screen is no output's to clear.
[[noreturn]] void output_redirected() {
  fake.std_out = kFile;
  fake.output_mode = 0x7;
  const terminal::Streams streams = terminal::open();
  expect(streams.input_is_terminal && !streams.output_is_terminal,
         "keys from the console, output elsewhere");
  expect(terminal::columns() == 97, "the echo's width is the console's");
  expect(fake.output_mode == 0x3, "the echo's output mode is the program's");
  expect(!terminal::clear_screen(), "no clear where the output is no console");
  terminal::restore();
  expect(fake.output_mode == 0x7 && fake.input_mode == 0x1F7,
         "the modes given back");
  finish();
}

// The clear where the console's own sequences cannot do it: the whole
// buffer blanked in the console's colours, the window brought to the top
// with its height kept, the cursor home, and VT processing off again.
struct ClearSetup {
  bool refuse_vt;   // or take the mode and print the sequences as text
  bool keys_piped;  // the input not a console: no echo handle
  COORD size;       // the buffer's
  SMALL_RECT window;
};

[[noreturn]] void clear_on(const ClearSetup& setup) {
  fake.refuse_vt = setup.refuse_vt;
  if (setup.keys_piped) fake.std_in = kFile;
  fake.size = setup.size;
  fake.window = setup.window;
  fake.cursor = {4, static_cast<SHORT>(setup.window.Bottom - 2)};
  const SHORT height =
      static_cast<SHORT>(setup.window.Bottom - setup.window.Top);
  terminal::open();
  expect(terminal::clear_screen(), "the screen cleared");
  const DWORD cells = static_cast<DWORD>(setup.size.X * setup.size.Y);
  expect(fake.filled == cells && fake.filled_from.X == 0 &&
             fake.filled_from.Y == 0,
         "the whole buffer blanked");
  expect(fake.coloured == cells, "in the console's colours");
  expect(fake.window.Left == 0 && fake.window.Top == 0 &&
             fake.window.Right == setup.window.Right &&
             fake.window.Bottom == height,
         "the window at the top, as tall as before");
  expect(fake.cursor.X == 0 && fake.cursor.Y == 0, "the cursor home");
  expect(fake.output_mode == 0x3, "VT processing off again");
  finish();
}

// A write that fails with an error of `message`: the message, whole, on
// one line, just as it stands, and status 1.
[[noreturn]] void message_shown(std::wstring message, std::string line) {
  fake.std_out = kFile;
  fake.write_error = 0x20000017;  // a code of no system's own
  fake.message = std::move(message);
  fake.expected_errors = "truly-random: standard output: " + line + "\n";
  fake.at_end = [](UINT status) {
    if (!expect(fake.errors == fake.expected_errors,
                "the whole message, one line")) {
      std::fprintf(stderr, "  written (%zu bytes): %s\n", fake.errors.size(),
                   fake.errors.c_str());
    }
    expect(status == 1, "status 1");
  };
  terminal::open();
  terminal::write_output("49\n");
  expect(false, "the program ended");
  finish();
}

// A write to the console that fails ends the program with status 1 and a
// line saying why, the modes given back, as a failed write to a file does.
[[noreturn]] void console_write_fails() {
  fake.output_mode = 0x7;
  fake.write_error = 0x20000017;  // a code of no system's own
  fake.screen_write_error = fake.write_error;
  fake.message = L"The console is gone.\r\n";
  fake.at_end = [](UINT status) {
    if (!expect(fake.errors ==
                    "truly-random: standard output: The console is gone.\n",
                "the failure said")) {
      std::fprintf(stderr, "  written (%zu bytes): %s\n", fake.errors.size(),
                   fake.errors.c_str());
    }
    expect(status == 1, "status 1");
    expect(fake.output_mode == 0x7, "the output mode given back");
  };
  terminal::open();
  terminal::write_output("49\n");
  expect(false, "the program ended");
  finish();
}

// The console goes away while the program waits for a key: it ends with
// status 1, the modes given back.
[[noreturn]] void console_gone() {
  fake.output_mode = 0x7;
  fake.at_end = [](UINT status) {
    expect(status == 1, "status 1");
    expect(fake.input_mode == 0x1F7, "the input mode given back");
    expect(fake.output_mode == 0x7, "the output mode given back");
  };
  read_until_the_end();
}

// The clear on a console that acts on the sequences, its buffer the window
// (a pseudoconsole's): home, the screen, the scrollback, and no more.
[[noreturn]] void clear_by_vt() {
  fake.vt_works = true;
  fake.size = {97, 30};
  fake.cursor = {4, 20};
  terminal::open();
  expect(terminal::clear_screen(), "the screen cleared");
  expect(fake.shown == L"\x1b[H\x1b[2J\x1b[3J", "CSI H, CSI 2 J, CSI 3 J");
  expect(fake.filled == 0, "no buffer fill");
  expect(fake.output_mode == 0x3, "VT processing off again");
  finish();
}

// Text to the console in pieces of at most 512 bytes, none of them ending
// inside a character: an é across the first piece's end; a text of one byte
// less than a piece; and 600 bytes that continue a character none of them
// starts, where a piece can only be cut inside one, and is taken whole,
// each byte shown as U+FFFD.
struct Text {
  std::string bytes;
  std::wstring shown;
  const char* what;
};

[[noreturn]] void long_text() {
  terminal::open();
  const Text texts[] = {
      {std::string(511, 'a') + "\xC3\xA9" + std::string(100, 'b'),
       std::wstring(511, L'a') + L"\xE9" + std::wstring(100, L'b'),
       "the text whole, \xC3\xA9 included"},
      {std::string(511, 'c'), std::wstring(511, L'c'), "511 bytes, no more"},
      {std::string(600, '\x80'), std::wstring(600, L'\xFFFD'),
       "600 continuation bytes, each a U+FFFD"},
  };
  for (const Text& text : texts) {
    fake.shown.clear();
    terminal::write_output(text.bytes);
    expect(fake.shown == text.shown, text.what);
  }
  finish();
}

// A change of the buffer's size between keys, after the program cleared
// the screen: the line is drawn again, each character whole.
[[noreturn]] void redrawn_after_a_resize() {
  no_end_expected();
  const INPUT_RECORD resized = resized_to({60, 300});
  fake.keys = {key(L'4'), key(L'\xE9'), resized, key(L'\r')};
  truly::console::Console console;
  console.clear_screen();  // the screen is the program's, to draw again
  std::string_view line;
  expect(console.read_line(line) && line == "4\xC3\xA9", "the line 4é");
  const std::size_t last = fake.shown.rfind(L"4\xE9\r\n");
  expect(last != std::wstring::npos && last > 0 &&
             fake.shown.find(L"4\xE9") < last,
         "4é echoed, then drawn again");
  if (failed) std::fprintf(stderr, "  shown: %ls\n", fake.shown.c_str());
  finish();
}

// Ctrl+C read as a key: the modes are given back first, then the console's
// processes get Ctrl+C, and the program ends as Ctrl+C ends it.
[[noreturn]] void ctrl_c_key() {
  fake.output_mode = 0x7;
  fake.keys = {key(L'4'), key(L'\x03', LEFT_CTRL_PRESSED)};
  fake.at_end = [](UINT status) {
    expect(status == kControlCExit, "status STATUS_CONTROL_C_EXIT");
    expect(fake.ctrl_c_sent, "Ctrl+C sent to the console's processes");
    expect(fake.input_mode_then == 0x1F7 && fake.output_mode_then == 0x7,
           "the modes given back before");
  };
  read_until_the_end();
}

// Size changes come in a burst, and a key is typed just as the program
// looks at what waits behind them: the sizes are taken, the key is not.
[[noreturn]] void key_behind_a_burst() {
  const INPUT_RECORD resized = resized_to({97, 300});
  INPUT_RECORD later{};
  later.EventType = kTypedLater;
  expect(line_from({key(L'4'), resized, resized, resized, later, resized, later,
                    key(L'5'), key(L'\r')}) == "45",
         "the line 45");
  finish();
}

// The modes Windows Terminal hands over, VT input among them: the program
// turns VT input off, so that an arrow stays a key of its own, which the
// line ignores; the modes found go back at the end.
[[noreturn]] void windows_terminal_modes() {
  fake.input_mode = 0x2F7;
  fake.output_mode = 0x7;
  INPUT_RECORD up = key(L'\0');
  up.Event.KeyEvent.wVirtualKeyCode = VK_UP;
  expect(line_from({key(L'4'), up, key(L'9'), key(L'\r')}) == "49",
         "the line 49");
  expect(fake.input_mode == 0x2F7 && fake.output_mode == 0x7,
         "the modes given back");
  finish();
}

// Ctrl+Enter types LF, which ends the line as Enter does, even right
// behind another key; only right behind Enter is it Enter's own.
[[noreturn]] void lf_behind_a_key() {
  expect(line_from({key(L'4'), key(L'\n', LEFT_CTRL_PRESSED), key(L'5'),
                    key(L'\r')}) == "4",
         "the line 4");
  finish();
}

// Keys as the console hands them over. A low surrogate half with no high
// one before it is no character; U+2A7FF comes as D869 DFFF, the highest
// low half. Ctrl+Backspace types DEL, which erases as
// Backspace does, and ends the wait for any key. An LF right behind Enter
// is Enter's own (a terminal's CR LF), not a key at the wait.
[[noreturn]] void keys_as_events() {
  no_end_expected();
  fake.keys = {key(L'4'),
               key(L'\xDC00'),
               key(L'9'),
               key(L'9'),
               key(L'\x7F', LEFT_CTRL_PRESSED),
               key(L'\xA3'),
               key(L'\xD869'),
               key(L'\xDFFF'),
               key(L'\r'),
               key(L'\n', LEFT_CTRL_PRESSED)};
  // Ten key-ups already waiting behind the Enter, more than the program
  // looks at there, and then Ctrl+Backspace.
  fake.keys.insert(fake.keys.end(), 10, key_up(L'9'));
  fake.keys.push_back(key(L'\x7F', LEFT_CTRL_PRESSED));
  truly::console::Console console;
  std::string_view line;
  expect(console.read_line(line) && line == "49\xC2\xA3\xF0\xAA\x9F\xBF",
         "the line 49£\xF0\xAA\x9F\xBF");
  expect(fake.shown == L"499\xA3\xD869\xDFFF\r\n" && fake.filled == 1 &&
             fake.coloured == 1,
         "499£\xF0\xAA\x9F\xBF echoed, one erased (in the console's "
         "colours), then the line's end");
  expect(console.read_key() == 0x7F, "Ctrl+Backspace ends the wait");
  finish();
}

// A console that refuses the key mode still hands over key events: the
// line is read from them, with the program's echo, and no mode is put
// back that was not taken.
[[noreturn]] void key_mode_refused() {
  fake.refuse_key_mode = true;
  expect(line_from({key(L'7'), key(L'\r')}) == "7", "the line 7");
  expect(fake.shown == L"7\r\n", "7 echoed, then the line's end");
  finish();
}

// Characters typed on the buffer's last row, so that the console scrolls
// each time a row fills, then erased one by one: the buffer is blank again,
// and the cursor where the first character went, on the narrowest buffers
// too, and on a console that draws characters narrower or wider than their
// width.
struct NarrowSetup {
  SHORT columns;
  SHORT column;       // where typing starts, on the last of four rows
  const char* typed;  // as UTF-8
  const wchar_t* shown;
  bool unit_cells = false;
};

[[noreturn]] void erased_on_the_last_row(const NarrowSetup& setup) {
  fake.size = {setup.columns, 4};
  fake.window = {0, 0, static_cast<SHORT>(setup.columns - 1), 3};
  fake.cursor = {setup.column, 3};
  fake.unit_cells = setup.unit_cells;
  terminal::open();
  std::size_t count = 0;
  for (std::string_view typed = setup.typed; !typed.empty(); ++count) {
    std::size_t size = 1;  // one character, as each key echoes it
    while (size < typed.size() &&
           (static_cast<unsigned char>(typed[size]) & 0xC0) == 0x80) {
      ++size;
    }
    terminal::write_echo(typed.substr(0, size));
    typed.remove_prefix(size);
  }
  expect(visible() == setup.shown, "the characters shown");
  const COORD first = {setup.column, static_cast<SHORT>(3 - fake.scrolls)};
  for (; count > 0; --count) terminal::write_echo({}, 1);
  expect(visible().empty(), "every character erased");
  expect(fake.cursor.X == first.X && fake.cursor.Y == first.Y,
         "the cursor where the first character went");
  if (failed) {
    std::fprintf(stderr, "  left:");
    for (const wchar_t unit : visible()) std::fprintf(stderr, " U+%04X", unit);
    std::fprintf(stderr, "\n");
  }
  finish();
}

struct Case {
  const char* name;
  void (*run)();
};

constexpr Case kCases[] = {
    {"ctrl_break_at_the_output_mode", [] { ctrl_break_at(1); }},
    {"ctrl_break_at_the_key_mode", [] { ctrl_break_at(2); }},
    {"ctrl_break_at_the_clear", [] { ctrl_break_at(3); }},
    {"output_redirected", output_redirected},
    // An old Windows 10 console, its window scrolled a little down a tall
    // buffer, the keys from a pipe; and Windows 8's, which refuses VT
    // processing, with no rows scrolled back.
    {"clear_printing_vt",
     [] {
       clear_on({false, true, {97, 300}, {0, 10, 96, 39}});
     }},
    {"clear_refusing_vt",
     [] {
       clear_on({true, false, {97, 30}, {0, 0, 96, 29}});
     }},
    // A console of today, which acts on the sequences: they clear it all.
    {"clear_by_vt", clear_by_vt},
    {"long_text", long_text},
    {"redrawn_after_a_resize", redrawn_after_a_resize},
    // As long as the system gives: 255 UTF-16 units, 253 of them CJK.
    {"long_message",
     [] {
       std::string line;
       for (int i = 0; i < 252; ++i) line += "\xE6\x9B\xB8";
       message_shown(std::wstring(252, L'\x66F8') + L"\x3002\r\n",
                     line + "\xE3\x80\x82");
     }},
    // With an insert, as many system messages have, that the program has
    // nothing for.
    {"message_with_an_insert",
     [] {
       message_shown(L"The file %1 cannot be written.\r\n",
                     "The file %1 cannot be written.");
     }},
    {"console_gone", console_gone},
    {"console_write_fails", console_write_fails},
    {"keys_as_events", keys_as_events},
    {"key_mode_refused", key_mode_refused},
    {"ctrl_c_key", ctrl_c_key},
    {"windows_terminal_modes", windows_terminal_modes},
    {"lf_behind_a_key", lf_behind_a_key},
    {"key_behind_a_burst", key_behind_a_burst},
    // One column, where no wrap sends the cursor's column back; two, where
    // a wide character fills a row, or after a narrow one goes whole to the
    // next and fills that (two rows at once); three, where it does not fit
    // in the last column.
    {"erased_at_1_column",
     [] {
       erased_on_the_last_row({1, 0, "12", L"12"});
     }},
    {"erased_at_2_columns",
     [] {
       erased_on_the_last_row({2, 0,
                               "\xE4\xB8\xAD"
                               "1\xE4\xB8\xAD",
                               L"\x4E2D"
                               L"1\x4E2D"});
     }},
    {"erased_at_3_columns",
     [] {
       erased_on_the_last_row({3, 2, "\xE4\xB8\xAD", L"\x4E2D"});
     }},
    // Each UTF-16 unit in a cell of its own, as wine draws them: a wide
    // character that fills the row by its width moves the cursor on along
    // it, and U+10400, one column wide, fills it with its two units.
    {"erased_where_each_unit_is_a_cell",
     [] {
       erased_on_the_last_row({3, 0,
                               "\xE4\xB8\xAD\xF0\x90\x90\x80"
                               "\xE4\xB8\xAD\xE4\xB8\xAD",
                               L"\x4E2D\xD801\xDC00\x4E2D\x4E2D", true});
     }},
};

}  // namespace

// The import slots that the layer's calls go through.
extern "C" {
decltype(&::GetStdHandle) __imp_GetStdHandle = fake_GetStdHandle;
decltype(&::GetConsoleMode) __imp_GetConsoleMode = fake_GetConsoleMode;
decltype(&::SetConsoleMode) __imp_SetConsoleMode = fake_SetConsoleMode;
decltype(&::SetConsoleCtrlHandler) __imp_SetConsoleCtrlHandler =
    fake_SetConsoleCtrlHandler;
decltype(&::CreateFileW) __imp_CreateFileW = fake_CreateFileW;
decltype(&::GetConsoleScreenBufferInfo) __imp_GetConsoleScreenBufferInfo =
    fake_GetConsoleScreenBufferInfo;
decltype(&::WriteConsoleW) __imp_WriteConsoleW = fake_WriteConsoleW;
decltype(&::WriteFile) __imp_WriteFile = fake_WriteFile;
decltype(&::FormatMessageW) __imp_FormatMessageW = fake_FormatMessageW;
decltype(&::MultiByteToWideChar) __imp_MultiByteToWideChar =
    fake_MultiByteToWideChar;
decltype(&::WideCharToMultiByte) __imp_WideCharToMultiByte =
    fake_WideCharToMultiByte;
decltype(&::FillConsoleOutputCharacterW) __imp_FillConsoleOutputCharacterW =
    fake_FillConsoleOutputCharacterW;
decltype(&::FillConsoleOutputAttribute) __imp_FillConsoleOutputAttribute =
    fake_FillConsoleOutputAttribute;
decltype(&::SetConsoleWindowInfo) __imp_SetConsoleWindowInfo =
    fake_SetConsoleWindowInfo;
decltype(&::SetConsoleCursorPosition) __imp_SetConsoleCursorPosition =
    fake_SetConsoleCursorPosition;
decltype(&::ReadConsoleInputW) __imp_ReadConsoleInputW = fake_ReadConsoleInputW;
decltype(&::PeekConsoleInputW) __imp_PeekConsoleInputW = fake_PeekConsoleInputW;
decltype(&::GetFileType) __imp_GetFileType = fake_GetFileType;
decltype(&::GenerateConsoleCtrlEvent) __imp_GenerateConsoleCtrlEvent =
    fake_GenerateConsoleCtrlEvent;
decltype(&::TerminateProcess) __imp_TerminateProcess = fake_TerminateProcess;
}

// A crash fails the case: wine would start its debugger and end with
// status 0.
LONG WINAPI on_crash(EXCEPTION_POINTERS* crash) {
  std::fprintf(stderr, "failed: exception %#lx\n",
               crash->ExceptionRecord->ExceptionCode);
  failed = true;
  finish();
}

int main(int argc, char** argv) {
  ::SetUnhandledExceptionFilter(on_crash);
  for (const Case& one : kCases) {
    if (argc == 2 && std::strcmp(argv[1], one.name) == 0) {
      fake.active = true;
      fake.main_thread = ::GetCurrentThreadId();
      one.run();
    }
  }
  for (const Case& one : kCases) std::printf("%s\n", one.name);
  return argc == 1 ? 0 : 2;
}
