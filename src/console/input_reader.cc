#include "console/input_reader.h"

namespace truly::console {

using terminal::Event;

ByteOrEvent InputReader::fetch(int timeout_ms) {
  if (next_ == end_) {
    // A terminal is read one byte at a time, so that nothing typed after the
    // final key is taken from the next program.
    const std::size_t want = terminal_ ? 1 : terminal::kInputCapacity;
    const terminal::Read read = terminal::read_input(want, timeout_ms);
    if (read.event != Event::kInput) return {read.event};
    in_ = read.bytes.data();
    next_ = 0;
    end_ = read.bytes.size();
  }
  return {Event::kInput, static_cast<unsigned char>(in_[next_++])};
}

ByteOrEvent InputReader::next(int timeout_ms) {
  for (;;) {
    const ByteOrEvent got = fetch(timeout_ms);
    if (terminal_) return got;
    if (got.event == Event::kEnd) after_cr_ = false;
    if (got.event != Event::kInput) return got;
    const bool ends_the_same_line = got.byte == '\n' && after_cr_;
    after_cr_ = got.byte == '\r';
    if (!ends_the_same_line) return got;
  }
}

void InputReader::give_back() {
  // A CR that ended the last thing read, and the LF right after it, are one
  // line end: whatever reads on starts after both. The LF may be in the
  // next block of a file, which can be read without waiting. The dialogue
  // is over, so a continue or a resize that comes first draws nothing.
  if (after_cr_ && next_ == end_ && terminal::input_can_seek()) {
    ByteOrEvent got = fetch(-1);
    while (got.event == Event::kContinued || got.event == Event::kResized) {
      got = fetch(-1);
    }
    if (got.event == Event::kInput) --next_;  // looked at, not yet used
  }
  if (after_cr_ && next_ < end_ && in_[next_] == '\n') ++next_;
  terminal::unread_input(end_ - next_);
}

}  // namespace truly::console
