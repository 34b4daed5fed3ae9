// A test tool: starts a program in this process's own console after setting
// the console's modes, and while it runs, waits for text on the console's
// screen, puts key events into the console's input and sends Ctrl+Break, as
// its command line asks; then notes the console's modes as the program left
// them and ends with the program's exit code.
//
//   console_launcher [OPTION...] -- PROGRAM [ARGUMENT...]
//
// Before the start:
//   --output-mode MODE  the screen buffer's mode (CONOUT$), C notation
//   --input-mode MODE   the input's mode (CONIN$)
//   --report FILE       where the modes and anything amiss are written
//   --stdin FILE        the program's standard input comes from FILE (a
//                       folder too, which cannot be read)
//   --stdin-text TEXT   the program's standard input is a pipe holding
//                       TEXT (as UTF-8, "\n" for a line end), its writer
//                       gone after it, as cmd.exe's `echo 100| PROGRAM`
//   --stdout FILE       the program's standard output goes to FILE
//   --ignore-ctrl-c     the program starts with Ctrl+C ignored, as the
//                       inherited attribute leaves it (SetConsoleCtrlHandler
//                       with no handler: `start /b`, a parent ignoring it)
//   --new-group         the program starts in a process group of its own
//                       (CREATE_NEW_PROCESS_GROUP), which ignores Ctrl+C too
//   --scrollback ROWS   the screen buffer ROWS taller than the window, and
//                       all of it written with numbered filler rows, as the
//                       classic console's buffer keeps what scrolled away
// After the end:
//   --await-ctrl-c      wait until a Ctrl+C event has reached the launcher
//                       (which shares the console), for 10 seconds at most
//   --buffer FILE       every row of the screen buffer into FILE as UTF-8,
//                       one a line, without trailing blanks
// While the program runs, in the order given:
//   --wait TEXT         until the screen buffer holds TEXT (rows read as one
//                       string, so TEXT may run across a wrap)
//   --modes             note the modes as they are now
//   --keys KEYS         put the key events KEYS into the console's input
//   --break             Ctrl+Break to the console's processes (the
//                       launcher ignores its own)
//   --resize COLSxROWS  the screen buffer, and the window with it, to
//                       COLS by ROWS, as a host does when its window is
//                       resized; every cell is filled with "~" first, which
//                       only the program's own clear takes away, and the
//                       launcher waits until none is left
//   --drag COLSxROWS    the same, with no marks and no wait: one of the
//                       many sizes a dragged window goes through
//   --expect FILE       until the screen buffer's rows, one a line without
//                       trailing blanks, and then "cursor X Y" (from 0) are
//                       FILE's text; if they never are, what they were last
//                       goes into FILE.got
//
// KEYS is a string of these, one after another:
//   c                   any other character: its key's key-down and key-up,
//                       both carrying the character, as a console sends
//                       them; "{{" is "{"
//   {U+XXXX}            the same for the character XXXX (hexadecimal)
//   {enter}             Enter: VK_RETURN with CR
//   {ctrl-enter}        Ctrl+Enter: VK_RETURN with Ctrl held and LF
//   {bs}                Backspace: VK_BACK with BS
//   {ctrl+c}            Ctrl+c, c a letter: its key with Ctrl held, carrying
//                       the control character, as a console reads Ctrl+C
//                       when it is not a signal
//   {alt}               Alt pressed and released, no character
//   {alt+c}             Alt+c: c's key-down and key-up with Alt held, both
//                       carrying the character
//   {ralt+c}            the same with the right Alt key
//   {altgr+c}           c typed with AltGr, as Windows reports it: the left
//                       Ctrl and the right Alt held, the key carrying c
//   {locks:c}           c with Caps Lock, Num Lock and Scroll Lock on
//   {up:c}              c's key-up alone, carrying the character
//   {alt-up:c}          c as Alt+Numpad entry delivers it: Alt's key-down,
//                       then Alt's key-up carrying the character; one beyond
//                       U+FFFF comes as its two UTF-16 halves, each on a
//                       key-up of Alt of its own
// where c is one character, or U+XXXX.
//
// The program's standard streams are the launcher's own, but for one the
// launcher has none of, which is the console's: a program a pseudoconsole
// starts is given none under wine, where Windows gives it the console's.
//
// The report has one line for each state noted: "before" (the modes the
// program starts with), "during" (each --modes) and "after" (once it has
// ended), each as "input=0x... output=0x...", then "unread=N" with the
// number of input events the program left unread, "ctrl-c=N" with the
// number of Ctrl+C events that reached the launcher, and "status=0x..."
// with the program's exit code. A wait that ended without its text, and any
// call that failed, add a line of their own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "host_report.h"

