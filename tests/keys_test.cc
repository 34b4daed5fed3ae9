#include "console/core/keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/char_width.h"
#include "euc_jp_locale.h"
#include "required.h"

namespace truly::console {
namespace {

// Feeds every byte and returns the keys completed, in order.
std::vector<Key> feed(KeyDecoder& decoder, std::string_view bytes) {
  std::vector<Key> keys;
  for (const char byte : bytes) {
    const Key key = decoder.feed(static_cast<unsigned char>(byte));
    if (key.kind != Key::kNone) keys.push_back(key);
  }
  return keys;
}

// One word a key, so that whole runs of keys compare as one string:
// "text:a", "enter", "erase", "interrupt", "suspend", "control:1b",
// "ignored".
std::string describe(const Key& key) {
  char code[16];
  switch (key.kind) {
    case Key::kNone:
      return "none";
    case Key::kText:
      return "text:" + std::string(key.text());
    case Key::kEnter:
      return "enter";
    case Key::kErase:
      return "erase";
    case Key::kInterrupt:
      return "interrupt";
    case Key::kSuspend:
      return "suspend";
    case Key::kControl:
      std::snprintf(code, sizeof code, "control:%x",
                    static_cast<unsigned>(key.code));
      return code;
    case Key::kIgnored:
      return "ignored";
  }
  return "?";
}

std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& key : keys) {
    if (!out.empty()) out += ' ';
    out += describe(key);
  }
  return out;
}

std::string decode(std::string_view bytes, KeyBindings bindings = {}) {
  KeyDecoder decoder(bindings);
  return describe(feed(decoder, bytes));
}

struct DecodeCase {
  std::string_view bytes;
  std::string_view keys;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.bytes));
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GroupsBytesIntoKeys) {
  EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Enter, DecodeTest,
    ::testing::Values(DecodeCase{"\r", "enter"}, DecodeCase{"\n", "enter"},
                      DecodeCase{"\r\n", "enter"},  // one Enter, not two
                      DecodeCase{"\n\n", "enter enter"},
                      DecodeCase{"\r\r", "enter enter"},
                      DecodeCase{"\n\r", "enter enter"},
                      DecodeCase{"\r\r\n", "enter enter"},
                      DecodeCase{"\ra\n", "enter text:a enter"},
                      DecodeCase{"\r\x1b[A\n", "enter ignored enter"}));

INSTANTIATE_TEST_SUITE_P(
    EraseInterruptControl, DecodeTest,
    ::testing::Values(DecodeCase{"\x7f", "erase"}, DecodeCase{"\b", "erase"},
                      DecodeCase{"\x03", "interrupt"},
                      DecodeCase{"\x1b\x03", "interrupt"},  // not a lone Esc
                      DecodeCase{"\x1b[1\x03", "interrupt"},
                      DecodeCase{"\xc3\x03", "interrupt"},
                      DecodeCase{"\t", "control:9"},
                      DecodeCase{std::string_view("\0", 1), "control:0"},
                      DecodeCase{"\x01", "control:1"},
                      DecodeCase{"\x15", "control:15"},
                      DecodeCase{"\x1a", "suspend"},
                      DecodeCase{"\x1b\x1a", "suspend"},  // not Alt+Ctrl+Z
                      DecodeCase{"\x1c", "control:1c"},   // quit stays a key
                      DecodeCase{"\xc2\x85", "control:85"}));  // C1 NEL

