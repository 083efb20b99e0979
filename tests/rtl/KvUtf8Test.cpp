#include "rtl/KvUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Each length's first and last character is written with its own bytes and
// read back whole.
TEST(KvUtf8, EachLengthRoundTrips) {
  const struct {
    char32_t code;
    std::string bytes;
  } cases[] = {{0x00, std::string(1, '\0')}, {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},     {0xFFFD, "\xEF\xBF\xBD"},
               {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    std::string out;
    AppendUtf8(out, c.code);
    EXPECT_EQ(out, c.bytes) << std::hex << uint32_t(c.code);
    size_t at = 0;
    char32_t code = 0;
    ASSERT_TRUE(NextUtf8(out, at, code)) << std::hex << uint32_t(c.code);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(at, out.size());
  }
}

// A byte where no well-formed character starts is refused alone: the
// reading goes on at the next byte, so a broken sequence costs one refusal
// per byte and the character after it is read whole.
TEST(KvUtf8, EveryMalformedByteIsRefusedAlone) {
  const struct {
    const char* what;
    std::string text;
    int refused;  // bytes refused before the trailing "A"
  } cases[] = {{"stray continuation", "\x80" "A", 1},
               {"lead C0 (overlong)", "\xC0\x80" "A", 2},
               {"overlong of three", "\xE0\x9F\xBF" "A", 3},
               {"overlong of four", "\xF0\x8F\xBF\xBF" "A", 4},
               {"surrogate", "\xED\xA0\x80" "A", 3},
               {"past U+10FFFF", "\xF4\x90\x80\x80" "A", 4},
               {"lead F5", "\xF5\x80\x80\x80" "A", 4},
               {"cut by a character", "\xE2\x82" "A", 2},
               {"cut by the end", "\xE2\x82", 2}};
  for (const auto& c : cases) {
    size_t at = 0;
    int refused = 0;
    std::u32string read;
    while (at < c.text.size()) {
      const size_t before = at;
      char32_t code = 0;
      if (NextUtf8(c.text, at, code)) {
        read += code;
      } else {
        ++refused;
        EXPECT_EQ(at, before + 1) << c.what;
      }
    }
    EXPECT_EQ(refused, c.refused) << c.what;
    EXPECT_EQ(read, c.text.back() == 'A' ? U"A" : U"") << c.what;
  }
}