const char truly::testing::kToolName[] = "console_launcher";

namespace {

using truly::testing::note;
using truly::testing::usage;
using truly::testing::write_file;
using truly::testing::write_report;

constexpr DWORD kPollMs = 20;
constexpr ULONGLONG kWaitLimitMs = 30000;
// Shorter than the tests' own waits, so that they see the report.
constexpr DWORD kCtrlCWaitMs = 10000;

HANDLE console_in = INVALID_HANDLE_VALUE;
HANDLE console_out = INVALID_HANDLE_VALUE;

// --- The report's lines ---

// Text from the command line, as UTF-8 for the report.
std::string utf8(const wchar_t* text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr,
                        nullptr);
  bytes.pop_back();  // the terminating NUL
  return bytes;
}

void note_modes(const char* when) {
  DWORD in = 0;
  DWORD out = 0;
  const BOOL in_ok = ::GetConsoleMode(console_in, &in);
  const BOOL out_ok = ::GetConsoleMode(console_out, &out);
  if (!in_ok || !out_ok) {
    note("%s: GetConsoleMode failed (%lu)", when, ::GetLastError());
    return;
  }
  note("%s input=0x%lx output=0x%lx", when, in, out);
}

// --- Key events ---

KEY_EVENT_RECORD key_event(bool down, WORD virtual_key, wchar_t unit,
                           DWORD state) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = virtual_key;
  key.wVirtualScanCode =
      static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
  key.uChar.UnicodeChar = unit;
  key.dwControlKeyState = state;
  return key;
}

struct Typed {
  WORD virtual_key = 0;
  DWORD state = 0;  // Shift, where the layout needs it for the character
};

// The key that types `unit` on the keyboard layout, if there is one.
Typed key_for(wchar_t unit) {
  Typed typed;
  const SHORT scan = ::VkKeyScanW(unit);
  if (scan == -1) return typed;
  typed.virtual_key = static_cast<WORD>(scan & 0xFF);
  if ((scan & 0x100) != 0) typed.state |= SHIFT_PRESSED;
  if ((scan & 0x200) != 0) typed.state |= LEFT_CTRL_PRESSED;
  if ((scan & 0x400) != 0) typed.state |= LEFT_ALT_PRESSED;
  return typed;
}

class KeyScript {
 public:
  // Parses `keys`; false, with a note, when it is not well formed.
  bool parse(const wchar_t* keys) {
    for (const wchar_t* p = keys; *p != L'\0';) {
      if (*p != L'{') {
        type(*p++);
        continue;
      }
      if (p[1] == L'{') {
        type(L'{');
        p += 2;
        continue;
      }
      const wchar_t* close = std::wcschr(p, L'}');
      if (close == nullptr) return bad(keys);
      if (!item(std::wstring(p + 1, close))) return bad(keys);
      p = close + 1;
    }
    return true;
  }

