#include "console/input_reader.h"

#include "console/platform/terminal.h"

namespace truly::console {

int InputReader::next_byte(int timeout_ms) {
  if (next_ == end_) {
    // A terminal is read one byte at a time, so that nothing typed after the
    // final key is taken from the next program.
    const std::size_t want = terminal_ ? 1 : terminal::kInputCapacity;
    long got = terminal::read_input(in_, want, timeout_ms);
    while (got == terminal::kResumed || got == terminal::kResized) {
      screen_.redraw(got);
      got = terminal::read_input(in_, want, timeout_ms);
    }
    if (got == terminal::kTimedOut) return -2;
    if (got <= 0) return -1;
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  return static_cast<unsigned char>(in_[next_++]);
}

int InputReader::pipe_byte() {
  int byte = next_byte();
  if (byte == '\n' && after_cr_) byte = next_byte();
  after_cr_ = byte == '\r';
  return byte;
}

bool InputReader::pipe_line(std::string_view& line) {
  std::size_t used = 0;
  for (;;) {
    const int byte = pipe_byte();
    if (byte == -1) {
      line = {line_, used};
      return used > 0;
    }
    if (byte == '\n' || byte == '\r') {
      line = {line_, used};
      return true;
    }
    if (used < sizeof line_) line_[used++] = static_cast<char>(byte);
  }
}

void InputReader::give_back() {
  // A CR that ended the last thing read, and the LF right after it, are one
  // line end: whatever reads on starts after both. The LF may be in the
  // next block of a file, which can be read without waiting.
  if (after_cr_ && next_ == end_ && terminal::input_can_seek() &&
      next_byte() >= 0) {
    --next_;  // looked at, not yet used
  }
  if (after_cr_ && next_ < end_ && in_[next_] == '\n') ++next_;
  terminal::unread_input(end_ - next_);
}

}  // namespace truly::console
