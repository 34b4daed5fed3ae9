// What the test tools that host the program (console_launcher.cc,
// pseudoconsole_host.cc) have in common: the report each leaves for the
// suite that ran it, how each gives up on a command line it cannot use, the
// command line each starts the program with, and the wait for its end.
//
// The report is text, one line for each thing noted, written as a whole to
// the file --report names once the tool is done; its last line is
// "status=0x..." with the program's exit code. A tool that gives up on its
// command line ends with status 125, one that cannot start the program with
// 126, as a POSIX shell does.
//
// Each tool is one source file, which includes <windows.h> with its own
// settings before this header, and defines kToolName.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

namespace truly::testing {

// The tool's name, for what it says on standard error.
extern const char kToolName[];

// --- The report ---

// Taken for each change to the report and for writing it, so that any of a
// tool's threads may note.
inline SRWLOCK report_lock = SRWLOCK_INIT;
inline std::string report;

// A line for the report, from any thread; past 511 bytes it is cut short.
inline void note(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  ::AcquireSRWLockExclusive(&report_lock);
  report += line;
  report += '\n';
  ::ReleaseSRWLockExclusive(&report_lock);
}

// BYTES as the whole of the file at PATH, made anew.
inline bool write_file(const wchar_t* path, const std::string& bytes) {
  const HANDLE file =
      ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(
      file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == bytes.size();
}

// The report as noted so far into the file at PATH; nothing to do, and
// true, where no --report was given (PATH null).
inline bool write_report(const wchar_t* path) {
  if (path == nullptr) return true;
  ::AcquireSRWLockExclusive(&report_lock);
  const bool whole = write_file(path, report);
  ::ReleaseSRWLockExclusive(&report_lock);
  return whole;
}

// The program could not be started (what failed is noted already): the
// report as far as it goes, and the status for the tool to end with.
inline int not_started(const wchar_t* report_path) {
  write_report(report_path);
  return 126;
}

// The program has ended with STATUS: noted last, the report written, and
// the status for the tool to end with, the program's own.
inline int finish(const wchar_t* report_path, DWORD status) {
  note("status=0x%lx", status);
  if (!write_report(report_path)) {
    std::fprintf(stderr, "%s: cannot write the report\n", kToolName);
  }
  return static_cast<int>(status);
}

// A command line the tool cannot use, or a resource it cannot do without:
// why, on standard error, and status 125.
[[noreturn]] inline void usage(const char* why) {
  std::fprintf(stderr, "%s: %s\n", kToolName, why);
  ::ExitProcess(125);
}

// --- The program's command line ---

// ARGUMENT onto LINE, after a space unless LINE is empty, quoted as the C
// runtime's parser takes it back apart: bare where it has no blank and no
// quote and is not empty; otherwise in quotes, with a backslash before each
// quote, and the backslashes before a quote or the closing quote doubled
// (anywhere else they are literal).
inline void append_quoted(std::wstring& line, const wchar_t* argument) {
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

// The command line for CreateProcessW that starts the program ARGV[FIRST]
// with the arguments after it, ARGV[ARGC - 1] the last.
inline std::wstring command_line(int argc, wchar_t** argv, int first) {
  std::wstring line;
  for (int i = first; i < argc; ++i) append_quoted(line, argv[i]);
  return line;
}

// --- The program's end ---

// Waits for the program's process to end, closes it, and gives its exit
// code.
inline DWORD wait_for_exit(HANDLE process) {
  ::WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process, &status);
  ::CloseHandle(process);
  return status;
}

}  // namespace truly::testing