  // Puts every event into the console's input, in order.
  bool send() const {
    std::vector<INPUT_RECORD> records;
    for (const KEY_EVENT_RECORD& key : events_) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent = key;
      records.push_back(record);
    }
    std::size_t done = 0;
    while (done < records.size()) {
      DWORD written = 0;
      if (!::WriteConsoleInputW(console_in, records.data() + done,
                                static_cast<DWORD>(records.size() - done),
                                &written) ||
          written == 0) {
        note("WriteConsoleInputW failed (%lu)", ::GetLastError());
        return false;
      }
      done += written;
    }
    return true;
  }

 private:
  bool bad(const wchar_t* keys) {
    note("keys not understood: %s", utf8(keys).c_str());
    return false;
  }

  void add(bool down, WORD virtual_key, wchar_t unit, DWORD state) {
    events_.push_back(key_event(down, virtual_key, unit, state));
  }

  void press(WORD virtual_key, wchar_t unit, DWORD state) {
    add(true, virtual_key, unit, state);
    add(false, virtual_key, unit, state);
  }

  void type(wchar_t unit) {
    const Typed typed = key_for(unit);
    press(typed.virtual_key, unit, typed.state);
  }

  // One character, given as itself or as U+XXXX, as its one or two UTF-16
  // units.
  static bool character(const std::wstring& text, std::wstring& units) {
    units.clear();
    const bool pair = text.size() == 2 && text[0] >= 0xD800 &&
                      text[0] <= 0xDBFF && text[1] >= 0xDC00 &&
                      text[1] <= 0xDFFF;
    if (text.size() == 1 || pair) {
      units = text;
      return true;
    }
    if (text.size() < 3 || text.compare(0, 2, L"U+") != 0) return false;
    wchar_t* end = nullptr;
    const unsigned long code = std::wcstoul(text.c_str() + 2, &end, 16);
    if (*end != L'\0' || code > 0x10FFFF) return false;
    if (code < 0x10000) {
      units += static_cast<wchar_t>(code);
    } else {
      units += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
    return true;
  }

  bool item(const std::wstring& name) {
    std::wstring units;
    if (name == L"enter") {
      press(VK_RETURN, L'\r', 0);
    } else if (name == L"ctrl-enter") {
      press(VK_RETURN, L'\n', LEFT_CTRL_PRESSED);
    } else if (name == L"bs") {
      press(VK_BACK, L'\b', 0);
    } else if (name.size() == 6 && name.compare(0, 5, L"ctrl+") == 0 &&
               std::iswalpha(name[5])) {
      const wchar_t letter = static_cast<wchar_t>(std::towupper(name[5]));
      press(static_cast<WORD>(letter), static_cast<wchar_t>(letter & 0x1F),
            LEFT_CTRL_PRESSED);
    } else if (name == L"alt") {
      add(true, VK_MENU, 0, LEFT_ALT_PRESSED);
      add(false, VK_MENU, 0, 0);
    } else if ((name.compare(0, 4, L"alt+") == 0 &&
                character(name.substr(4), units) && units.size() == 1) ||
               (name.compare(0, 5, L"ralt+") == 0 &&
                character(name.substr(5), units) && units.size() == 1)) {
      // The right Alt key is an extended key of its own.
      const bool right = name[0] == L'r';
      const DWORD alt = right ? RIGHT_ALT_PRESSED : LEFT_ALT_PRESSED;
      const DWORD extended = right ? ENHANCED_KEY : 0;
      const Typed typed = key_for(units[0]);
      add(true, VK_MENU, 0, alt | extended);
      press(typed.virtual_key, units[0], typed.state | alt);
      add(false, VK_MENU, 0, extended);
    } else if (name.compare(0, 6, L"altgr+") == 0 &&
               character(name.substr(6), units) && units.size() == 1) {
      // Windows reports AltGr as the left Ctrl and the right Alt together.
      const DWORD altgr = LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED;
      const Typed typed = key_for(units[0]);
      add(true, VK_CONTROL, 0, LEFT_CTRL_PRESSED);
      add(true, VK_MENU, 0, altgr | ENHANCED_KEY);
      press(typed.virtual_key, units[0], typed.state | altgr);
      add(false, VK_MENU, 0, LEFT_CTRL_PRESSED | ENHANCED_KEY);
      add(false, VK_CONTROL, 0, 0);
    } else if (name.compare(0, 6, L"locks:") == 0 &&
               character(name.substr(6), units) && units.size() == 1) {
      const Typed typed = key_for(units[0]);
      press(typed.virtual_key, units[0],
            typed.state | CAPSLOCK_ON | NUMLOCK_ON | SCROLLLOCK_ON);
    } else if (name.compare(0, 3, L"up:") == 0 &&
               character(name.substr(3), units) && units.size() == 1) {
      const Typed typed = key_for(units[0]);
      add(false, typed.virtual_key, units[0], typed.state);
    } else if (name.compare(0, 7, L"alt-up:") == 0 &&
               character(name.substr(7), units)) {
      add(true, VK_MENU, 0, LEFT_ALT_PRESSED);
      for (const wchar_t unit : units) add(false, VK_MENU, unit, 0);
    } else if (name.compare(0, 2, L"U+") == 0 && character(name, units)) {
      for (const wchar_t unit : units) type(unit);
    } else {
      return false;
    }
    return true;
  }

  std::vector<KEY_EVENT_RECORD> events_;
};

// --- The screen ---

bool screen_shows(const std::wstring& text) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console_out, &info)) return false;
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  std::wstring buffer(cells, L' ');
  DWORD read = 0;
  if (!::ReadConsoleOutputCharacterW(console_out, buffer.data(), cells, {0, 0},
                                     &read)) {
    return false;
  }
  buffer.resize(read);
  return buffer.find(text) != std::wstring::npos;
}

