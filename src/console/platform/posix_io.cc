// The POSIX layer's raw reads and writes: the wait for input and what it
// ended with, the output and the echo written whole, the clearing of the
// screen, input given back to a file that can seek, and the end of the
// program when a stream fails, as cat's would (status 1 and a message). The
// flags the reads report are raised by posix_signals.cc's handlers; the
// streams are as posix_settings.cc's open() found them.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/platform/failure_line.h"
#include "console/platform/posix_layer.h"
#include "console/platform/terminal.h"

namespace truly::console::terminal {

using namespace posix;

namespace {

bool row_open = false;  // standard output, a terminal, was left inside a row

// Writes all of `bytes`, waiting for room as a blocking write would. An
// output left non-blocking by whoever shares it (node.js leaves a terminal
// so, and on a terminal input and output are one open file) is waited for
// with poll(): its flags are shared with other processes, not the
// program's to change.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      struct pollfd room {
        fd, POLLOUT, 0
      };
      // Once there is room, or the output has failed, the write says which.
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The streams a failure names.
constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";
constexpr const char* kTerminal = "terminal";

// Ends the program as cat does when a stream fails: one line on standard
// error naming the program, the stream and the error, then the terminal
// given back and status 1. The message goes out under the program's own
// output settings, and on a row of its own where the dialogue left the
// terminal's row open.
[[noreturn]] void fail(const char* stream, int error) {
  if (row_open) (void)write_all(STDOUT_FILENO, "\n");
  char line[512];
  (void)write_all(STDERR_FILENO, failure_line(line, sizeof line, stream,
                                              std::strerror(error)));
  give_back();
  ::_exit(1);
}

// A write that failed for good (a full disk, a closed stream, a terminal
// gone) ends the program with status 1, naming the stream.
void write_or_fail(int fd, std::string_view bytes, const char* stream) {
  if (!write_all(fd, bytes)) {
    const int error = errno;
    if (fd == STDOUT_FILENO) row_open = false;  // no line end can go there
    fail(stream, error);
  }
  if (fd == STDOUT_FILENO && output_is_terminal && !bytes.empty()) {
    row_open = bytes.back() != '\n';
  }
}

}  // namespace

// --- Reading ---

Read read_input(std::size_t size, int timeout_ms) {
  // The buffer is the layer's own, so that the C library's fortified read
  // checks every read against its size.
  static char buffer[kInputCapacity];
  // A standard input left non-blocking by whoever shares it is waited for
  // with poll(), as a blocking one is waited for in read(): its flags are
  // shared with other processes, not the program's to change.
  bool wait = timeout_ms >= 0;
  for (;;) {
    // A continue or a resize may have come while the program was not
    // reading. Both are reported, the continue first: the current row is
    // drawn again after it, and then the whole screen after the resize.
    if (continued) {
      continued = 0;
      return {Event::kContinued, {}};
    }
    if (resized) {
      resized = 0;
      return {Event::kResized, {}};
    }
    if (wait) {
      struct pollfd ready {
        STDIN_FILENO, POLLIN, 0
      };
      const int count = ::poll(&ready, 1, timeout_ms);
      if (count == 0) return {Event::kTimedOut, {}};
      if (count < 0) {
        if (errno == EINTR) continue;
        fail(kStandardInput, errno);
      }
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got > 0)
      return {Event::kInput, {buffer, static_cast<std::size_t>(got)}};
    if (got == 0) return {Event::kEnd, {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait = true;
      continue;
    }
    // EIO from the terminal: it has gone away, and there is no more input.
    if (errno == EIO && input_is_terminal) return {Event::kEnd, {}};
    fail(kStandardInput, errno);
  }
}

void unread_input(std::size_t bytes) {
  if (bytes > 0) ::lseek(STDIN_FILENO, -static_cast<off_t>(bytes), SEEK_CUR);
}

bool input_can_seek() { return ::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0; }

// --- Writing ---

void write_output(std::string_view bytes) {
  write_or_fail(STDOUT_FILENO, bytes, kStandardOutput);
}

void write_echo(std::string_view bytes, std::size_t /*erased*/) {
  // A terminal places characters by the editor's own motions.
  if (echo_fd >= 0) {
    write_or_fail(echo_fd, bytes,
                  echo_fd == STDOUT_FILENO ? kStandardOutput : kTerminal);
  }
}

void write_line(std::string_view line) { write_echo(line); }

bool clear_screen() {
  // In pieces where the padding is long; the pieces go out in order.
  description.clear.write([](std::string_view bytes) {
    write_or_fail(STDOUT_FILENO, bytes, kStandardOutput);
  });
  if (!description.clear.empty()) row_open = false;  // the cursor is home
  return !description.clear.empty();
}

}  // namespace truly::console::terminal