// Every escape sequence is one ignored key, whatever it holds, and the byte
// after it is decoded afresh.
INSTANTIATE_TEST_SUITE_P(
    EscapeSequences, DecodeTest,
    ::testing::Values(
        DecodeCase{"\x1b[Az", "ignored text:z"},      // Up
        DecodeCase{"\x1bOAz", "ignored text:z"},      // Up, keypad
        DecodeCase{"\x1bOPz", "ignored text:z"},      // F1
        DecodeCase{"\x1b[3~z", "ignored text:z"},     // Delete
        DecodeCase{"\x1b[2@z", "ignored text:z"},     // the lowest final
        DecodeCase{"\x1b[1;5Cz", "ignored text:z"},   // Ctrl+Right
        DecodeCase{"\x1b[15;2~z", "ignored text:z"},  // Shift+F5
        DecodeCase{"\x1b[[Az", "ignored text:z"},     // Linux F1
        DecodeCase{"\x1b[[Ez", "ignored text:z"},     // Linux F5
        DecodeCase{"\x1b[[@z", "ignored text:z"},     // the lowest final
        DecodeCase{"\x1bO@z", "ignored text:z"},
        DecodeCase{"\x1b[2 qz", "ignored text:z"},       // an intermediate byte
        DecodeCase{"\x1b[<0;12;5Mz", "ignored text:z"},  // mouse
        DecodeCase{"\x1b[200~z", "ignored text:z"},
        DecodeCase{"\x1bxz", "ignored text:z"},             // Alt+x
        DecodeCase{"\x1b\xc3\xa9z", "ignored text:z"},      // Alt+é
        DecodeCase{"\x1b\xe2\x82\xacz", "ignored text:z"},  // Alt+€
        DecodeCase{"\x1b\x1b[A", "control:1b ignored"},
        // 8-bit controls, as xterm-8bit and vt220-8bit send them: CSI is
        // 0x9B, SS3 0x8F, each as ESC [ and ESC O.
        DecodeCase{"4\x9b"
                   "A2",
                   "text:4 ignored text:2"},  // Up
        DecodeCase{"\x9b"
                   "1;5Cz",
                   "ignored text:z"},
        DecodeCase{"\x8fPz", "ignored text:z"},  // F1
        DecodeCase{"\x1b\x9b"
                   "Az",
                   "control:1b ignored text:z"},  // Esc, then Up
        // An X10 mouse report: CSI M and three bytes of any value.
        DecodeCase{"\x1b[M !!5", "ignored text:5"},
        DecodeCase{"\x1b[M\xff\x7f\x9b"
                   "5",
                   "ignored text:5"},
        DecodeCase{"\x9bM !!5", "ignored text:5"},
        DecodeCase{"\x1b[1;2Mz", "ignored text:z"},  // parameters: ends at M
        // Strings a terminal sends (OSC, DCS, APC, PM, SOS) up to BEL or
        // ST (ESC \ or 0x9C): one key, whatever they hold.
        DecodeCase{"\x1b]11;rgb:0000/0000/0000\x07"
                   "5",
                   "ignored text:5"},
        DecodeCase{"\x1b]11;rgb:0000/0000/0000\x1b\\5", "ignored text:5"},
        DecodeCase{"\x1b]l\xc3\xa9t\xc3\xa9\x1b\\5", "ignored text:5"},
        DecodeCase{"\x1b]11;?\x9c"
                   "5",
                   "ignored text:5"},  // 8-bit ST, though a UTF-8 byte
        DecodeCase{"\x1bP1$r0m\x1b\\5", "ignored text:5"},    // DCS
        DecodeCase{"\x1b_Gi=1;OK\x1b\\5", "ignored text:5"},  // APC
        DecodeCase{"\x1b^note\x1b\\5", "ignored text:5"},     // PM
        DecodeCase{"\x1bXtext\x1b\\5", "ignored text:5"},     // SOS
        DecodeCase{"\x9d"
                   "11;?\x9c"
                   "5",
                   "ignored text:5"},  // 8-bit OSC
        DecodeCase{"\x90"
                   "1$r0m\x9c"
                   "5",
                   "ignored text:5"},  // 8-bit DCS
        // A control character cuts a sequence short: the sequence is
        // dropped and the character stands.
        DecodeCase{"\x1b[1\r", "enter"}, DecodeCase{"\x1b[1\r\n", "enter"},
        DecodeCase{"\x1bO\t", "control:9"}, DecodeCase{"\x1b[[\r", "enter"},
        DecodeCase{"\x1b[\x1f", "control:1f"},
        DecodeCase{"\x1bO\x1f", "control:1f"}, DecodeCase{"\x1b[M \r", "enter"},
        DecodeCase{"\x1b]11;rgb\r", "enter"},
        DecodeCase{"\x1bP1\x03", "interrupt"}, DecodeCase{"\x1b_\x7f", "erase"},
        // An Esc cuts a string short too, and begins a sequence of its own.
        DecodeCase{"\x1b]11\x1b[A5", "ignored text:5"},
        // So does a byte that does not continue a character typed with Alt.
        DecodeCase{"\x1b\xc3z", "text:z"},
        DecodeCase{"\x1b\xe2\x82\r", "enter"}));

INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTest,
    ::testing::Values(DecodeCase{"a\xc3\xa9z", "text:a text:\xc3\xa9 text:z"},
                      // Cut short: the partial character vanishes.
                      DecodeCase{"\xc3z", "text:z"},
                      DecodeCase{"\xe2\x82z", "text:z"},
                      DecodeCase{"\xf0\x9f\x98z", "text:z"},
                      DecodeCase{"\xc3\xc3\xa9", "text:\xc3\xa9"},
                      // 0x9B and 0x8F inside a character are its own bytes.
                      DecodeCase{"\xe2\x9b\x84", "text:\xe2\x9b\x84"},
                      DecodeCase{"\xc3\x8f", "text:\xc3\x8f"},
                      // A byte that starts no character is one ignored key.
                      DecodeCase{"\xffz", "ignored text:z"},
                      DecodeCase{"\x80z", "ignored text:z"},
                      DecodeCase{"\xf0\x9f\r", "enter"}));

// Bytes that form no character give no text and leave nothing behind.
TEST(DecodeInvalidTest, NoTextAndNothingStray) {
  const std::string_view cases[] = {
      "\x80",              // a continuation byte alone
      "\xbf\xbf",          // two of them
      "\xc0\xaf",          // overlong '/'
      "\xc1\xbf",          // overlong DEL
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xf0\x80\x80\xaf",  // overlong, four bytes
      "\xed\xa0\x80",      // a surrogate
      "\xed\xbf\xbf",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf5\x80\x80\x80",  // a lead byte for past U+10FFFF
      "\xfe",              // never in UTF-8
      "\xff",
  };
  for (const std::string_view bytes : cases) {
    KeyDecoder decoder({});
    const std::vector<Key> keys = feed(decoder, std::string(bytes) + "a");
    ASSERT_FALSE(keys.empty());
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      EXPECT_EQ(keys[i].kind, Key::kIgnored)
          << ::testing::PrintToString(std::string(bytes));
    }
    EXPECT_EQ(describe(keys.back()), "text:a")
        << ::testing::PrintToString(std::string(bytes));
  }
}

TEST(DecodeTextTest, PrintableAsciiIsTextOfItsOwnByte) {
  for (int byte = 0x20; byte <= 0x7e; ++byte) {
    KeyDecoder decoder({});
    const Key key = decoder.feed(static_cast<unsigned char>(byte));
    EXPECT_EQ(key.kind, Key::kText) << byte;
    EXPECT_EQ(key.code, static_cast<char32_t>(byte));
    EXPECT_EQ(key.text(), std::string(1, static_cast<char>(byte)));
  }
}

TEST(DecodeTextTest, MultiByteCharactersCarryTheirCodePoint) {
  struct Case {
    std::string_view bytes;
    char32_t code;
  };
  const Case cases[] = {
      {"\xc2\xa0", 0xa0},             // the lowest two-byte printable
      {"\xc3\xa9", 0xe9},             // é
      {"\xdf\xbf", 0x7ff},            // the highest two-byte character
      {"\xe0\xa4\x85", 0x905},        // the lowest three-byte range
      {"\xe2\x82\xac", 0x20ac},       // €
      {"\xf0\x9f\x98\x80", 0x1f600},  // 😀
  };
  for (const Case& c : cases) {
    KeyDecoder decoder({});
    const std::vector<Key> keys = feed(decoder, c.bytes);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].kind, Key::kText);
    EXPECT_EQ(keys[0].text(), c.bytes);
    EXPECT_EQ(keys[0].code, c.code)
        << std::hex << static_cast<unsigned>(keys[0].code);
  }
}