// Makes the buffer `rows` taller than the window and fills all of it, the
// window at the bottom, with the cursor on its last row.
bool add_scrollback(SHORT rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console_out, &info)) return false;
  const SHORT height =
      static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  const COORD size = {info.dwSize.X, static_cast<SHORT>(height + rows)};
  if (!::SetConsoleScreenBufferSize(console_out, size)) return false;
  for (SHORT row = 0; row < size.Y; ++row) {
    wchar_t line[32];
    const int length = std::swprintf(line, 32, L"filler row %d", row + 1);
    DWORD written = 0;
    if (length < 0 || !::WriteConsoleOutputCharacterW(
                          console_out, line, static_cast<DWORD>(length),
                          {0, row}, &written)) {
      return false;
    }
  }
  const SMALL_RECT window = {0, rows, static_cast<SHORT>(info.dwSize.X - 1),
                             static_cast<SHORT>(size.Y - 1)};
  return ::SetConsoleWindowInfo(console_out, TRUE, &window) &&
         ::SetConsoleCursorPosition(console_out,
                                    {0, static_cast<SHORT>(size.Y - 1)});
}

// Every row of the screen buffer, one a line, without trailing blanks, and
// with `cursor` then "cursor X Y", as UTF-8; false when it cannot be read.
bool buffer_text(std::string& text, bool cursor) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console_out, &info)) return false;
  std::wstring rows;
  std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    DWORD read = 0;
    if (!::ReadConsoleOutputCharacterW(console_out, row.data(),
                                       static_cast<DWORD>(row.size()), {0, y},
                                       &read)) {
      return false;
    }
    const std::size_t end =
        row.find_last_not_of(L' ', read == 0 ? 0 : read - 1);
    if (end != std::wstring::npos) rows.append(row, 0, end + 1);
    rows += L'\n';
  }
  if (cursor) {
    wchar_t line[48];
    std::swprintf(line, 48, L"cursor %d %d\n", info.dwCursorPosition.X,
                  info.dwCursorPosition.Y);
    rows += line;
  }
  text = utf8(rows.c_str());
  return true;
}

bool write_buffer(const wchar_t* path) {
  std::string text;
  return buffer_text(text, false) && write_file(path, text);
}

// How a wait for the screen ended.
enum class Waited { kHolds, kEnded, kTimedOut };

// Polls `holds` until it is true, the program has ended (looked at once
// more then) or the wait has gone on too long.
template <typename Condition>
Waited wait_until(HANDLE child, Condition holds) {
  const ULONGLONG deadline = ::GetTickCount64() + kWaitLimitMs;
  while (!holds()) {
    if (::WaitForSingleObject(child, kPollMs) == WAIT_OBJECT_0) {
      return holds() ? Waited::kHolds : Waited::kEnded;
    }
    if (::GetTickCount64() >= deadline) return Waited::kTimedOut;
  }
  return Waited::kHolds;
}

// Until the buffer and the cursor are as the file at `path` says.
bool expect_screen(HANDLE child, const wchar_t* path) {
  std::string expected;
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  char block[4096];
  DWORD got = 0;
  while (file != INVALID_HANDLE_VALUE &&
         ::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) {
    expected.append(block, got);
  }
  if (file == INVALID_HANDLE_VALUE) {
    note("%s cannot be read", utf8(path).c_str());
    return false;
  }
  ::CloseHandle(file);
  std::string shown;
  const auto as_expected = [&shown, &expected] {
    return buffer_text(shown, true) && shown == expected;
  };
  if (wait_until(child, as_expected) == Waited::kHolds) return true;
  note("the screen is not %s", utf8(path).c_str());
  write_file((std::wstring(path) + L".got").c_str(), shown);
  return false;
}

