// What the files of the Windows console's layer share, and nothing outside
// them includes: the standard handles and what they were found to be, the
// console's modes and the lock they are changed under (console_windows.cc
// sets them), and the few functions that another file of the layer calls:
// the way out, the writes that end the program when they fail, and the
// screen buffer's state. Only the Win32 API and standard C++, so that MSVC
// builds the layer as mingw-w64 does.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string_view>

namespace truly::console::terminal::windows {

// The exit status of a program ended by Ctrl+C or Ctrl+Break.
constexpr DWORD kControlCExit = 0xC000013AUL;  // STATUS_CONTROL_C_EXIT

// The output mode the program writes with: see console_windows.cc.
constexpr DWORD kOutputMode =
    ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

// --- The streams and the console's modes (console_windows.cc) ---

extern HANDLE input;
extern HANDLE output;
extern HANDLE screen;    // the console's screen buffer
extern HANDLE echo_out;  // the console the keys come from
extern bool input_console;
extern bool output_console;
extern DWORD saved_output_mode;  // the output mode found at start
// The console's modes are changed only with this lock held: the control
// handler runs on a thread of its own, and the way out takes the lock for
// good, so that no mode set after it outlasts the program.
extern SRWLOCK modes_lock;
extern bool output_taken;  // kOutputMode is in force

// Ends the process with `status`, the modes found given back first and
// nothing more written.
[[noreturn]] void end_process(DWORD status);

// --- Writes, and the failure line (output_windows.cc) ---

// Writes all of `bytes` to `handle`, a console or not; a write that fails
// for good ends the program, quietly where a pipe's reader has gone, and
// otherwise with status 1 and a line saying why.
void write_or_end(HANDLE handle, bool console, std::string_view bytes);

// Says on standard error, in the system's words, that `stream` failed, and
// ends the program with status 1, the console's modes given back.
[[noreturn]] void fail(std::string_view stream, DWORD error);

// --- The screen buffer (echo_windows.cc) ---

// The buffer's size, cursor, window and colours; zeros where `handle` is
// no console.
CONSOLE_SCREEN_BUFFER_INFO screen_info(HANDLE handle);

}  // namespace truly::console::terminal::windows
