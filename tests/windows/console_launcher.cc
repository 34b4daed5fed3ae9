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
// While the program runs, in the order given:
//   --wait TEXT         until the screen buffer holds TEXT (rows read as one
//                       string, so TEXT may run across a wrap)
//   --modes             note the modes as they are now
//   --keys KEYS         put the key events KEYS into the console's input
//   --break             Ctrl+Break to the console's processes (the
//                       launcher ignores its own)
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
//   {up:c}              c's key-up alone, carrying the character
//   {alt-up:c}          c as Alt+Numpad entry delivers it: Alt's key-down,
//                       then Alt's key-up carrying the character; one beyond
//                       U+FFFF comes as its two UTF-16 halves, each on a
//                       key-up of Alt of its own
// where c is one character, or U+XXXX.
//
// The report has one line for each state noted: "before" (the modes the
// program starts with), "during" (each --modes) and "after" (once it has
// ended), each as "input=0x... output=0x...", then "unread=N" with the
// number of input events the program left unread, and "status=0x..." with
// its exit code. A wait that ended without its text, and any call that
// failed, add a line of their own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPollMs = 20;
constexpr ULONGLONG kWaitLimitMs = 30000;

HANDLE console_in = INVALID_HANDLE_VALUE;
HANDLE console_out = INVALID_HANDLE_VALUE;
std::string report;

void note(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  report += line;
  report += '\n';
}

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

bool write_report(const wchar_t* path) {
  if (path == nullptr) return true;
  const HANDLE file =
      ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, report.data(), static_cast<DWORD>(report.size()),
                  &written, nullptr);
  ::CloseHandle(file);
  return ok && written == report.size();
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "console_launcher: %s\n", why);
  ::ExitProcess(125);
}

DWORD parse_mode(const wchar_t* text) {
  wchar_t* end = nullptr;
  const unsigned long mode = std::wcstoul(text, &end, 0);
  if (end == text || *end != L'\0') usage("a mode is a number");
  return static_cast<DWORD>(mode);
}

// The command line for CreateProcessW: each argument quoted as the C
// runtime's parser takes it back apart (backslashes are literal except
// before a quote).
void append_quoted(std::wstring& line, const wchar_t* argument) {
  if (!line.empty()) line += L' ';
  if (*argument != L'\0' && std::wcspbrk(argument, L" \t\n\v\"") == nullptr) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t* p = argument;; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    if (*p == L'\0') {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*p == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *p;
    backslashes = 0;
  }
  line += L'"';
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
    } else if (name.compare(0, 4, L"alt+") == 0 &&
               character(name.substr(4), units) && units.size() == 1) {
      const Typed typed = key_for(units[0]);
      add(true, VK_MENU, 0, LEFT_ALT_PRESSED);
      press(typed.virtual_key, units[0], typed.state | LEFT_ALT_PRESSED);
      add(false, VK_MENU, 0, 0);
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

// True once the screen shows `text`; false when the program ended first or
// the wait went on too long.
bool wait_for_text(HANDLE child, const wchar_t* text) {
  const ULONGLONG deadline = ::GetTickCount64() + kWaitLimitMs;
  while (!screen_shows(text)) {
    if (::WaitForSingleObject(child, kPollMs) == WAIT_OBJECT_0) {
      if (screen_shows(text)) return true;
      note("the program ended before the screen showed: %s",
           utf8(text).c_str());
      return false;
    }
    if (::GetTickCount64() >= deadline) {
      note("timed out waiting for the screen to show: %s", utf8(text).c_str());
      return false;
    }
  }
  return true;
}

// The launcher shares the console, so a Ctrl+C or Ctrl+Break meant for the
// program must not end it first.
BOOL WINAPI on_control(DWORD event) {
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

HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

struct Step {
  enum Kind { kWait, kModes, kKeys, kBreak } kind;
  const wchar_t* text = nullptr;
  KeyScript keys;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* report_path = nullptr;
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
      output_mode = parse_mode(argv[++first]);
    } else if (option == L"--input-mode" && has_value) {
      set_input = true;
      input_mode = parse_mode(argv[++first]);
    } else if (option == L"--report" && has_value) {
      report_path = argv[++first];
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
  ::SetConsoleCtrlHandler(on_control, TRUE);
  if (set_output && !::SetConsoleMode(console_out, output_mode)) {
    note("SetConsoleMode(CONOUT$, 0x%lx) failed (%lu)", output_mode,
         ::GetLastError());
  }
  if (set_input && !::SetConsoleMode(console_in, input_mode)) {
    note("SetConsoleMode(CONIN$, 0x%lx) failed (%lu)", input_mode,
         ::GetLastError());
  }
  note_modes("before");

  std::wstring command_line;
  for (int i = first; i < argc; ++i) append_quoted(command_line, argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
    note("CreateProcessW failed (%lu)", ::GetLastError());
    write_report(report_path);
    return 126;
  }
  ::CloseHandle(process.hThread);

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
    }
    if (!go_on) break;
  }

  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  note_modes("after");
  DWORD unread = 0;
  ::GetNumberOfConsoleInputEvents(console_in, &unread);
  note("unread=%lu", unread);
  note("status=0x%lx", status);
  if (!write_report(report_path)) {
    std::fprintf(stderr, "console_launcher: cannot write the report\n");
  }
  return static_cast<int>(status);
}