// The buffer and the window to `size`, with `mark` every cell filled with
// "~" first: marks that only the program's clear takes away, made before
// the program can hear of the change. A buffer cannot be narrower or
// shorter than its window, so the window shrinks first and grows last.
// wine's console now and then refuses one of the steps while it is busy
// drawing; they are tried again from the size the buffer has then.
bool resize_buffer(COORD size, bool mark) {
  bool marked = !mark;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) ::Sleep(kPollMs);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console_out, &info)) continue;
    DWORD done = 0;
    const SMALL_RECT small = {
        0, 0, static_cast<SHORT>(std::min(size.X, info.dwSize.X) - 1),
        static_cast<SHORT>(std::min(size.Y, info.dwSize.Y) - 1)};
    const SMALL_RECT whole = {0, 0, static_cast<SHORT>(size.X - 1),
                              static_cast<SHORT>(size.Y - 1)};
    if (!marked) {
      if (!::FillConsoleOutputCharacterW(
              console_out, L'~',
              static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y, {0, 0},
              &done)) {
        continue;
      }
      marked = true;
    }
    if (::SetConsoleWindowInfo(console_out, TRUE, &small) &&
        ::SetConsoleScreenBufferSize(console_out, size) &&
        ::SetConsoleWindowInfo(console_out, TRUE, &whole)) {
      return true;
    }
  }
  return false;
}

// Until no mark of resize_buffer is left: the program has cleared the
// screen to draw it again.
bool wait_for_clear(HANDLE child) {
  if (wait_until(child, [] { return !screen_shows(L"~"); }) == Waited::kHolds) {
    return true;
  }
  note("the screen was not cleared after the resize");
  return false;
}

// True once the screen shows `text`; false when the program ended first or
// the wait went on too long.
bool wait_for_text(HANDLE child, const wchar_t* text) {
  switch (wait_until(child, [text] { return screen_shows(text); })) {
    case Waited::kHolds:
      return true;
    case Waited::kEnded:
      note("the program ended before the screen showed: %s",
           utf8(text).c_str());
      return false;
    case Waited::kTimedOut:
      note("timed out waiting for the screen to show: %s", utf8(text).c_str());
      return false;
  }
  return false;
}

// --- Control events ---

// The launcher shares the console, so a Ctrl+C or Ctrl+Break meant for the
// program must not end it first. Each Ctrl+C is counted, as a parent such
// as cmd.exe would act on it.
volatile LONG ctrl_c_events = 0;
HANDLE ctrl_c_arrived = nullptr;  // set at the first

BOOL WINAPI on_control(DWORD event) {
  if (event == CTRL_C_EVENT) {
    ::InterlockedIncrement(&ctrl_c_events);
    ::SetEvent(ctrl_c_arrived);
  }
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Ctrl+Break to every process on the console, the launcher's own copy
// ignored. Where the console will not send it (wine 8 refuses
// CTRL_BREAK_EVENT), the program's control handlers are run as the console
// runs them, on a thread of their own in the process, by the routine that
// Windows starts there for a control event.
bool send_break(HANDLE child) {
  if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    note("Ctrl+Break sent by the console");
    return true;
  }
  const DWORD refused = ::GetLastError();
  const HMODULE base = ::GetModuleHandleW(L"kernelbase.dll");
  const FARPROC routine =
      base != nullptr ? ::GetProcAddress(base, "CtrlRoutine") : nullptr;
  HANDLE thread = nullptr;
  if (routine != nullptr) {
    LPTHREAD_START_ROUTINE start;
    static_assert(sizeof start == sizeof routine);
    std::memcpy(&start, &routine, sizeof start);
    thread = ::CreateRemoteThread(
        child, nullptr, 0, start,
        reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_BREAK_EVENT)), 0,
        nullptr);
  }
  if (thread == nullptr) {
    note(
        "Ctrl+Break not sent: the console refused it (%lu), and the "
        "control routine could not be started (%lu)",
        refused, ::GetLastError());
    return false;
  }
  ::CloseHandle(thread);
  note("Ctrl+Break sent by the control routine (the console refused it: %lu)",
       refused);
  return true;
}

// --- The program's standard streams ---

// Opened inheritable, so that the program can be given them.
HANDLE open_console(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

bool is_handle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A standard stream of the launcher's as the program can inherit it, or
// `otherwise` where the launcher has none.
HANDLE inheritable(HANDLE handle, HANDLE otherwise) {
  if (!is_handle(handle)) return otherwise;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(),
                         &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    usage("a standard stream cannot be passed on");
  }
  return copy;
}

// --- The command line ---

DWORD parse_number(const wchar_t* text) {
  wchar_t* end = nullptr;
  const unsigned long mode = std::wcstoul(text, &end, 0);
  if (end == text || *end != L'\0') usage("not a number");
  return static_cast<DWORD>(mode);
}