TEST(DecodeBindingsTest, FollowsTheTerminalsOwnControlCharacters) {
  const KeyBindings own{
      .erase = 0x17, .interrupt = 0x1c, .suspend = 0x18, .utf8 = true};
  struct Case {
    std::string_view bytes;
    std::string_view keys;
  };
  const Case cases[] = {
      {"\x17", "erase"},
      {"\x7f", "erase"},  // DEL and BS erase whatever
                          // the setting
      {"\b", "erase"},
      {"\x1c", "interrupt"},
      {"\x1b\x1c", "interrupt"},
      {"\x03", "control:3"},  // no longer the interrupt
      {"\x18", "suspend"},
      {"\x1b\x18", "suspend"},
      {"\x1a", "control:1a"},  // no longer the suspend key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes, own), c.keys)
        << ::testing::PrintToString(std::string(c.bytes));
  }

  // Where Enter is one key event, an LF after it is an Enter of its own.
  KeyBindings events;
  events.cr_lf_is_enter = false;
  EXPECT_EQ(decode("\r\n4\r", events), "enter enter text:4 enter");

  // Disabled characters are plain control keys.
  const KeyBindings none{
      .erase = -1, .interrupt = -1, .suspend = -1, .utf8 = true};
  EXPECT_EQ(decode("\x03\x1a\x7f", none), "control:3 control:1a erase");
}

// In a locale whose character set is not UTF-8, the C library decodes the
// locale's characters, however many bytes each takes.
class DecodeEucJpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = truly::testing::use_euc_jp(); !why.empty()) {
      return truly::testing::missing("ja_JP.EUC-JP", why);
    }
  }
  void TearDown() override { truly::testing::use_utf8(); }

  static KeyBindings euc_jp() {
    KeyBindings bindings;
    bindings.utf8 = false;
    return bindings;
  }
};

