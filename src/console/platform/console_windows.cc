// The Windows console's modes: found at start, set for the program's own
// reading and writing, and given back on every way out; and the ways out
// themselves: the Ctrl+C / Ctrl+Break / close handler, Ctrl+C read as a key,
// the console gone. The standard handles, and what each was found to be,
// are set here at start for the rest of the layer (layer_windows.h).
//
// On a console, input is read as key events (input_windows.cc) with line
// input, echo and Ctrl+C processing off.
//
// The echo notes where the console put each typed character
// (echo_windows.cc), which needs the console to wrap at once. With virtual
// terminal processing on (as Windows Terminal hands it over, output mode
// 0x7) a character written in the last column leaves the cursor there until
// the next one comes, so the next row's first character would be noted as
// standing in the last column of the row above; and
// DISABLE_NEWLINE_AUTO_RETURN, which an earlier program may have left set,
// keeps "\n" from returning to the first column. So while the program runs,
// the output mode is the classic console's own, processed output with
// wrapping at the end of a row and nothing else; the modes found at start,
// input and output, go back on every way out. VT processing is turned on
// only for the moment of clearing the screen (output_windows.cc), where the
// terminal's own sequences are the only way to reach its scrollback.
//
// Ctrl+C read as a key reaches no other process, so once the modes are
// given back the program sends it to every process on the console, as the
// console would have without it (a batch file's cmd.exe then asks whether
// to stop); started with Ctrl+C ignored, it ignores the key too.
//
// With the output on the console, window input is on, so that a change of
// the screen buffer's size comes in as an event among the keys.
#include "console/platform/layer_windows.h"
#include "console/platform/terminal.h"
// After <windows.h>, whose types it uses.
#include <winternl.h>

namespace truly::console::terminal {

namespace windows {

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;
HANDLE echo_out = INVALID_HANDLE_VALUE;
bool input_console = false;
bool output_console = false;
DWORD saved_output_mode = 0;
SRWLOCK modes_lock = SRWLOCK_INIT;
bool output_taken = false;

namespace {

bool ctrl_c_ignored = false;  // started with Ctrl+C ignored
DWORD saved_mode = 0;         // the input mode found at start
bool taken = false;           // the key-reading mode is in force

// Puts the modes found back; the caller holds modes_lock.
void restore_modes() {
  if (taken) ::SetConsoleMode(input, saved_mode);
  if (output_taken) ::SetConsoleMode(screen, saved_output_mode);
  taken = false;
  output_taken = false;
}

}  // namespace

[[noreturn]] void end_process(DWORD status) {
  ::AcquireSRWLockExclusive(&modes_lock);  // never released
  restore_modes();
  // Straight out, with nothing more written: no exit handlers run.
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);
}

}  // namespace windows

using namespace windows;  // the layer's own (layer_windows.h)

namespace {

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
