// A test tool: runs a program in a pseudoconsole of its own, as Windows
// Terminal hosts one (CreatePseudoConsole), and stands for the terminal: the
// bytes it is told to type go into the pseudoconsole's input, which the
// console turns into key events, and the VT stream the console draws with
// comes out on standard output, byte for byte, for a screen model to render.
//
//   pseudoconsole_host [--size COLUMNSxROWS] [--report FILE] -- PROGRAM
//       [ARGUMENT...]
//
// It reads what to do from standard input, one command a line, each done as
// soon as it is read:
//   type HEX            the bytes HEX (two hexadecimal digits each) into the
//                       pseudoconsole's input, in one write, as a terminal
//                       sends a key or a paste
//   resize COLUMNS ROWS the pseudoconsole's new size (ResizePseudoConsole),
//                       as a terminal's window changes
// The size starts as --size gives it, 80x24 unless given.
//
// Once the program has ended, the pseudoconsole is closed and the rest of
// its output copied out; the report (--report) then holds "status=0x..."
// with the program's exit code, and a line for any call that failed or
// command not understood, and the tool ends with the program's exit code.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The pseudoconsole API came with Windows 10 1809.
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_report.h"

const char truly::testing::kToolName[] = "pseudoconsole_host";

namespace {

using truly::testing::note;
using truly::testing::usage;

HANDLE input_write = INVALID_HANDLE_VALUE;  // the terminal's bytes go here
HANDLE output_read = INVALID_HANDLE_VALUE;  // the console's VT stream
HPCON pseudoconsole = nullptr;

bool write_all(HANDLE handle, const char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, static_cast<DWORD>(size), &written,
                     nullptr)) {
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool parse_size(const char* text, COORD& size) {
  char* end = nullptr;
  const long columns = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != ' ')) return false;
  const char* rows_text = end + 1;
  const long rows = std::strtol(rows_text, &end, 10);
  if (end == rows_text || *end != '\0') return false;
  if (columns < 1 || columns > 1000 || rows < 1 || rows > 1000) return false;
  size = {static_cast<SHORT>(columns), static_cast<SHORT>(rows)};
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does one command; false, with a note, when it is not understood.
bool run_command(const std::string& line) {
  if (line.compare(0, 5, "type ") == 0) {
    const std::string hex = line.substr(5);
    if (hex.empty() || hex.size() % 2 != 0) {
      note("command not understood: %s", line.c_str());
      return false;
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = hex_digit(hex[i]);
      const int low = hex_digit(hex[i + 1]);
      if (high < 0 || low < 0) {
        note("command not understood: %s", line.c_str());
        return false;
      }
      bytes += static_cast<char>(high * 16 + low);
    }
    if (!write_all(input_write, bytes.data(), bytes.size())) {
      note("writing to the pseudoconsole failed (%lu)", ::GetLastError());
      return false;
    }
    return true;
  }
  COORD size{};
  if (line.compare(0, 7, "resize ") == 0 &&
      parse_size(line.c_str() + 7, size)) {
    const HRESULT result = ::ResizePseudoConsole(pseudoconsole, size);
    if (FAILED(result)) {
      note("ResizePseudoConsole failed (0x%lx)",
           static_cast<unsigned long>(result));
      return false;
    }
    return true;
  }
  note("command not understood: %s", line.c_str());
  return false;
}

// Reads the commands from standard input until it ends.
DWORD WINAPI read_commands(void* /*unused*/) {
  const HANDLE commands = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(commands, buffer, sizeof buffer, &got, nullptr) ||
        got == 0) {
      return 0;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] == '\r') continue;
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      if (!line.empty()) run_command(line);
      line.clear();
    }
  }
}

// Copies the console's output to standard output until the pseudoconsole
// is closed.
DWORD WINAPI copy_output(void* /*unused*/) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) ||
        got == 0) {
      return 0;
    }
    if (!write_all(out, buffer, got)) return 0;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* report_path = nullptr;
  COORD size = {80, 24};
  int first = 1;
  for (; first < argc; ++first) {
    const std::wstring option = argv[first];
    if (option == L"--") {
      ++first;
      break;
    }
    const bool has_value = first + 1 < argc;
    if (option == L"--size" && has_value) {
      char text[32];
      std::snprintf(text, sizeof text, "%ls", argv[++first]);
      if (!parse_size(text, size)) usage("a size is COLUMNSxROWS");
    } else if (option == L"--report" && has_value) {
      report_path = argv[++first];
    } else {
      usage("unknown option, or an option without its value");
    }
  }
  if (first >= argc) usage("no program to start");

  HANDLE input_read = INVALID_HANDLE_VALUE;
  HANDLE output_write = INVALID_HANDLE_VALUE;
  if (!::CreatePipe(&input_read, &input_write, nullptr, 0) ||
      !::CreatePipe(&output_read, &output_write, nullptr, 0)) {
    usage("no pipes");
  }
  const HRESULT created =
      ::CreatePseudoConsole(size, input_read, output_write, 0, &pseudoconsole);
  if (FAILED(created)) {
    note("CreatePseudoConsole failed (0x%lx)",
         static_cast<unsigned long>(created));
    return truly::testing::not_started(report_path);
  }
  // The pseudoconsole holds its own copies of its ends.
  ::CloseHandle(input_read);
  ::CloseHandle(output_write);

  // The program is attached to the pseudoconsole alone: none of this
  // tool's handles (its standard streams are pipes) are inherited.
  SIZE_T attributes_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  std::vector<unsigned char> attributes(attributes_size);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0,
                                           &attributes_size) ||
      !::UpdateProcThreadAttribute(
          startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
          pseudoconsole, sizeof pseudoconsole, nullptr, nullptr)) {
    note("the pseudoconsole attribute could not be set (%lu)",
         ::GetLastError());
    return truly::testing::not_started(report_path);
  }
  std::wstring command_line = truly::testing::command_line(argc, argv, first);
  PROCESS_INFORMATION process{};
  const HANDLE std_in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE std_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE std_err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, nullptr);
  ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process)) {
    note("CreateProcessW failed (%lu)", ::GetLastError());
    return truly::testing::not_started(report_path);
  }
  ::SetStdHandle(STD_INPUT_HANDLE, std_in);
  ::SetStdHandle(STD_OUTPUT_HANDLE, std_out);
  ::SetStdHandle(STD_ERROR_HANDLE, std_err);
  ::CloseHandle(process.hThread);
  ::DeleteProcThreadAttributeList(startup.lpAttributeList);

  const HANDLE copier =
      ::CreateThread(nullptr, 0, copy_output, nullptr, 0, nullptr);
  const HANDLE reader =
      ::CreateThread(nullptr, 0, read_commands, nullptr, 0, nullptr);
  if (copier == nullptr || reader == nullptr) usage("no threads");
  ::CloseHandle(reader);  // it ends with the process

  const DWORD status = truly::testing::wait_for_exit(process.hProcess);
  // Closing ends the console, which breaks its output pipe once all it
  // drew is out: the copy ends there.
  ::ClosePseudoConsole(pseudoconsole);
  ::WaitForSingleObject(copier, INFINITE);
  return truly::testing::finish(report_path, status);
}
