/*
 * Checks the CP437 glyph mapping in both directions and the UTF-8 encoder, with fixed examples and
 * with sweeps over the code range. The forward mapping gives each of the 256 codes a glyph. The
 * reverse one answers for the upper half only, so most of its checks feed it the forward result.
 */
#include "platform/dos/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace talok {
namespace {

TEST(Cp437, GlyphsOfTheWholeCodePage) {
  struct GlyphCase {
    uint8_t code;
    char32_t expected;
  };
  const GlyphCase cases[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x07, 0x2022}, {0x0A, 0x25D9}, {0x0D, 0x266A},
      {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x20, 0x0020}, {'A', 'A'},     {0x7E, '~'},
      {0x7F, 0x2302}, {0x80, 0x00C7}, {0x9B, 0x00A2}, {0xAF, 0x00BB}, {0xB0, 0x2591},
      {0xB3, 0x2502}, {0xBA, 0x2551}, {0xC4, 0x2500}, {0xC9, 0x2554}, {0xCD, 0x2550},
      {0xDA, 0x250C}, {0xD9, 0x2518}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFE, 0x25A0},
      {0xFF, 0x00A0},
  };
  for (const GlyphCase& test : cases) {
    // The cast makes a failure print the code as a number; a uint8_t would be printed as a raw
    // character.
    SCOPED_TRACE(static_cast<int>(test.code));
    EXPECT_EQ(cp437_to_unicode(test.code), test.expected);
  }
}

TEST(Cp437, NoCodeIsDrawnAsATerminalControl) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(code));
    EXPECT_GE(glyph, 0x20u);
    EXPECT_NE(glyph, 0x7Fu);
    EXPECT_FALSE(glyph >= 0x80 && glyph < 0xA0);  // C1 controls
    if (code != 0x00) {                           // 00h and 20h share the blank
      // insert reports false for a glyph already in the set, so two codes sharing one glyph fail
      // here. That uniqueness is what lets the next test map back to the same code.
      EXPECT_TRUE(seen.insert(glyph).second);
    }
  }
}

TEST(Cp437, TypedCharactersMapBackToTheUpperHalf) {
  for (int code = 0x80; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(static_cast<uint8_t>(code))), code);
  }
  EXPECT_EQ(cp437_from_unicode(0x03B2), 0xE1);  // beta for the sharp s glyph
  // No value comes back for a character without an upper-half code, even when the lower half draws
  // it, as with 'A' at 41h.
  EXPECT_FALSE(cp437_from_unicode(0x20AC).has_value());
  EXPECT_FALSE(cp437_from_unicode('A').has_value());
  EXPECT_FALSE(cp437_from_unicode(0x263A).has_value());  // would be Ctrl-A
}

TEST(Cp437, Utf8Encoding) {
  struct Utf8Case {
    char32_t character;
    const char* expected;
  };
  // One character for each encoded length, from one byte to four.
  const Utf8Case cases[] = {
      {'A', "A"}, {0x00BB, "\xc2\xbb"}, {0x2502, "\xe2\x94\x82"}, {0x1F600, "\xf0\x9f\x98\x80"}};
  for (const Utf8Case& test : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(test.character));
    std::string out;
    append_utf8(out, test.character);
    EXPECT_EQ(out, test.expected);
  }
}

}  // namespace
}  // namespace talok
