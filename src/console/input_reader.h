// The console's input: bytes from the platform layer, one at a time from a
// terminal and in blocks from a pipe or file. The reader only reads: it
// reports what each wait ended with (a byte, the end, a timeout, a continue
// or a resize), and the console acts on it.
#pragma once

#include <cstddef>

#include "console/platform/terminal.h"

namespace truly::console {

// What one wait for input gave: a byte (with terminal::Event::kInput), or
// what came first.
struct ByteOrEvent {
  terminal::Event event = terminal::Event::kEnd;
  unsigned char byte = 0;
};

class InputReader {
 public:
  // `terminal` says whether the input is a terminal.
  void open(bool terminal) { terminal_ = terminal; }

  // The next byte, or what came before it: the end of input, a timeout in
  // milliseconds (>= 0) passing, a continue or a resize. Through a pipe an
  // LF right after a CR is passed over, as part of the same line end.
  // Called only with the screen flushed.
  ByteOrEvent next(int timeout_ms = -1);

  // At the end: input read but never used goes back to a file that can
  // seek, so that whatever reads on starts right after what was used.
  void give_back();

 private:
  // The next byte as it came.
  ByteOrEvent fetch(int timeout_ms);

  bool terminal_ = false;
  bool after_cr_ = false;     // the last pipe byte was a CR
  const char* in_ = nullptr;  // what the last read gave, in the layer's buffer
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

}  // namespace truly::console
