// A small fixed buffer for the bytes that one key puts on screen, so that the
// per-key path never allocates and goes out in a single write.
#pragma once

#include <cstddef>
#include <string_view>

namespace truly::console {

class Echo {
 public:
  // Enough for the longest echo: an erasure's motions and the rewrite of one
  // cell, which may hold a character and every combining mark of the line,
  // or, without motions, the prompt and the whole line written again.
  static constexpr std::size_t kCapacity = 4096;

  void append(std::string_view bytes) {
    for (const char byte : bytes) {
      if (size_ < kCapacity) data_[size_++] = byte;
    }
  }
  void clear() { size_ = 0; }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  char data_[kCapacity] = {};
  std::size_t size_ = 0;
};

}  // namespace truly::console
