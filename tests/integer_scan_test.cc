#include "console/core/integer_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace truly::console {
namespace {

struct ScanCase {
  std::string_view typed;
  Scan::Kind kind;
  std::int16_t value;  // checked only for kNumber
};

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class ScanIntegerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanIntegerTest, ReadsTheTypedLine) {
  const ScanCase& c = GetParam();
  const Scan scan = scan_integer(c.typed);
  EXPECT_EQ(scan.kind, c.kind);
  if (c.kind == Scan::kNumber) {
    EXPECT_EQ(scan.value, c.value);
  }
}

constexpr std::string_view kHundredDigits =
    "1234567890123456789012345678901234567890"
    "1234567890123456789012345678901234567890"
    "12345678901234567890";
constexpr std::string_view kMinusHundredDigits =
    "-"
    "1234567890123456789012345678901234567890"
    "1234567890123456789012345678901234567890"
    "12345678901234567890";

constexpr Scan::Kind kNumber = Scan::kNumber;
constexpr Scan::Kind kNoNumber = Scan::kNoNumber;
constexpr Scan::Kind kBlank = Scan::kBlank;

INSTANTIATE_TEST_SUITE_P(
    TypedLines, ScanIntegerTest,
    ::testing::Values(
        // Bases by prefix.
        ScanCase{"100", kNumber, 100}, ScanCase{"0x64", kNumber, 100},
        ScanCase{"0X64", kNumber, 100}, ScanCase{"0144", kNumber, 100},
        ScanCase{"017", kNumber, 15}, ScanCase{"0xfF", kNumber, 255},
        ScanCase{"0", kNumber, 0}, ScanCase{"00", kNumber, 0},
        ScanCase{"9", kNumber, 9},  // the highest digit first
        // The number ends at the first character that cannot continue it.
        ScanCase{"08", kNumber, 0}, ScanCase{"0789", kNumber, 7},
        ScanCase{"12abc", kNumber, 12}, ScanCase{"3.9", kNumber, 3},
        ScanCase{"1e5", kNumber, 1}, ScanCase{"0x1g", kNumber, 1},
        ScanCase{"  \t 42 rest", kNumber, 42},
        // Signs, directly before the number and before a prefix.
        ScanCase{"+7", kNumber, 7}, ScanCase{"-0", kNumber, 0},
        ScanCase{"-0x10", kNumber, -16}, ScanCase{"-010", kNumber, -8},
        ScanCase{"-32768", kNumber, -32768}, ScanCase{"-1", kNumber, -1},
        // Out of range: the low 16 bits, as a signed value.
        ScanCase{"40000", kNumber, -25536}, ScanCase{"70000", kNumber, 4464},
        ScanCase{"32767", kNumber, 32767}, ScanCase{"32768", kNumber, -32768},
        ScanCase{"65535", kNumber, -1}, ScanCase{"65536", kNumber, 0},
        ScanCase{"-65537", kNumber, -1}, ScanCase{"0xFFFF", kNumber, -1},
        ScanCase{"0x123456", kNumber, 0x3456},
        // A hundred digits, far past any integer type: only the low 16 bits
        // count, not a clamped value. "1234567890" x 10 mod 65536 = 2770.
        ScanCase{kHundredDigits, kNumber, 2770},
        ScanCase{kMinusHundredDigits, kNumber, -2770},
        // Nothing to read.
        ScanCase{"abc", kNoNumber, 0}, ScanCase{"-abc", kNoNumber, 0},
        ScanCase{"0xg", kNoNumber, 0}, ScanCase{"0x", kNoNumber, 0},
        ScanCase{"-0x", kNoNumber, 0}, ScanCase{"- 5", kNoNumber, 0},
        ScanCase{"+", kNoNumber, 0}, ScanCase{"-", kNoNumber, 0},
        ScanCase{"+-5", kNoNumber, 0}, ScanCase{".5", kNoNumber, 0},
        // Only white space: the number may still come on a later line.
        ScanCase{"", kBlank, 0}, ScanCase{"   \t", kBlank, 0},
        ScanCase{" \v\f\r", kBlank, 0}));

// The line is a view into a buffer that goes on past its end (the editor's,
// where erased characters stay behind it): nothing past the end is read.
TEST(ScanIntegerEndTest, ReadsNothingPastTheLinesEnd) {
  struct Case {
    std::string_view buffer;
    std::size_t size;  // of the line, at the buffer's start
    Scan::Kind kind;
    std::int16_t value;
  };
  const Case cases[] = {
      {"0xg", 1, kNumber, 0},  // "0xg" typed, then erased to "0"
      {"0x5", 2, kNoNumber, 0}, {"017", 1, kNumber, 0}, {"12", 1, kNumber, 1},
      {"-5", 1, kNoNumber, 0},  {" 5", 1, kBlank, 0},
  };
  for (const Case& c : cases) {
    const Scan scan = scan_integer(c.buffer.substr(0, c.size));
    EXPECT_EQ(scan.kind, c.kind) << c.buffer << " cut to " << c.size;
    EXPECT_EQ(scan.value, c.value) << c.buffer << " cut to " << c.size;
  }
}

}  // namespace
}  // namespace truly::console