// One thing to do while the program runs, as an option asked for it.
struct Step {
  enum Kind { kWait, kModes, kKeys, kBreak, kResize, kDrag, kExpect } kind;
  const wchar_t* text = nullptr;
  KeyScript keys;
  COORD size = {0, 0};
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* report_path = nullptr;
  const wchar_t* stdin_path = nullptr;
  const wchar_t* stdin_text = nullptr;
  const wchar_t* stdout_path = nullptr;
  const wchar_t* buffer_path = nullptr;
  long scrollback = 0;
  bool ignore_ctrl_c = false;
  bool new_group = false;
  bool await_ctrl_c = false;
  bool set_output = false;
  bool set_input = false;
  DWORD output_mode = 0;
  DWORD input_mode = 0;
  std::vector<Step> steps;
  int first = 1;
  for (; first < argc; ++first) {
    const std::wstring option = argv[first];
    if (option == L"--") {
      ++first;
      break;
    }
    const bool has_value = first + 1 < argc;
    if (option == L"--output-mode" && has_value) {
      set_output = true;
      output_mode = parse_number(argv[++first]);
    } else if (option == L"--input-mode" && has_value) {
      set_input = true;
      input_mode = parse_number(argv[++first]);
    } else if (option == L"--report" && has_value) {
      report_path = argv[++first];
    } else if (option == L"--stdin" && has_value) {
      stdin_path = argv[++first];
    } else if (option == L"--stdin-text" && has_value) {
      stdin_text = argv[++first];
    } else if (option == L"--stdout" && has_value) {
      stdout_path = argv[++first];
    } else if (option == L"--ignore-ctrl-c") {
      ignore_ctrl_c = true;
    } else if (option == L"--new-group") {
      new_group = true;
    } else if (option == L"--await-ctrl-c") {
      await_ctrl_c = true;
    } else if (option == L"--scrollback" && has_value) {
      scrollback = static_cast<long>(parse_number(argv[++first]));
      if (scrollback < 1 || scrollback > 9000) usage("scrollback: 1 to 9000");
    } else if (option == L"--buffer" && has_value) {
      buffer_path = argv[++first];
    } else if (option == L"--wait" && has_value) {
      steps.push_back({Step::kWait, argv[++first], {}});
    } else if (option == L"--modes") {
      steps.push_back({Step::kModes, nullptr, {}});
    } else if (option == L"--keys" && has_value) {
      steps.push_back({Step::kKeys, argv[++first], {}});
      if (!steps.back().keys.parse(steps.back().text)) {
        write_report(report_path);
        usage("keys not understood");
      }
    } else if (option == L"--break") {
      steps.push_back({Step::kBreak, nullptr, {}});
    } else if ((option == L"--resize" || option == L"--drag") && has_value) {
      int columns = 0;
      int rows = 0;
      if (std::swscanf(argv[++first], L"%dx%d", &columns, &rows) != 2 ||
          columns < 1 || columns > 500 || rows < 2 || rows > 500) {
        usage("resize: COLSxROWS, 1 to 500 columns, 2 to 500 rows");
      }
      steps.push_back(
          {option == L"--drag" ? Step::kDrag : Step::kResize,
           nullptr,
           {},
           {static_cast<SHORT>(columns), static_cast<SHORT>(rows)}});
    } else if (option == L"--expect" && has_value) {
      steps.push_back({Step::kExpect, argv[++first], {}});
    } else {
      usage("unknown option, or an option without its value");
    }
  }
  if (first >= argc) usage("no program to start");

