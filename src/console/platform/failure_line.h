// The line that tells of a stream that failed, as cat tells one, for both
// platform layers: "truly-random: STREAM: REASON\n". Built in a buffer of
// the caller's, with no allocation, so that it can be made anywhere the
// program gives up.
#pragma once

#include <cstddef>
#include <string_view>

namespace truly::console::terminal {

inline constexpr std::string_view kProgramName = "truly-random";

// Builds the line in `buffer` (of `size` > 0 bytes) and returns it: cut to
// fit where it is too long, and always ending in its line end.
inline std::string_view failure_line(char* buffer, std::size_t size,
                                     std::string_view stream,
                                     std::string_view reason) {
  std::size_t used = 0;
  for (const std::string_view part : {kProgramName, std::string_view(": "),
                                      stream, std::string_view(": "), reason}) {
    used += part.copy(buffer + used, size - 1 - used);
  }
  buffer[used++] = '\n';
  return {buffer, used};
}

}  // namespace truly::console::terminal
