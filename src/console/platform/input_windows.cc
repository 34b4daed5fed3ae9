// The Windows layer's reads: standard input as a file or a pipe, or, on a
// console, as key events (ReadConsoleInputW), handed up as the UTF-8 bytes
// of the characters they type (core/key_events_windows.h turns them into
// those), so that arrows, function keys, Shift and the like never reach the
// key decoder; the changes of the screen buffer's size that come among the
// keys, reported as a resize, once for several waiting together; and the
// input given back where it is a file.
//
// A pseudoconsole (Windows Terminal's) turns a terminal's CR LF into Enter
// and then Ctrl+Enter; the LF is the same Enter when it is already waiting
// behind the CR.
//
// A standard input that cannot be read ends the program with status 1 and
// a line on standard error in the system's words; the end of a pipe or of a
// file is the end of input.
#include <algorithm>
#include <cstddef>

#include "console/core/key_events_windows.h"
#include "console/platform/layer_windows.h"
#include "console/platform/terminal.h"

namespace truly::console::terminal {

using namespace windows;  // the layer's own (layer_windows.h)

namespace {

// The key decoding's names for Windows' values are Windows' own.
static_assert(kVirtualKeyAlt == VK_MENU);
static_assert(kVirtualKeyEscape == VK_ESCAPE);
static_assert(kRightAltPressed == RIGHT_ALT_PRESSED);
static_assert(kLeftAltPressed == LEFT_ALT_PRESSED);
static_assert(kRightCtrlPressed == RIGHT_CTRL_PRESSED);
static_assert(kLeftCtrlPressed == LEFT_CTRL_PRESSED);

// The key events read, and the bytes of the character being handed out.
KeyEventDecoder keys;

// What an input event says of a key, for the key decoding; one that types
// nothing for any other event.
KeyEvent key_event_of(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return {};
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  return {key.bKeyDown != FALSE, key.wRepeatCount, key.wVirtualKeyCode,
          static_cast<char16_t>(key.uChar.UnicodeChar), key.dwControlKeyState};
}

// The UTF-16 unit that an input event types, or 0 for one that types
// nothing.
wchar_t unit_of(const INPUT_RECORD& record) {
  return static_cast<wchar_t>(unit_typed(key_event_of(record)));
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

}  // namespace

// --- The layer's functions, as terminal.h has them ---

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
  if (timeout_ms >= 0 && !keys.has_bytes() && !keys.has_repeats()) {
    return {Event::kTimedOut, {}};
  }
  while (!keys.has_bytes()) {
    if (!keys.has_repeats()) {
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
      if (count != 1 || !keys.take(key_event_of(record))) continue;
    }
    if (keys.step() == KeyEventDecoder::Typed::kEnter) take_lf_behind_cr();
  }
  return {Event::kInput, keys.give(size)};
}

bool input_can_seek() { return ::GetFileType(input) == FILE_TYPE_DISK; }

void unread_input(std::size_t bytes) {
  if (bytes == 0 || !input_can_seek()) return;
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<LONGLONG>(bytes);
  ::SetFilePointerEx(input, back, nullptr, FILE_CURRENT);
}

}  // namespace truly::console::terminal