  console_in = open_console(L"CONIN$");
  console_out = open_console(L"CONOUT$");
  if (console_in == INVALID_HANDLE_VALUE ||
      console_out == INVALID_HANDLE_VALUE) {
    usage("no console");
  }
  ctrl_c_arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_control, TRUE);
  if (set_output && !::SetConsoleMode(console_out, output_mode)) {
    note("SetConsoleMode(CONOUT$, 0x%lx) failed (%lu)", output_mode,
         ::GetLastError());
  }
  if (set_input && !::SetConsoleMode(console_in, input_mode)) {
    note("SetConsoleMode(CONIN$, 0x%lx) failed (%lu)", input_mode,
         ::GetLastError());
  }
  if (scrollback > 0 && !add_scrollback(static_cast<SHORT>(scrollback))) {
    note("the scrollback could not be made (%lu)", ::GetLastError());
  }
  note_modes("before");

  std::wstring command_line = truly::testing::command_line(argc, argv, first);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (stdin_path != nullptr) {
    // A folder opens only with backup semantics.
    startup.hStdInput = ::CreateFileW(
        stdin_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!is_handle(startup.hStdInput)) usage("cannot open --stdin");
  }
  if (stdin_text != nullptr) {
    HANDLE writer = nullptr;
    if (!::CreatePipe(&startup.hStdInput, &writer, &inherit, 0) ||
        !::SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0)) {
      usage("no pipe for --stdin-text");
    }
    const std::string text = utf8(stdin_text);
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool line_end =
          text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n';
      bytes += line_end ? '\n' : text[i];
      if (line_end) ++i;
    }
    DWORD written = 0;
    if (!::WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()),
                     &written, nullptr) ||
        written != bytes.size()) {
      usage("cannot write --stdin-text");
    }
    ::CloseHandle(writer);
  }
  if (stdout_path != nullptr) {
    startup.hStdOutput =
        ::CreateFileW(stdout_path, GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!is_handle(startup.hStdOutput)) usage("cannot create --stdout");
  }
  const bool redirected =
      stdin_path != nullptr || stdin_text != nullptr || stdout_path != nullptr;
  const bool own_streams = !redirected && is_handle(startup.hStdInput) &&
                           is_handle(startup.hStdOutput) &&
                           is_handle(startup.hStdError);
  if (!own_streams) {
    if (stdin_path == nullptr && stdin_text == nullptr) {
      startup.hStdInput = inheritable(startup.hStdInput, console_in);
    }
    if (stdout_path == nullptr) {
      startup.hStdOutput = inheritable(startup.hStdOutput, console_out);
    }
    startup.hStdError = inheritable(startup.hStdError, console_out);
    startup.dwFlags |= STARTF_USESTDHANDLES;
  }
  // The attribute is inherited from the launcher at the program's start,
  // and given back after it.
  if (ignore_ctrl_c) ::SetConsoleCtrlHandler(nullptr, TRUE);
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       new_group ? CREATE_NEW_PROCESS_GROUP : 0, nullptr,
                       nullptr, &startup, &process);
  if (ignore_ctrl_c) ::SetConsoleCtrlHandler(nullptr, FALSE);
  if (!started) {
    note("CreateProcessW failed (%lu)", ::GetLastError());
    return truly::testing::not_started(report_path);
  }
  ::CloseHandle(process.hThread);
  if (stdin_path != nullptr || stdin_text != nullptr) {
    ::CloseHandle(startup.hStdInput);
  }
  if (stdout_path != nullptr) ::CloseHandle(startup.hStdOutput);

  for (const Step& step : steps) {
    bool go_on = true;
    switch (step.kind) {
      case Step::kWait:
        go_on = wait_for_text(process.hProcess, step.text);
        break;
      case Step::kModes:
        note_modes("during");
        break;
      case Step::kKeys:
        go_on = step.keys.send();
        break;
      case Step::kBreak:
        go_on = send_break(process.hProcess);
        break;
      case Step::kResize:
      case Step::kDrag:
        go_on = resize_buffer(step.size, step.kind == Step::kResize);
        if (!go_on) {
          note("the buffer could not be resized (%lu)", ::GetLastError());
        }
        go_on = go_on &&
                (step.kind == Step::kDrag || wait_for_clear(process.hProcess));
        break;
      case Step::kExpect:
        go_on = expect_screen(process.hProcess, step.text);
        break;
    }
    if (!go_on) {
      // A step that failed gives up on the program: it is ended, so that
      // nothing is left waiting for keys that will not come.
      note("the launcher gave up on the program");
      ::TerminateProcess(process.hProcess, 0xDEAD);
      break;
    }
  }

  const DWORD status = truly::testing::wait_for_exit(process.hProcess);
  note_modes("after");
  if (buffer_path != nullptr && !write_buffer(buffer_path)) {
    note("the buffer could not be written (%lu)", ::GetLastError());
  }
  DWORD unread = 0;
  ::GetNumberOfConsoleInputEvents(console_in, &unread);
  note("unread=%lu", unread);
  // A control event comes on a thread of its own, maybe after the program
  // that had it sent has ended.
  if (await_ctrl_c) {
    ::WaitForSingleObject(ctrl_c_arrived, kCtrlCWaitMs);
  }
  note("ctrl-c=%ld", ::InterlockedCompareExchange(&ctrl_c_events, 0, 0));
  return truly::testing::finish(report_path, status);
}
