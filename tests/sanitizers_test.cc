// Built by the asan preset alone: the tests there run under the address and
// undefined-behaviour sanitizers, and a fault either one finds ends the run
// that made it, so that the test making it fails. Each case makes one fault
// in a child process (a death test) and looks for the sanitizer's report.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <vector>

namespace {

// A value the compiler cannot see through, so that each fault is made at run
// time, where the sanitizers look, and not found or dropped while compiling.
int opaque(int value) {
  const volatile int held = value;
  return held;
}

void read_past_a_heap_block() {
  const std::vector<char> block(8);
  const volatile char past = block[static_cast<std::size_t>(opaque(8))];
  static_cast<void>(past);
}

void overflow_a_signed_int() {
  const volatile int sum = opaque(INT_MAX) + opaque(1);
  static_cast<void>(sum);
}

TEST(SanitizersTest, AReadPastAHeapBlockEndsTheRun) {
  EXPECT_DEATH(read_past_a_heap_block(),
               "AddressSanitizer: heap-buffer-overflow");
}

TEST(SanitizersTest, ASignedOverflowEndsTheRun) {
  EXPECT_DEATH(overflow_a_signed_int(),
               "runtime error: signed integer overflow");
}

}  // namespace
