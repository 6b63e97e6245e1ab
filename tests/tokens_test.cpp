// The token tables and the tokenizer: the TI-85 font, names of both models, listings of real
// programs and equations, both spellings, the TI-85's payload tokens, escapes for what no table
// explains, exact round trips, and the tokenizer's failures with their place.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/tokens.h"
#include "data/tokentables.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr spelling U = spelling::UNICODE, A = spelling::ASCII;

bytes hex(const char *h) {
  bytes b;
  for (const char *c = h; *c;) {
    if (*c == ' ') {
      c++;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(c, 2), nullptr, 16)));
    c += 2;
  }
  return b;
}

[[maybe_unused]] std::string hexof(const bytes &b) {
  std::string o;
  char t[4];
  for (uint8_t x : b) snprintf(t, sizeof t, "%02X ", x), o += t;
  return o;
}

// ---- the font ---------------------------------------------------------------------------------

TEST(Font85, GlyphsBothWays) {
  struct row {
    const char *bytes, *unicode, *ascii;
  } rows[] = {
      {"41 62 7A 20 30 7E", "Abz 0~", "Abz 0~"},
      {"5C", "\\\\", "\\\\"},                      // the backslash doubled
      {"10 11 12 1A 1C C4", "√⁻¹²⁻→π", "\\x10\\x11\\x12\\x1A\\x1C\\xC4"}, // seen in real files
      {"0A 0F 41", "ＡＦA", "\\x0A\\x0FA"},         // the font's hex digits are not letters
      {"CB CC C1 8A B5", "x̄ȳθÁñ", "\\xCB\\xCC\\xC1\\x8A\\xB5"},
      {"B7 60", "ˋ`", "\\xB7`"},                   // two grave accents apart
      {"00 7F D6 D1 FF", "\\x00\\x7F\\xD6\\xD1\\xFF", "\\x00\\x7F\\xD6\\xD1\\xFF"}, // no glyph
  };
  for (const row &r : rows) {
    bytes b = hex(r.bytes);
    EXPECT_EQ(fonttext(b.data(), b.size(), U), r.unicode) << r.bytes;
    EXPECT_EQ(fonttext(b.data(), b.size(), A), r.ascii) << r.bytes;
    for (const char *t : {r.unicode, r.ascii}) {
      bytes back;
      EXPECT_TRUE(textfont(t, back)) << t;
      EXPECT_EQ(back, b) << t;
    }
  }
}

TEST(Font85, EveryByteRoundTrips) {
  bytes all;
  for (unsigned b = 0; b < 256; b++) all.push_back(static_cast<uint8_t>(b));
  for (spelling s : {U, A}) {
    bytes back;
    ASSERT_TRUE(textfont(fonttext(all.data(), all.size(), s), back));
    EXPECT_EQ(back, all);
  }
}

TEST(Font85, TextWithoutFontBytes) {
  struct row {
    const char *text;
    size_t bad;
  } rows[] = {{"ab\ncd", 2}, {"x\\y", 1}, {"x\\x4", 1}, {"€", 0}, {"ok\xC3", 2}, {"ab\\xZZ", 2}, {"a¹", 1}};
  for (const row &r : rows) {
    bytes b;
    size_t bad = 99;
    EXPECT_FALSE(textfont(r.text, b, &bad)) << r.text;
    EXPECT_EQ(bad, r.bad) << r.text;
  }
}

// ---- names ------------------------------------------------------------------------------------

TEST(Names, TI82TokensAsNames) {
  struct row {
    const char *bytes, *unicode, *ascii;
  } rows[] = {
      {"41", "A", "A"},
      {"5B", "θ", "theta"},
      {"5D 00", "L₁", "L1"},
      {"5D 05", "L₆", "L6"},
      {"5C 04", "[E]", "[E]"},
      {"5E 10", "Y₁", "Y1"},
      {"5E 19", "Y₀", "Y0"},
      {"5E 20", "X₁ᴛ", "X1T"},
      {"5E 2B", "Y₆ᴛ", "Y6T"},
      {"5E 40", "r₁", "r1"},
      {"5E 80", "Uₙ", "Un"},
      {"60 00", "Pic1", "Pic1"},
      {"61 05", "GDB6", "GDB6"},
      {"54 56 41 00 00 00 00 00", "TVA", "TVA"}, // padded: the first 00 ends it
      {"50 4F 4C 59 32 00 41 41", "POLY2", "POLY2"},
      {"23", "#", "#"}, // the system's scratch programs
      {"21", "!", "!"},
      {"5D 09", "\\x5D\\x09", "\\x5D\\x09"}, // no seventh list
      {"5C", "\\x5C", "\\x5C"},              // a pair cut short
      {"DE 41", "\\xDEA", "\\xDEA"},          // no command in a name
  };
  for (const row &r : rows) {
    bytes b = hex(r.bytes);
    EXPECT_EQ(nametext(TI82, b.data(), b.size(), U), r.unicode) << r.bytes;
    EXPECT_EQ(nametext(TI82, b.data(), b.size(), A), r.ascii) << r.bytes;
  }
}

TEST(Names, TI85NamesAreFontText) {
  for (const char *n : {"A", "RND", "WYCKOV", "rom85", "PASSAGE", "y1", "#"}) {
    bytes b(n, n + strlen(n));
    EXPECT_EQ(nametext(TI85, b.data(), b.size(), U), n);
  }
  bytes theta = hex("41 C1 5C");
  EXPECT_EQ(nametext(TI85, theta.data(), theta.size(), U), "Aθ\\\\");
  EXPECT_EQ(nametext(TI85, theta.data(), theta.size(), A), "A\\xC1\\\\");
}

TEST(Names, ProgramNames) {
  struct row {
    const calcmodel *m;
    const char *name;
    const char *bytes; // nullptr: not a program name
  } rows[] = {
      {&TI82, "TVA", "54 56 41"},
      {&TI82, "POLY2", "50 4F 4C 59 32"},
      {&TI82, "θ1", "5B 31"},
      {&TI82, "theta", "5B"},
      {&TI82, "ABCDEFGH", "41 42 43 44 45 46 47 48"},
      {&TI82, "ABCDEFGHI", nullptr},
      {&TI82, "", nullptr},
      {&TI82, "1AB", nullptr},
      {&TI82, "tva", nullptr},
      {&TI82, "A-B", nullptr},
      {&TI85, "crunch", "63 72 75 6E 63 68"},
      {&TI85, "WYCKOV", "57 59 43 4B 4F 56"},
      {&TI85, "θx2", "C1 78 32"},
      {&TI85, "a1234567", "61 31 32 33 34 35 36 37"},
      {&TI85, "a12345678", nullptr},
      {&TI85, "2ab", nullptr},
      {&TI85, "a b", nullptr},
      {&TI85, "a\\x41", nullptr},
      {&TI85, "", nullptr},
      {&TI85, "é", nullptr},
  };
  for (const row &r : rows) {
    bytes out{0xEE};
    bool ok = programname(*r.m, r.name, out);
    EXPECT_EQ(ok, r.bytes != nullptr) << r.m->number << " " << r.name;
    if (r.bytes && ok) {
      EXPECT_EQ(out, hex(r.bytes)) << r.name;
    } else if (!r.bytes) {
      EXPECT_EQ(out, bytes{0xEE}) << r.name; // untouched
    }
  }
}

} // namespace
