// The TI-85 font and the TI-82's tokenized names against libticonv, an independent table of
// both: where the two agree, and the bytes where they knowingly differ, each with its reason.
#define restrict __restrict // ticonv.h is C and names restrict in a prototype
#include <ticonv.h>
#undef restrict

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "data/tokens.h"

namespace {

// Encodes one code point as one, two or three bytes. There is no four-byte form, so c must stay
// below 0x10000, as a 16-bit table's entries do. For ► (0x25BA) the three-byte branch gives 0xE0 |
// 2, 0x80 | 0x16 and 0x80 | 0x3A, that is E2 96 BA.
std::string utf8(unsigned long c) {
  std::string o;
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    // The shift binds tighter than the |, so this is 0xC0 | (c >> 6). Below 0x800 the shifted
    // value is at most 31 and cannot spill into the marker bits: × (0xD7) gives C3 97.
    o += static_cast<char>(0xC0 | c >> 6);
    o += static_cast<char>(0x80 | (c & 63));
  } else {
    o += static_cast<char>(0xE0 | c >> 12);
    o += static_cast<char>(0x80 | ((c >> 6) & 63));
    o += static_cast<char>(0x80 | (c & 63));
  }
  return o;
}

// Puts each of the 256 bytes in one of three groups: escaped, knowingly different, or equal. A
// listed byte must really differ, so an entry whose two texts come to agree fails the test and has
// to be removed.
TEST(Ticonv, TI85Font) {
  // Bytes whose text differs from ti85_charset's, and why.
  std::map<unsigned, const char *> differ = {
      {0x01, "base suffixes: modifier letters here, so that they cannot read as letters"},
      {0x02, "base suffix"}, {0x03, "base suffix"}, {0x04, "base suffix"},
      {0x05, "the same arrow: ► here, ▶ there"},
      {0x06, "bold arrows here, kept apart from 1E and 1F"}, {0x07, "bold arrow"},
      {0x09, "× here, the letter x there"},
      {0x0A, "the font's hex digits: full-width here, kept apart from the letters A-F"},
      {0x0B, "hex digit"}, {0x0C, "hex digit"}, {0x0D, "hex digit"}, {0x0E, "hex digit"}, {0x0F, "hex digit"},
      {0x11, "⁻¹ (seen in a real file) here, an acute accent there"},
      {0x16, "transpose: ᵀ here, ⊺ there"},
      {0x1A, "negation ⁻ here, minus − there"},
      {0x1B, "the exponent mark ᴇ here; there a code point outside the 16-bit table"},
      {0x1D, "the small 10 ⏨ here, ? there"},
      {0x24, "20-7E are ASCII (the dollar sign) here, ⁴ there"},
      {0x5C, "the backslash is written \\\\ in text"},
      {0x7F, "no glyph here (an escape), = there"},
      {0x95, "the accented letters 8A-B5 in the documented order (Á À Â Ä á …); ticonv's row of E and I differs"},
      {0x96, "accented letter"}, {0x97, "accented letter"}, {0x98, "accented letter"}, {0xB5, "accented letter"},
      {0xB6, "acute accent ´ here, apostrophe there"},
      {0xB7, "a grave accent apart from ASCII's ` (60)"},
      {0xC9, "the same phi: φ here, ϕ there"},
      {0xCB, "x̄ here, x there"}, {0xCC, "ȳ here, y there"}, {0xCD, "ˣ here, ? there"},
      {0xCF, "the same triangle: ◄ here, ◀ there"}, {0xD0, "the same square: ■ here, ◾ there"},
  };
  for (unsigned b = 0; b < 256; b++) {
    uint8_t x = static_cast<uint8_t>(b);
    std::string mine = fonttext(&x, 1, spelling::UNICODE), theirs = utf8(ti85_charset[b]);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // \x. The backslash byte 5C comes out as two backslashes, which does not match, and goes on to
    // the table.
    bool escaped = mine.rfind("\\x", 0) == 0;
    // Tested before the table, so while 7F is escaped its entry in differ is not consulted. A byte
    // from D1 up that gains a glyph leaves this branch and is then compared with ticonv's.
    if (escaped) { // 00, D1-FF (and the line break D6): no glyph is known
      EXPECT_TRUE(b == 0 || b == 0x7F || b >= 0xD1) << std::hex << b;
    } else if (differ.count(b)) {
      EXPECT_NE(mine, theirs) << std::hex << b << ": " << differ[b];
    } else {
      EXPECT_EQ(mine, theirs) << std::hex << b;
    }
  }
}

TEST(Ticonv, TI82Names) {
  struct row {
    const char *name;
    // Given apart from the name because token names can hold a zero byte: strlen would answer 1
    // for 5D 00.
    size_t length;
    uint8_t type;
    const char *differs; // nullptr: the two agree
  } rows[] = {
      {"\x41", 1, 0x00, nullptr},        {"\x5A", 1, 0x00, nullptr},        {"\x5B", 1, 0x00, nullptr},
      {"\x5D\x00", 2, 0x01, nullptr},    {"\x5D\x05", 2, 0x01, nullptr},    {"\x5C\x00", 2, 0x02, nullptr},
      {"\x5C\x04", 2, 0x02, nullptr},    {"\x5E\x10", 2, 0x03, nullptr},    {"\x5E\x18", 2, 0x03, nullptr},
      {"\x5E\x19", 2, 0x03, nullptr},    {"\x5E\x40", 2, 0x03, nullptr},    {"\x5E\x45", 2, 0x03, nullptr},
      {"\x60\x00", 2, 0x07, nullptr},    {"\x60\x05", 2, 0x07, nullptr},    {"\x61\x00", 2, 0x08, nullptr},
      {"\x61\x05", 2, 0x08, nullptr},    {"TVA", 3, 0x05, nullptr},         {"POLY2", 5, 0x06, nullptr},
      {"\x5E\x20", 2, 0x03, "the parametric T: ᴛ here, the transpose sign ⊺ there"},
      {"\x5E\x2B", 2, 0x03, "the parametric T"},
      {"\x5E\x80", 2, 0x03, "the sequence's subscript n: Uₙ here, Uη there"},
      {"\x5E\x81", 2, 0x03, "the sequence's subscript n"},
  };
  for (const row &r : rows) {
    char buf[16] = {};
    // Copies by length to keep a zero inside the name. The rest of buf stays zero, which matters
    // because nametext below is handed 8 bytes whatever the name's length.
    memcpy(buf, r.name, r.length);
    char *theirs = ticonv_varname_to_utf8(CALC_TI82, buf, r.type);
    // The comparisons below read theirs as a C string, so a null has to end the test here.
    ASSERT_NE(theirs, nullptr);
    std::string mine = nametext(TI82, reinterpret_cast<const uint8_t *>(buf), 8, spelling::UNICODE);
    if (r.differs) {
      EXPECT_NE(mine, theirs) << r.differs;
    } else {
      EXPECT_EQ(mine, theirs);
    }
    ticonv_utf8_free(theirs);
  }
}

} // namespace
