// A small fixed buffer for the bytes that one key puts on screen, so that the
// per-key path never allocates and goes out in a single write.
#pragma once

#include <cstddef>
#include <string_view>

namespace truly::console {

class Echo {
 public:
  // Enough for the longest echo but one: an erasure's motions and the
  // rewrite of one cell, which may hold a character and every combining
  // mark of the line, or, without motions, the prompt and the whole line
  // written again. The one is an erasure whose motions repeat `cuf1` across
  // a very wide row; the editor writes the line again in its place.
  static constexpr std::size_t kCapacity = 4096;

  // Bytes past the capacity are dropped, and the echo says it overflowed.
  void append(std::string_view bytes) {
    for (const char byte : bytes) {
      if (size_ < kCapacity) {
        data_[size_++] = byte;
      } else {
        overflowed_ = true;
      }
    }
  }
  void clear() { truncate(0); }
  // Back to its first `size` bytes, as it was before more were appended.
  void truncate(std::size_t size) {
    if (size < size_) size_ = size;
    overflowed_ = false;
  }
  std::string_view bytes() const { return {data_, size_}; }
  bool overflowed() const { return overflowed_; }

 private:
  char data_[kCapacity] = {};
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace truly::console