TEST_F(DecodeEucJpTest, DecodesTheLocalesCharacters) {
  struct Case {
    std::string_view bytes;
    std::string_view keys;
  };
  const Case cases[] = {
      {"\xb3\xa6", "text:\xb3\xa6"},  // 界, two bytes
      {"a\xb3\xa6z", "text:a text:\xb3\xa6 text:z"},
      {"\x8e\xb1", "text:\x8e\xb1"},          // halfwidth katakana
      {"\x8f\xb0\xa1", "text:\x8f\xb0\xa1"},  // JIS X 0212, three bytes
      {"\xa1\xa1", "text:\xa1\xa1"},          // ideographic space
      {"\x85", "control:85"},                 // C1 NEL
      // 0x9B is no character here but 8-bit CSI; 0x8F begins a JIS X 0212
      // character, above.
      {"4\x9b"
       "A2",
       "text:4 ignored text:2"},
      // Cut short by an ASCII byte: dropped, and the byte is a key.
      {"\xb3z", "text:z"},
      {"\xb3\r", "enter"},
      {"\x8f\xb0\x03", "interrupt"},
      {"\xb3\x1b[A5", "ignored text:5"},
      // Bytes that form no character leave nothing behind.
      {"\xff"
       "5",
       "ignored text:5"},
      {"\xa9\xa1"
       "5",
       "ignored text:5"},  // an unassigned row
      // Alt and a character: one ignored key.
      {"\x1b\xb3\xa6z", "ignored text:z"},
      {"\x1b\x8f\xb0\xa1z", "ignored text:z"},
      // After a three-byte character, Alt and another: none of the first
      // one's bytes is taken into the second.
      {"\x8f\xb0\xa1\x1b\x8f\xb0\xa1\xb3\xa6",
       "text:\x8f\xb0\xa1 ignored text:\xb3\xa6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes, euc_jp()), c.keys)
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST_F(DecodeEucJpTest, CarriesTheCodePoint) {
  KeyDecoder decoder(euc_jp());
  const std::vector<Key> keys = feed(decoder, "\xb3\xa6\x8e\xb1");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].code, U'\u754c');  // 界
  EXPECT_EQ(keys[1].code, U'\uff71');  // ｱ
}

// Locales glibc has only where they were generated, made as
// euc_jp_locale.cc makes EUC-JP: once each, with localedef, into a folder
// that LOCPATH names, removed when the tests end.
class MadeLocales {
 public:
  ~MadeLocales() {
    if (!folder_.empty()) {
      (void)std::system(("rm -rf '" + folder_ + "'").c_str());
    }
  }

  // Switches LC_CTYPE to NAME, such as zh_CN.GB18030 (localedef's input,
  // a dot, its character map); an empty string, or why it could not be had.
  std::string use(const std::string& name) {
    if (folder_.empty()) {
      char folder[] = "/tmp/truly-keys-locale-XXXXXX";
      if (::mkdtemp(folder) == nullptr) return "mkdtemp failed";
      folder_ = folder;
    }
    const std::size_t dot = name.find('.');
    const std::string path = folder_ + "/" + name;
    const std::string make = "localedef -i " + name.substr(0, dot) + " -f " +
                             name.substr(dot + 1) + " --no-archive '" + path +
                             "' >/dev/null 2>&1";
    if (::access(path.c_str(), F_OK) != 0 && std::system(make.c_str()) != 0) {
      return make + " failed (the tests need Debian's locales package)";
    }
    ::setenv("LOCPATH", folder_.c_str(), 1);
    if (std::setlocale(LC_CTYPE, name.c_str()) == nullptr) {
      return "setlocale(LC_CTYPE, \"" + name + "\") failed";
    }
    return {};
  }

 private:
  std::string folder_;
};

MadeLocales made_locales;

class DecodeOtherSetsTest : public ::testing::Test {
 protected:
  void TearDown() override { truly::testing::use_utf8(); }
};

// Other character sets: whether 0x9B and 0x8F are 8-bit CSI and SS3 or bytes
// of a character is the locale's to say, and a character cut short gives way
// to the key typed after it.
TEST_F(DecodeOtherSetsTest, DecodesTheLocalesCharactersAndControls) {
  struct Case {
    std::string_view locale;
    std::string_view bytes;
    std::string_view keys;
  };
  const Case cases[] = {
      // C1 controls, no characters: 8-bit CSI and SS3; other C1 controls
      // stay control keys.
      {"de_DE.ISO-8859-15",
       "4\x9b"
       "A2",
       "text:4 ignored text:2"},
      {"de_DE.ISO-8859-15", "\x8fPz", "ignored text:z"},
      {"de_DE.ISO-8859-15", "\xa4\x85", "text:\xa4 control:85"},  // € NEL
      // A printable character.
      {"ru_RU.KOI8-R", "\x9b", "text:\x9b"},
      // Lead bytes of two-byte characters.
      {"zh_CN.GB18030",
       "\x9b"
       "A",
       "text:\x9b"
       "A"},
      {"zh_CN.GB18030",
       "\x8f"
       "A",
       "text:\x8f"
       "A"},
      {"zh_CN.GB18030", "\x81\x30\x84\x36", "text:\x81\x30\x84\x36"},  // ¥
      // Cut at the second of four bytes: the key typed next stands.
      {"zh_CN.GB18030", "\x81\x30\r", "enter"},
      {"zh_CN.GB18030", "\x81\x30\x03", "interrupt"},
      {"zh_CN.GB18030", "\x81\x30\x7f", "erase"},
      {"zh_CN.GB18030", "\x81\x30\x1b[A5", "ignored text:5"},
      {"zh_CN.GB18030", "\x1b\x81\x30\r", "enter"},  // typed with Alt
  };
  for (const Case& c : cases) {
    const std::string locale(c.locale);
    if (const std::string why = made_locales.use(locale); !why.empty()) {
      return truly::testing::missing(locale, why);
    }
    KeyBindings bindings;
    bindings.utf8 = false;
    EXPECT_EQ(decode(c.bytes, bindings), c.keys)
        << locale << " " << ::testing::PrintToString(std::string(c.bytes));
  }
}

// glibc's GB18030 has no width for many characters it calls printable,
// emoji among them: typed, they are text all the same, as wide as the
// terminal shows them, and a control character still is not text.
TEST_F(DecodeOtherSetsTest, TypesPrintableCharactersTheLocaleGivesNoWidth) {
  if (const std::string why = made_locales.use("zh_CN.GB18030"); !why.empty()) {
    return truly::testing::missing("zh_CN.GB18030", why);
  }
  KeyBindings bindings;
  bindings.utf8 = false;
  EXPECT_EQ(decode("\x94\x39\xfc\x36", bindings),  // U+1F600
            "text:\x94\x39\xfc\x36");
  EXPECT_EQ(decode("\x01\x81\x30\x81\x35", bindings),  // U+0085
            "control:1 control:85");
  EXPECT_EQ(char_width(U'\U0001F600'), 2);
  EXPECT_EQ(char_width(U'\x01'), -1);
  EXPECT_EQ(char_width(U'\x85'), -1);
}

TEST(DecodeTimeoutTest, EndsWhatIsPending) {
  struct Case {
    std::string_view bytes;  // fed before the timeout
    std::string_view keys;   // completed by the bytes and the timeout
  };
  const Case cases[] = {
      {"\x1b", "control:1b"},  // a lone Esc
      {"\x1b\x1b", "control:1b control:1b"},
      {"\x1b[", "ignored"},
      {"\x1b[1;5", "ignored"},
      {"\x1bO", "ignored"},
      {"\x1b[[", "ignored"},
      {"\x1b\xc3", "ignored"},
      {"\x9b", "ignored"},
      {"\x1b[M!", "ignored"},
      // A string left open: Alt+P or Alt+], and digits typed slowly after.
      {"\x1bP", "ignored"},
      {"\x1b]11;rgb", "ignored"},
      {"\x1b]11;rgb\x1b", "ignored"},
      {"a", "text:a"},  // nothing pending: the timeout adds nothing
  };
  for (const Case& c : cases) {
    KeyDecoder decoder({});
    std::vector<Key> keys = feed(decoder, c.bytes);
    const Key last = decoder.timeout();
    if (last.kind != Key::kNone) keys.push_back(last);
    EXPECT_FALSE(decoder.in_sequence());
    // Back in the ground state: the next byte is a key of its own.
    const std::vector<Key> next = feed(decoder, "z");
    EXPECT_EQ(describe(keys), c.keys)
        << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(describe(next), "text:z")
        << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(DecodeTimeoutTest, WaitsShortlyOnlyInsideEscapeSequences) {
  KeyDecoder decoder({});
  EXPECT_FALSE(decoder.in_sequence());
  decoder.feed(0x1b);
  EXPECT_TRUE(decoder.in_sequence());
  decoder.feed('[');
  decoder.feed('1');
  EXPECT_TRUE(decoder.in_sequence());
  decoder.feed('~');
  EXPECT_FALSE(decoder.in_sequence());
  // A multi-byte character is typed as one key; its bytes are not timed.
  decoder.feed(0xc3);
  EXPECT_FALSE(decoder.in_sequence());

  // Nor does a string or a mouse report wait for ever.
  for (const std::string_view bytes :
       {"\x1b]11;", "\x1bP", "\x1b]1\x1b", "\x1b[M", "\x1b[M !"}) {
    KeyDecoder open({});
    feed(open, bytes);
    EXPECT_TRUE(open.in_sequence())
        << ::testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
}  // namespace truly::console
