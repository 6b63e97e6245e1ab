// The token tables and the tokenizer: the TI-85 font, names of both models, listings of real
// programs and equations, both spellings, the TI-85's payload tokens, escapes for what no table
// explains, exact round trips, and the tokenizer's failures with their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "data/tokens.h"
#include "data/tokentables.h"

namespace {

using bytes = std::vector<uint8_t>;
// These two names keep the test rows short: wherever both spellings are checked, the Unicode text
// is asked for with U and the ASCII text with A.
constexpr spelling U = spelling::UNICODE, A = spelling::ASCII;

// Turns a row such as "DE 41" into the bytes DE and 41. Spaces are skipped one at a time, but
// digits are taken two at a time and the end of the string is looked for only where a pair may
// begin, so the digits must come in whole pairs. An empty string gives no bytes, which the rows
// for empty text rely on, and std::stoi throws where a pair does not begin with a hex digit.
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

// The way back from hex(), used on both sides of a comparison so that a failing test prints
// readable byte strings. As every byte becomes exactly two digits and a space, two of these
// strings are equal only when the bytes are.
[[maybe_unused]] std::string hexof(const bytes &b) {
  std::string o;
  // Two digits, the space and the terminating NUL fill these four characters exactly, so a longer
  // format needs a larger buffer.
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
  // Each row is checked in three steps: the bytes as Unicode, the bytes as ASCII, and then both
  // texts back to the same bytes.
  for (const row &r : rows) {
    bytes b = hex(r.bytes);
    EXPECT_EQ(fonttext(b.data(), b.size(), U), r.unicode) << r.bytes;
    EXPECT_EQ(fonttext(b.data(), b.size(), A), r.ascii) << r.bytes;
    // textfont() is not told which spelling it gets, so it has to take a glyph and its escape
    // alike: "π" and "\xC4" both give C4.
    for (const char *t : {r.unicode, r.ascii}) {
      bytes back;
      EXPECT_TRUE(textfont(t, back)) << t;
      EXPECT_EQ(back, b) << t;
    }
  }
}

// The 256 bytes go through as one text rather than one by one, so this also shows that the text of
// a byte does not run into that of the next. The glyphless ones survive because they are written
// as escapes.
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
  // The offset is where the unreadable piece begins, not where it goes wrong: in "ab\xZZ" it is 2,
  // the backslash, although the first bad digit stands at 4. A character cut short, as in the row
  // that ends in C3, is reported at its first byte in the same way.
  struct row {
    const char *text;
    size_t bad;
  } rows[] = {{"ab\ncd", 2}, {"x\\y", 1}, {"x\\x4", 1}, {"€", 0}, {"ok\xC3", 2}, {"ab\\xZZ", 2}, {"a¹", 1}};
  for (const row &r : rows) {
    bytes b;
    // No row expects 99, so a call that fails without setting the offset is noticed.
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
      {"72", "Ans", "Ans"}, // the real variable of the last answer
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
    // These names are plain ASCII, and their characters have the same values in the TI-85 font, so
    // the C string can serve as the name's bytes directly.
    bytes b(n, n + strlen(n));
    EXPECT_EQ(nametext(TI85, b.data(), b.size(), U), n);
  }
  // C1 is θ in the font, and its ASCII form here is the escape \xC1, whereas the TI-82 token 5B is
  // spelled "theta" above. The backslash 5C is doubled in both spellings, since a single one would
  // begin an escape.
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
      // %HH is the byte itself, for the names files hold that no keys make
      {&TI82, "%5D%00", "5D 00"},
      {&TI82, "%5E%20", "5E 20"},
      {&TI82, "%72", "72"},
      {&TI82, "A%01", "41 01"},
      {&TI82, "%31AB", "31 41 42"},
      {&TI82, "Atheta%5E%80", "41 5B 5E 80"},
      {&TI82, "%41%42%43%44%45%46%47%48%49", nullptr}, // 9 bytes
      {&TI82, "A%00", nullptr},                        // would end the name early
      {&TI82, "%41%00B", nullptr},
      {&TI82, "AB%5D", nullptr},                       // would read back as AB 5D 00
      {&TI82, "%5Dtva", nullptr},                      // plain characters still follow the rules
      {&TI82, "%5", nullptr},
      {&TI82, "%GG", nullptr},
      {&TI85, "A%C1", "41 C1"},
      {&TI85, "%2E%2E", "2E 2E"},
      {&TI85, "%00", "00"},
      {&TI85, "%39a", "39 61"},
      {&TI85, "a%20b c", nullptr},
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

// ---- listings ---------------------------------------------------------------------------------

struct listcase {
  // Each case names its model because the same byte means different things on the two: 41 is the
  // letter A on the TI-82 and rand on the TI-85.
  const calcmodel *m;
  const char *bytes, *unicode, *ascii;
  // Needed for Goto on the TI-85, whose two bytes before the label do not appear in the text: E1
  // 00 0D 4D 00 is listed as "Goto M" and returns as E1 00 00 4D 00. When this is null, the
  // original bytes are expected back.
  const char *back = nullptr; // what the listing reads back as, where not the bytes
};

// Bytes from real files (published programs, equations and backup entries of real calculators), then
// constructed edge cases: payloads, escapes, and tokens that must be kept apart.
const listcase listings[] = {
    // TI-82 TVA, POLY, DES, POIDS and two equations of a real backup
    {&TI82, "E1 3F DC 2A 50 52 49 58 29 48 54 6A AF 29 2A 2B 58 3F E6 2A 54 56 41 2A",
     "ClrHome\nInput \"PRIX HT=? \",X\nMenu(\"TVA\"", "ClrHome\nInput \"PRIX HT=? \",X\nMenu(\"TVA\""},
    {&TI82, "DE 2A 41 58 0D 70 42 58 70 43 2A 3F DC 2A 41 6A AF 29 2A 2B 41 3F",
     "Disp \"AX²+BX+C\"\nInput \"A=? \",A\n", "Disp \"AX^2+BX+C\"\nInput \"A=? \",A\n"},
    {&TI82, "73 30 3F D6 31 3F 10 AB 82 31 30 30 83 31 37 11 70 31 04 58 3F CE 58 6D 36 3F",
     "Fix 0\nLbl 1\n(rand*100/17)+1→X\nIf X≤6\n", "Fix 0\nLbl 1\n(rand*100/17)+1->X\nIf X<=6\n"},
    {&TI82, "DC 2A 50 4F 49 44 53 29 AF 29 10 4B 47 11 2A 2B 50 3F", "Input \"POIDS ? (KG)\",P\n",
     "Input \"POIDS ? (KG)\",P\n"},
    {&TI82, "54 82 BF 10 31 83 54 11", "T*e^(1/T)", "T*e^(1/T)"},
    {&TI82, "C2 5B 83 10 31 71 BC 32 C4 5B 11", "sin θ/(1-√2cos θ)", "sin theta/(1-sqrt2cos theta)"},
    {&TI82, "B0 42 70 BC 44 3E 5D 00 3E 5C 01 3E 5E 21 3E 60 02 3E 62 02 3E 62 21",
     "⁻B+√D:L₁:[B]:Y₁ᴛ:Pic3:n:𝑛", "~B+sqrtD:L1:[B]:Y1T:Pic3:n:|n"},
    {&TI82, "5F 50 4F 4C 59", "prgmPOLY", "prgmPOLY"},
    // TI-82: tokens whose texts would merge are escapes; spaces that are tokens stay
    {&TI82, "4C 31", "\\x4C1", "\\x4C1"},                       // not L₁
    {&TI82, "2A 5D 00 2A", "\"\\x5D\\x00\"", "\"\\x5D\\x00\""}, // in a string, L then 1
    {&TI82, "2A 4C 31 2A", "\"L1\"", "\"L1\""},
    {&TI82, "F0 32", "\\xF02", "\\xF02"},          // ^ then 2, not ²
    {&TI82, "0D", "²", "^2"},
    {&TI82, "71 6C", "\\x71>", "\\x71>"},          // not →
    {&TI82, "DE 41 3F DE 29 41 3F DE", "Disp A\nDisp  A\nDisp", "Disp A\nDisp  A\nDisp"},
    {&TI82, "DE 29", "Disp  ", "Disp  "},          // its own space cannot go before the token's
    {&TI82, "41 40 42 3C 43", "A and B or C", "A and B or C"},
    // TI-82: what no table explains
    {&TI82, "26 2C AA BB EB EF 00", "\\x26\\x2C\\xAA\\xBB\\xEB\\xEF\\x00", "\\x26\\x2C\\xAA\\xBB\\xEB\\xEF\\x00"},
    {&TI82, "5C 05 41 5E 1A 7E 10 63 2B", "\\x5C\\x05A\\x5E\\x1A\\x7E\\x10\\x63\\x2B",
     "\\x5C\\x05A\\x5E\\x1A\\x7E\\x10\\x63\\x2B"},
    {&TI82, "41 5D", "A\\x5D", "A\\x5D"}, // a pair cut short
    // TI-85 y1 and eqn of a real backup, lines of RND and WYCKOV, the backup's program #
    {&TI85, "AA 10 32 01 78 70 42 11 71 10 32 01 78 70 42 11", "sin (x*π)/(x*π)", "sin (x*pi)/(x*pi)"},
    {&TI85, "32 03 65 78 70 3F", "exp=", "exp="},
    {&TI85, "44 30 00 0B 33 41 6F 44 30 00 0B 33 42 6F 44 31 30 30 00 0B 3D 05 6F A1 44 33 35 00 0B 3D 06 6F",
     "0→A\n0→B\n100→xMax\n⁻35→yMin\n", "0->A\n0->B\n100->xMax\n~35->yMin\n"},
    {&TI85, "E0 4D 00 6F E1 00 0D 4D 00", "Lbl M\nGoto M", "Lbl M\nGoto M", "E0 4D 00 6F E1 00 00 4D 00"},
    {&TI85, "4C 10 44 31 00 2F 2D 78 79 7A 00 2F 35 78 79 7A 2F", "Menu(1,\"xyz\",xyz,", "Menu(1,\"xyz\",xyz,"},
    {&TI85, "E7 32 01 78 6F E8 33 58 6F EE 10 33 58 2F 33 58 11", "Prompt x\nInpSt X\nSt►Eq(X,X)",
     "Prompt x\nInpSt X\nSt>Eq(X,X)"},
    {&TI85, "3C 03 41 6E 73 61 44 31 30 30 00", "Ans-100", "Ans-100"},
    // TI-85 plain text (MATH of the backup), and a leading 00 00
    {&TI85, "00 55 28 54 29 1C 31 2F 32 D6 31 2F 28 32 49 C4 4D 55 29", "\\x00U(T)→1/2\n1/(2IπMU)",
     "\\x00U(T)\\x1C1/2\n1/(2I\\xC4MU)"},
    {&TI85, "00 00 41 D6", "\\x00\\x00A\n", "\\x00\\x00A\n"},
    // TI-85 numbers, system variables, names
    {&TI85, "44 31 2E 35 1B 1A 31 32 00", "1.5ᴇ⁻12", "1.5|E~12"},
    {&TI85, "44 0F 0F 04 00", "ＦＦʰ", "\\x44\\x0F\\x0F\\x04\\x00"}, // no ASCII hex digits
    {&TI85, "44 00", "\\x44\\x00", "\\x44\\x00"},                   // an empty number
    {&TI85, "3D 04 6E 3D 0B 6E 3D 22 6E 3D 2D", "xMin:θStep:δ:µ0", "xMin:thetaStep:delta:mu0"},
    {&TI85, "3D 04 3D 05", "xMin xMax", "xMin xMax"},
    {&TI85, "33 41 33 42 6F 44 31 00 44 32 00 6F 44 31 30 00 F0", "A B\n1 2\n10 ^", "A B\n1 2\n10 ^"},
    {&TI85, "A9 44 32 00", "10^2", "10^2"},
    {&TI85, "E9 33 41 6F AA 32 01 C1 6F 3B 02 79 31 6F 3C 02 C6 78", "Disp A\nsin θ\ny1\nΣx",
     "Disp A\nsin theta\ny1\nSigmax"},
    {&TI85, "35 73 69 6E 6F 33 78 6F 32 02 41 42", "\\x35\\x73\\x69\\x6E\n\\x33\\x78\n\\x32\\x02\\x41\\x42",
     "\\x35\\x73\\x69\\x6E\n\\x33\\x78\n\\x32\\x02\\x41\\x42"}, // names that read back as others
    {&TI85, "33 41 30 33 42", "A or B", "A or B"},
    {&TI85, "2D 41 22 42 5C D6 00", "\"A\\x22B\\\\\\xD6\"", "\"A\\x22B\\\\\\xD6\""},
    {&TI85, "2D C4 0A 00", "\"πＡ\"", "\"\\xC4\\x0A\""},
    {&TI85, "E0 20 41 3A 20 00 6E E1 01 02 00", "Lbl \\x20A\\x3A\\x20:Goto", "Lbl \\x20A\\x3A\\x20:Goto",
     "E0 20 41 3A 20 00 6E E1 00 00 00"},
    {&TI85, "E0 41 00 33 42", "\\xE0\\x41\\x00B", "\\xE0\\x41\\x00B"}, // a label must end its statement
    // TI-85: what no table explains, and payloads cut short
    {&TI85, "FF 00 3D 36 3D", "\\xFF\\x00\\x3D\\x36\\x3D", "\\xFF\\x00\\x3D\\x36\\x3D"},
    {&TI85, "3E 02 6B 6D 02 66 74 6F", "\\x3E\\x02\\x6B\\x6D\\x02\\x66\\x74\n", "\\x3E\\x02\\x6B\\x6D\\x02\\x66\\x74\n"},
    {&TI85, "41 3E 05 41", "rand\\x3E\\x05\\x41", "rand\\x3E\\x05\\x41"},
    {&TI85, "41 2D 41 42", "rand\\x2D\\x41\\x42", "rand\\x2D\\x41\\x42"},
    {&TI85, "44 31 32", "\\x44\\x31\\x32", "\\x44\\x31\\x32"},
    {&TI85, "35 41 42", "\\x35\\x41\\x42", "\\x35\\x41\\x42"},
    {&TI85, "32 05 41", "\\x32\\x05\\x41", "\\x32\\x05\\x41"},
    {&TI85, "E1 00", "\\xE1\\x00", "\\xE1\\x00"},
    {&TI85, "E0 41", "\\xE0\\x41", "\\xE0\\x41"},
};

// Runs each case through detokenize() and back through tokenize() in both spellings. The text read
// back is the one just produced, not the expected one, so a wrong spelling and a broken round trip
// show up as separate failures.
TEST(Listing, BytesAsTextAndBack) {
  for (const listcase &c : listings) {
    bytes b = hex(c.bytes), back = c.back ? hex(c.back) : b;
    // Only detokenize() is told the spelling. tokenize() has to recognise either from the text
    // alone, and both must lead to the same bytes.
    for (auto [s, want] : {std::pair{U, c.unicode}, std::pair{A, c.ascii}}) {
      std::string t = detokenize(*c.m, b.data(), b.size(), s);
      EXPECT_EQ(t, want) << c.m->number << ": " << c.bytes;
      tokenized r = tokenize(*c.m, t);
      EXPECT_TRUE(r.ok) << t << ": " << r.why;
      EXPECT_EQ(hexof(r.bytes), hexof(back)) << t;
    }
  }
}

// ---- the tokenizer ----------------------------------------------------------------------------

TEST(Tokenize, WhatUsersWrite) {
  // Here the text comes first and need not be what detokenize() would write, so nothing is
  // converted back. "DispA" shows how the models differ: on the TI-82 it is the command DE and an
  // A, on the TI-85 a single name. In these rows a plain TI-85 name of up to eight letters starts
  // with 32 hex plus its length, so the five letters of "DispA" give 37, "AB" gives 34 and "A"
  // gives 33.
  struct row {
    const calcmodel *m;
    const char *text, *bytes;
  } rows[] = {
      {&TI82, "DispA", "DE 41"},       // the token's space is optional
      {&TI82, "Disp A", "DE 41"},
      {&TI82, "Disp  A", "DE 29 41"},
      {&TI82, "AandB", "41 40 42"},
      {&TI82, "A and  B", "41 40 29 42"},
      {&TI82, "L1+L₂", "5D 00 70 5D 01"},
      {&TI82, "\"L1 A\"L1", "2A 4C 31 29 41 2A 5D 00"}, // one-character tokens inside a string
      {&TI82, "\"L1\nL1", "2A 4C 31 3F 5D 00"},          // a string ends with its line
      {&TI82, "\"Then Pic1 PRIX Ab", "2A CF 29 60 00 29 50 52 49 58 29 41 62 17"}, // words in a string
      {&TI82, "1|E5+1E5", "31 3B 35 70 31 45 35"},
      {&TI82, "X->Y:X→Y", "58 04 59 3E 58 04 59"},
      {&TI82, "~3-2", "B0 33 71 32"},
      {&TI82, "A\r\nB\n", "41 3F 42 3F"},
      {&TI82, "\\x5C\\x05\\xff", "5C 05 FF"},
      {&TI82, "Zoom In", "89"},
      {&TI82, "sin^-1 X", "C3 58"},
      {&TI82, "Y1TY1", "5E 21 5E 10"},
      {&TI85, "Disp A", "E9 33 41"},
      {&TI85, "DispA", "37 44 69 73 70 41"}, // one name: the TI-85 stores no spaces
      {&TI85, "sin x", "AA 32 01 78"},
      {&TI85, "sinx", "36 73 69 6E 78"},
      {&TI85, "AB", "34 41 42"},
      {&TI85, "A  B", "33 41 33 42"},
      {&TI85, "Lbl  M  :Goto M", "E0 4D 00 6E E1 00 00 4D 00"},
      {&TI85, "Goto LOOP2\n", "E1 00 00 4C 4F 4F 50 32 00 6F"},
      {&TI85, "\"AB\nC", "2D 41 42 00 6F 33 43"}, // a string ends with its line
      {&TI85, "\"a\\\\b\\x22\"", "2D 61 5C 62 22 00"},
      {&TI85, "10^2", "A9 44 32 00"},
      {&TI85, "10 ^2", "44 31 30 00 4A"},             // ^2 is ²
      {&TI85, "10 ^ 2", "44 31 30 00 F0 44 32 00"},
      {&TI85, "1.5ᴇ-3 1.5|E~3", "44 31 2E 35 1B 1A 33 00 44 31 2E 35 1B 1A 33 00"},
      {&TI85, ".5", "44 2E 35 00"},
      {&TI85, "y1 xt12 yt3 r99 r0 y100", "3B 02 79 31 3B 04 78 74 31 32 3B 03 79 74 33 3B 03 72 39 39 34 72 30 36 79 31 30 30"},
      {&TI85, "Ans n corr Q'2 Q3 QI4", "3C 03 41 6E 73 3C 01 6E 3C 04 63 6F 72 72 3B 03 51 27 32 32 02 51 33 32 03 51 49 34"},
      {&TI85, "x̄+xbar+ȳ", "3C 01 CB 60 3C 01 CB 60 3C 01 CC"},
      {&TI85, "θ theta θx", "32 01 C1 32 01 C1 34 C1 78"},
      {&TI85, "Σx²+Sigmax^2", "3C 03 C6 78 12 60 3C 03 C6 78 12"},
      {&TI85, "xMin xMinX", "3D 04 37 78 4D 69 6E 58"}, // a longer word is a name
      {&TI85, "e^x", "A7 32 01 78"},
      {&TI85, "A->B", "33 41 0B 33 42"},
      {&TI85, "A-~B", "33 41 61 A1 33 42"},
      {&TI85, "\\x00Disp A\nB", "00 44 69 73 70 20 41 D6 42"},
      {&TI85, "\\x00", "00"},
      {&TI85, "A\\x00", "33 41 00"}, // plain text only from the first byte
      {&TI85, "\xEF\xBB\xBF\\x00A", "00 41"}, // a byte-order mark is no part of the text
      {&TI82, "\xEF\xBB\xBF" "A", "41"},
      {&TI85, "", ""},
      {&TI82, "", ""},
  };
  // The reason and column are printed with a failure because they show which piece of the text was
  // not understood.
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    EXPECT_TRUE(t.ok) << r.m->number << ": " << r.text << ": " << t.why << " at " << t.column;
    EXPECT_EQ(hexof(t.bytes), hexof(hex(r.bytes))) << r.m->number << ": " << r.text;
  }
}

// The complete listings of two real TI-82 programs tokenize into as many bytes as their
// length words say, beginning with the bytes their published dumps show.
TEST(Tokenize, RealListingsHaveTheirLengths) {
  // The length is that of the whole program, while start holds only its first bytes. For the first
  // row 0x2E is 46: the 26 bytes shown reach the end of "If X≤6", and the other six lines take the
  // remaining 20.
  struct row {
    const char *text;
    size_t length;
    const char *start;
  } rows[] = {
      {"Fix 0\nLbl 1\n(rand*100/17)+1→X\nIf X≤6\nThen\nX→Y\nGoto 2\nElse\nGoto 1\nLbl 2\nDisp Y\n", 0x2E,
       "73 30 3F D6 31 3F 10 AB 82 31 30 30 83 31 37 11 70 31 04 58 3F CE 58 6D 36 3F"},
      {"ClrHome\nInput \"PRIX HT=? \",X\nMenu(\"TVA\",\"5.5\",1,\"20.6\",2,\"SORTIE\",3)\nLbl 1\nX*5.5/100→Y\n"
       "X+Y→Z\nDisp \"\"\nDisp \"PRIX TTC: \"\nFix 3\nDisp Z\n",
       0x63, "E1 3F DC 2A 50 52 49 58 29 48 54 6A AF 29 2A 2B 58 3F E6 2A 54 56 41 2A"},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(TI82, r.text);
    // A failed conversion stops the test here, as the size and the listing compared below would
    // mean nothing.
    ASSERT_TRUE(t.ok) << t.why;
    EXPECT_EQ(t.bytes.size(), r.length);
    bytes start = hex(r.start);
    // The slice ends at whichever is shorter, so a result with too few bytes fails the comparison
    // instead of being read past its end.
    EXPECT_EQ(hexof(bytes(t.bytes.begin(), t.bytes.begin() + std::min(t.bytes.size(), start.size()))), hexof(start));
    // These texts are already spelled as detokenize() spells them in Unicode, which is why they
    // have to come back character for character.
    EXPECT_EQ(detokenize(TI82, t.bytes.data(), t.bytes.size(), U), r.text);
  }
}

TEST(Tokenize, FailsWithTheirPlace) {
  // Lines and columns count from 1, and columns count characters, not bytes: in "é€" with its
  // opening quote, the € is at column 3 although é takes two bytes. A leading byte-order mark is
  // not counted. A name that is too long is reported where it begins, so "A:ABCDEFGHI" fails at
  // column 3.
  struct row {
    const calcmodel *m;
    // This is a std::string and not a char pointer because one row contains a NUL, which would end
    // a C string early.
    std::string text;
    size_t line, column;
    const char *why;
  } rows[] = {
      {&TI85, "Disp A\nB$C", 2, 2, "no token"},
      {&TI82, "\xEF\xBB\xBF$", 1, 1, "no token"},
      {&TI85, "A:ABCDEFGHI", 1, 3, "longer than 8"},
      {&TI85, "\"é€\"", 1, 3, "font"},
      {&TI85, "Lbl A€", 1, 6, "font"},
      {&TI85, "\\x00A\n€", 2, 1, "font"},
      {&TI85, "A\\\\", 1, 2, "backslash"},
      {&TI82, "Disp #", 1, 6, "no token"},
      {&TI82, "θθ€", 1, 3, "no token"},
      {&TI82, "A\nB\n  ~€", 3, 4, "no token"},
      {&TI82, "\\xG0", 1, 1, "backslash"},
      {&TI82, "AB\xC3(", 1, 3, "UTF-8"},
      {&TI82, "A\xED\xA0\x80", 1, 2, "UTF-8"}, // a surrogate
      {&TI82, "A\xC0\x80", 1, 2, "UTF-8"},     // overlong
      {&TI85, std::string("A\0B", 3), 1, 2, "NUL"},
      {&TI85, "A\tB", 1, 2, "control"},
      {&TI82, "A\rB", 1, 2, "control"},
      {&TI85, "\"A\x1B\"", 1, 3, "control"},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    EXPECT_FALSE(t.ok) << r.text;
    EXPECT_EQ(t.line, r.line) << r.text;
    EXPECT_EQ(t.column, r.column) << r.text;
    // Only a telling part of the message is required, so its wording can change as long as these
    // fragments stay in it.
    EXPECT_NE(t.why.find(r.why), std::string::npos) << r.text << ": " << t.why;
  }
}

TEST(Tokenize, HugeAndHostileText) {
  // On the TI-82 every letter is a token of its own, so 1048576 letters must give exactly as many
  // bytes.
  std::string line(1 << 20, 'A');
  tokenized t = tokenize(TI82, line);
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.bytes.size(), line.size());
  t = tokenize(TI85, line); // one word of a million letters: no name
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.column, 1u);
  // The same bulk made of short pieces, which the TI-85 accepts: numbers, operators and a
  // one-letter name. The loop stops at the first multiple of five characters that is not below
  // 1048576, which is 1048580.
  std::string sums;
  while (sums.size() < (1 << 20)) sums += "12+x*";
  t = tokenize(TI85, sums);
  EXPECT_TRUE(t.ok);
  // The bad character stands at the very end, so the column must be right after a million
  // characters have been read. The text before it is pure ASCII, where size and character count
  // agree, so the € is at 1048581.
  std::string late = sums + "€";
  t = tokenize(TI85, late);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.column, sums.size() + 1);

  // The fixed seed makes the junk the same in every run. 65536 random bytes are practically
  // certain to contain something that is not valid text, so each conversion is expected to fail,
  // and to do so with a usable line, column and reason.
  std::mt19937 g(7);
  for (int round = 0; round < 20; round++) {
    std::string junk(1 << 16, '\0');
    for (char &c : junk) c = static_cast<char>(g());
    for (const calcmodel *m : {&TI82, &TI85}) {
      tokenized j = tokenize(*m, junk);
      EXPECT_FALSE(j.ok);
      EXPECT_GE(j.line, 1u);
      EXPECT_GE(j.column, 1u);
      EXPECT_FALSE(j.why.empty());
    }
  }
}

// ---- listings as people type them -------------------------------------------------------------

// Short listings typed the way published ones are (ASCII minus, ':' at the start of each
// line, ->, >=, ▸), and the bytes the calculator's editor stores for the same keys.
TEST(Typed, ListingsAsPublished) {
  struct row {
    const calcmodel *m;
    const char *text, *bytes;
  } rows[] = {
      {&TI85,
       ":ClLCD\n:-35->yMin\n:For(I,1,10,-1)\n:If I>=5\n:Disp I\n:End\n",
       "EC 6F A1 44 33 35 00 0B 3D 06 6F DD 10 33 49 2F 44 31 00 2F 44 31 30 00 2F A1 44 31 00 11 6F "
       "D8 33 49 54 44 35 00 6F E9 33 49 6F DE 6F"},
      {&TI85,
       ":Input \"N=\",N\r\n:N−1→M\r\n:Disp M▸Frac\r\n:Disp −M,1ᴇ−3\r\n:Disp li▶vc {1,-2}",
       "E6 2D 4E 3D 00 2F 33 4E 6F 33 4E 61 44 31 00 0B 33 4D 6F E9 33 4D 0A 6F "
       "E9 A1 33 4D 2F 44 31 1B 1A 33 00 6F E9 C5 0E 44 31 00 2F A1 44 32 00 0F"},
      {&TI85,
       ":0->S\n:Lbl L\n:S+1->S\n:If S<10\n:Goto L\n:Disp \"S-1 ▶\",(-S)²-1\n",
       "44 30 00 0B 33 53 6F E0 4C 00 6F 33 53 60 44 31 00 0B 33 53 6F D8 33 53 51 44 31 30 00 6F "
       "E1 00 00 4C 00 6F E9 2D 53 2D 31 20 05 00 2F 10 A1 33 53 11 4A 61 44 31 00 6F"},
      {&TI82,
       ":ClrHome\n:Prompt A\n:If A>=0\n:Then\n:Disp \"A-B\"\n:Else\n:Disp -A\n:End\n:-1->B\n"
       ":For(I,B,-5,-1)\n:End",
       "E1 3F DD 41 3F CE 41 6E 30 3F CF 3F DE 2A 41 71 42 2A 3F D0 3F DE B0 41 3F D4 3F B0 31 04 42 3F "
       "D3 49 2B 42 2B B0 35 2B B0 31 11 3F D4"},
      {&TI82, ":2X-1->Y\n:\n:1.5▸Frac", "32 58 71 31 04 59 3F 3F 31 3A 35 03"},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    ASSERT_TRUE(t.ok) << r.text << ": " << t.why << " at " << t.line << ":" << t.column;
    EXPECT_EQ(hexof(t.bytes), hexof(hex(r.bytes))) << r.text;
    EXPECT_TRUE(t.warnings.empty()) << r.text << ": " << (t.warnings.empty() ? "" : t.warnings[0].what);
    for (spelling s : {U, A}) { // and what --show prints of them reads back into the same bytes
      std::string again = detokenize(*r.m, t.bytes.data(), t.bytes.size(), s);
      EXPECT_EQ(hexof(tokenize(*r.m, again).bytes), hexof(t.bytes)) << again;
    }
  }
}

// A minus where a value must begin is the negation; after a value, the subtraction. The real
// program RND holds A1 for its published "-35→yMin".
TEST(Typed, MinusWhereAValueBegins) {
  struct row {
    const calcmodel *m;
    const char *text, *bytes;
  } rows[] = {
      {&TI85, "-35→yMin", "A1 44 33 35 00 0B 3D 06"},
      {&TI85, "For(I,T,2,-1)", "DD 10 33 49 2F 33 54 2F 44 32 00 2F A1 44 31 00 11"},
      {&TI85, "A-B", "33 41 61 33 42"},
      {&TI85, "A - -B", "33 41 61 A1 33 42"},
      {&TI85, "2*-3", "44 32 00 70 A1 44 33 00"},
      {&TI85, "y1=-x", "3B 02 79 31 3F A1 32 01 78"},
      {&TI85, "sin -x", "AA A1 32 01 78"},
      {&TI85, "A:-B", "33 41 6E A1 33 42"},
      {&TI85, "x²-1", "32 01 78 4A 61 44 31 00"},
      {&TI85, "5!-π-Ans-xMin-\"A\"-(1)-[1]-{1}", // after a value: subtraction
       "44 35 00 46 61 42 61 3C 03 41 6E 73 61 3D 04 61 2D 41 00 61 10 44 31 00 11 61 0C 44 31 00 0D 61 0E 44 31 00 0F"},
      {&TI85, "A−B−−C", "33 41 61 33 42 61 A1 33 43"}, // U+2212
      {&TI85, "1ᴇ-3", "44 31 1B 1A 33 00"},
      {&TI85, "\\x33\\x41-1", "33 41 61 44 31 00"}, // after an escape, as before
      {&TI85, "~A", "A1 33 41"},
      {&TI82, "-3-2", "B0 33 71 32"},
      {&TI82, "For(I,T,2,-1)", "D3 49 2B 54 2B 32 2B B0 31 11"},
      {&TI82, "L1(1)-Ans-X²-{1}-π", "5D 00 10 31 11 71 72 71 58 0D 71 08 31 09 71 AC"},
      {&TI82, "Disp \"-A\",-A", "DE 2A 71 41 2A 2B B0 41"}, // in a string the key's own minus
      {&TI82, "X=-1 and Y>−2", "58 6A B0 31 40 59 6C B0 32"},
      {&TI82, "A\n-B", "41 3F B0 42"},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    ASSERT_TRUE(t.ok) << r.text << ": " << t.why;
    EXPECT_EQ(hexof(t.bytes), hexof(hex(r.bytes))) << r.m->number << ": " << r.text;
  }
  // A subtraction where a value begins (no program the calculator runs) lists as an escape.
  for (auto [m, b, text] : {std::tuple{&TI85, "61 44 31 00", "\\x611"}, std::tuple{&TI82, "71 31", "\\x711"}}) {
    bytes want = hex(b);
    EXPECT_EQ(detokenize(*m, want.data(), want.size(), A), text);
    EXPECT_EQ(hexof(tokenize(*m, text).bytes), hexof(want));
  }
}

// ▸ and ▶ are read as ►, − as the minus; a character no token begins with is quoted, with the
// token closest to it.
TEST(Typed, OtherGlyphs) {
  struct row {
    const calcmodel *m;
    const char *text, *bytes;
  } rows[] = {
      {&TI85, "►Frac ▸Frac ▶Frac", "0A 0A 0A"},
      {&TI85, "vc▸li Eq▶St", "C6 ED"},
      {&TI85, "\"▶−►▸\"", "2D 05 1A 05 05 00"}, // the font's arrow and its negation sign
      {&TI82, "▸DMS▶DecR▸Pθ(", "01 02 1C"},
      {&TI82, "A−B", "41 71 42"},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    ASSERT_TRUE(t.ok) << r.text << ": " << t.why;
    EXPECT_EQ(hexof(t.bytes), hexof(hex(r.bytes))) << r.text;
  }
  struct refusal {
    const calcmodel *m;
    std::string text;
    size_t column;
    const char *quoted, *closest;
  } refusals[] = {
      {&TI85, "A▷Frac", 2, "\"▷\" (U+25B7)", "\"►Frac\""},
      {&TI85, "A×B", 2, "\"×\" (U+00D7)", "\"*\""},
      {&TI85, "Disp “A”", 6, "\"“\" (U+201C)", "\"\"\""},
      {&TI85, "A–B", 2, "\"–\" (U+2013)", "\"-\""},
      {&TI85, "1/3◆Frac", 4, "\"◆\" (U+25C6)", "\"►Frac\""}, // the text after it spells ►Frac
      {&TI82, "for(I,1,10)", 1, "\"f\"", "\"For(\""},           // but for the case
      {&TI82, "Disp h", 6, "\"h\"", "\"H\""},
      {&TI85, "A$B", 2, "\"$\"", "the closest token is"},
      {&TI85, "A\u202EB", 2, "U+202E;", "the closest token is"}, // a turn of direction: not shown
      {&TI82, "A\u0301", 2, "U+0301;", "the closest token is"},   // a mark that joins: not shown
  };
  for (const refusal &r : refusals) {
    tokenized t = tokenize(*r.m, r.text);
    ASSERT_FALSE(t.ok) << r.text;
    EXPECT_EQ(t.column, r.column) << r.text;
    EXPECT_EQ(t.why.rfind("no token begins with this character: ", 0), 0u) << t.why;
    EXPECT_NE(t.why.find(r.quoted), std::string::npos) << r.text << ": " << t.why;
    EXPECT_NE(t.why.find(r.closest), std::string::npos) << r.text << ": " << t.why;
    EXPECT_EQ(t.why.find('\xE2' + std::string("\x80\xAE")), std::string::npos) << "U+202E itself";
  }
}

// When every line begins with ':', the colon is the editor's mark and stores nothing; else
// each is the ':' token, as before. A program whose every line begins with the ':' token lists
// so that it reads back as itself.
TEST(Typed, AColonAtEveryLinesStart) {
  struct row {
    const calcmodel *m;
    const char *text, *bytes;
  } rows[] = {
      {&TI85, ":A\n:B\n", "33 41 6F 33 42 6F"},
      {&TI85, ":A\r\n:\r\n:B", "33 41 6F 6F 33 42"}, // a line that is only ':' is empty
      {&TI85, "::A\n:B:C", "6E 33 41 6F 33 42 6E 33 43"},
      {&TI85, ":A\nB", "6E 33 41 6F 33 42"},   // not every line: every colon stored
      {&TI85, ":A\n\n:B", "6E 33 41 6F 6F 6E 33 42"}, // an empty line has no colon
      {&TI85, " :A\n:B", "6E 33 41 6F 6E 33 42"},
      {&TI85, ":", ""},
      {&TI85, ":\"A\n:Lbl B\n:Goto B", "2D 41 00 6F E0 42 00 6F E1 00 00 42 00"},
      {&TI82, ":Disp A\n:\n:End", "DE 41 3F 3F D4"},
      {&TI82, ":Disp A\nEnd", "3E DE 41 3F D4"},
      {&TI82, ":\"A\n:\"B", "2A 41 3F 2A 42"},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    ASSERT_TRUE(t.ok) << r.text << ": " << t.why;
    EXPECT_EQ(hexof(t.bytes), hexof(hex(r.bytes))) << r.m->number << ": " << r.text;
  }
  // the first line's colon listed as an escape, so that the others stay colons
  for (auto [m, b, text] : {std::tuple{&TI85, "6E 33 41 6F 6E 33 42 6F", "\\x6EA\n:B\n"},
                            std::tuple{&TI85, "6E 6F 6E", "\\x6E\n:"}, std::tuple{&TI82, "3E 41 3F 3E", "\\x3EA\n:"},
                            std::tuple{&TI85, "6E 6E 33 41", "\\x6E:A"}}) {
    bytes want = hex(b);
    for (spelling s : {U, A}) {
      EXPECT_EQ(detokenize(*m, want.data(), want.size(), s), text);
      EXPECT_EQ(hexof(tokenize(*m, text).bytes), hexof(want)) << text;
    }
  }
  // the place of a failure counts the marks as the text has them
  tokenized t = tokenize(TI85, ":A\n:B$");
  EXPECT_EQ(t.line, 2u);
  EXPECT_EQ(t.column, 3u);
}

// Words that run together or are nearly tokens build as the calculator's editor would store
// them, with a warning at their place.
TEST(Typed, WarnsAtWordsThatLookLikeTokens) {
  struct row {
    const calcmodel *m;
    const char *text, *bytes;
    size_t line, column;
    const char *warning; // nullptr: none
  } rows[] = {
      {&TI85, "DispA", "37 44 69 73 70 41", 1, 1, "\"DispA\" is one name, not Disp followed by A: write \"Disp A\""},
      {&TI85, ":A\n:IfNEG", "33 41 6F 37 49 66 4E 45 47", 2, 2, "not If followed by NEG"},
      {&TI85, "Promptx", "39 50 72 6F 6D 70 74 78", 1, 1, "\"Prompt x\""},
      {&TI85, "GotoM", "37 47 6F 74 6F 4D", 1, 1, "not Goto followed by M"},
      {&TI85, "Disp2", "37 44 69 73 70 32", 1, 1, "not Disp followed by 2"},
      {&TI85, "2+sinx", "44 32 00 60 36 73 69 6E 78", 1, 3, "\"sin x\""},
      {&TI85, "Edn", "35 45 64 6E", 1, 1, "\"Edn\" is a name, not the token End (one letter differs)"},
      {&TI85, "Dsp I", "35 44 73 70 33 49", 1, 1, "not the token Disp (one letter differs)"},
      {&TI85, "for(I,1,10)", "35 66 6F 72 10 33 49 2F 44 31 00 2F 44 31 30 00 11", 1, 1,
       "\"for\" is a name, not the token For (only the case differs)"},
      {&TI85, "A\n disp I", "33 41 6F 36 64 69 73 70 33 49", 2, 2, "not the token Disp (only the case differs)"},
      {&TI85, "end", "35 65 6E 64", 1, 1, "not the token End (only the case differs)"},
      {&TI85, "XMIN", "36 58 4D 49 4E", 1, 1, "not the token xMin"},
      {&TI82, "Edn", "45 62 19 62 02", 1, 1, "\"Edn\" is letters, not the token End (one letter differs)"},
      {&TI82, "2end", "32 62 1A 62 02 62 19", 1, 2, "not the token End (only the case differs)"},
      // no warning: names and words that are what they say
      {&TI85, "Disp A:If NEG:Prompt x:Goto M:sin x", "E9 33 41 6E D8 35 4E 45 47 6E E7 32 01 78 6E E1 00 00 4D 00 6E AA 32 01 78", 0, 0,
       nullptr},
      {&TI85, "COUNT+xyz+A+AB+y1", "37 43 4F 55 4E 54 60 35 78 79 7A 60 33 41 60 34 41 42 60 3B 02 79 31", 0, 0, nullptr},
      {&TI82, "DispA:ABS:XY", "DE 41 3E 41 42 53 3E 58 59", 0, 0, nullptr},
  };
  for (const row &r : rows) {
    tokenized t = tokenize(*r.m, r.text);
    ASSERT_TRUE(t.ok) << r.text << ": " << t.why;
    EXPECT_EQ(hexof(t.bytes), hexof(hex(r.bytes))) << r.m->number << ": " << r.text;
    if (!r.warning) {
      EXPECT_TRUE(t.warnings.empty()) << r.text << ": " << t.warnings[0].what;
      continue;
    }
    ASSERT_EQ(t.warnings.size(), 1u) << r.text;
    EXPECT_EQ(t.warnings[0].line, r.line) << r.text;
    EXPECT_EQ(t.warnings[0].column, r.column) << r.text;
    EXPECT_NE(t.warnings[0].what.find(r.warning), std::string::npos) << r.text << ": " << t.warnings[0].what;
  }
  // each place its warning, in the order of the text; a flood is cut short, and says so
  tokenized t = tokenize(TI85, "Edn:A\nB:DispB");
  ASSERT_EQ(t.warnings.size(), 2u);
  EXPECT_EQ(t.warnings[1].line, 2u);
  EXPECT_EQ(t.warnings[1].column, 3u);
  std::string flood;
  for (int i = 0; i < 5000; i++) flood += "Edn\n";
  t = tokenize(TI85, flood);
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.warnings.size(), 101u);
  EXPECT_EQ(t.warnings[99].line, 100u);
  EXPECT_NE(t.warnings[100].what.find("more warnings"), std::string::npos);
  // the warnings before a failure come with it
  t = tokenize(TI85, "Edn\n€");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.warnings.size(), 1u);
}

// ---- the tables -------------------------------------------------------------------------------

// Every token of a table, with the bytes its payload needs, each on a line of its own.
bytes everytoken(const calcmodel &m) {
  bytes b;
  const tokrow *rows = m.number == 82 ? tokens82 : tokens85;
  size_t n = m.number == 82 ? ntokens82 : ntokens85;
  uint8_t eol = m.number == 82 ? 0x3F : 0x6F;
  for (size_t i = 0; i < n; i++) {
    // the subtraction where a value ends (where one begins, a minus reads as the negation)
    if (rows[i].code == (m.number == 82 ? 0x71 : 0x61)) {
      bytes value = m.number == 82 ? bytes{0x41} : bytes{0x33, 0x41};
      b.insert(b.end(), value.begin(), value.end());
    }
    if (rows[i].length == 2) b.push_back(static_cast<uint8_t>(rows[i].code >> 8));
    b.push_back(static_cast<uint8_t>(rows[i].code));
    if (m.number == 85 && rows[i].code == 0xE0) b.insert(b.end(), {'L', '1', 0});
    if (m.number == 85 && rows[i].code == 0xE1) b.insert(b.end(), {0, 0, 'L', '1', 0});
    b.push_back(eol);
  }
  if (m.number == 85)
    for (size_t i = 0; i < nnames85; i++) {
      bytes name;
      EXPECT_TRUE(textfont(names85[i].unicode, name));
      b.push_back(names85[i].token);
      b.push_back(static_cast<uint8_t>(name.size()));
      b.insert(b.end(), name.begin(), name.end());
      b.push_back(eol);
    }
  return b;
}

TEST(Tables, EveryTokenReadsBackInBothSpellings) {
  for (const calcmodel *m : {&TI82, &TI85}) {
    bytes lines = everytoken(*m);
    // the same tokens with nothing between them: every pair of neighbours must stay apart
    bytes run;
    uint8_t eol = m->number == 82 ? 0x3F : 0x6F;
    for (uint8_t b : lines)
      if (b != eol) run.push_back(b);
    for (spelling s : {U, A}) {
      std::string t = detokenize(*m, lines.data(), lines.size(), s);
      // Without this check a token that detokenize() does not find would go unnoticed, because its
      // escapes also read back as the right bytes.
      EXPECT_EQ(t.find("\\x"), std::string::npos) << m->number << ": a token of the tables as escapes";
      tokenized r = tokenize(*m, t);
      EXPECT_EQ(hexof(r.bytes), hexof(lines)) << m->number;
      // Escapes are allowed in this pass. They are how neighbours whose texts would merge are kept
      // apart, as when 4C 31 is written "\x4C1" so that it is not taken for the list L1.
      t = detokenize(*m, run.data(), run.size(), s);
      r = tokenize(*m, t);
      EXPECT_EQ(hexof(r.bytes), hexof(run)) << m->number << ": " << t;
    }
  }
}

// If one text belonged to two tokens, tokenize() could return only one of them and the other would
// not survive a round trip. Both spellings go into the same map, since the tokenizer accepts them
// side by side.
TEST(Tables, SpellingsAreOneTokensEach) {
  for (const calcmodel *m : {&TI82, &TI85}) {
    std::map<std::string, uint32_t> owner;
    auto claim = [&](const char *text, uint32_t who) {
      // emplace() leaves an existing entry as it is and returns it. Finding the text already there
      // is fine when the owner is the same token, as with the many whose two spellings are
      // identical; a different owner is a clash.
      auto [it, fresh] = owner.emplace(text, who);
      EXPECT_TRUE(fresh || it->second == who) << m->number << ": " << text << " is two tokens";
    };
    const tokrow *rows = m->number == 82 ? tokens82 : tokens85;
    size_t n = m->number == 82 ? ntokens82 : ntokens85;
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(rows[i].length, rows[i].code > 0xFF ? 2 : 1) << rows[i].unicode;
      // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
      // pass as less than 0x80.
      for (const char *c = rows[i].ascii; *c; c++) EXPECT_LT(static_cast<uint8_t>(*c), 0x80) << rows[i].ascii;
      claim(rows[i].unicode, rows[i].code);
      claim(rows[i].ascii, rows[i].code);
    }
    if (m->number == 85)
      for (size_t i = 0; i < nnames85; i++) {
        for (const char *c = names85[i].ascii; *c; c++) EXPECT_LT(static_cast<uint8_t>(*c), 0x80) << names85[i].ascii;
        // Names have no code of their own, so they are numbered from 0x10000, above anything that
        // fits in two bytes. A name that shares its text with a token or with another name is
        // therefore reported.
        claim(names85[i].unicode, 0x10000 + static_cast<uint32_t>(i));
        claim(names85[i].ascii, 0x10000 + static_cast<uint32_t>(i));
      }
  }
  std::set<uint8_t> glyphs;
  // insert() reports false in second for a byte that is already in the set, so this fails if the
  // font lists two glyphs for one byte.
  for (size_t i = 0; i < nfont85; i++) EXPECT_TRUE(glyphs.insert(font85[i].byte).second);
}

// ---- round trips of any bytes -----------------------------------------------------------------

TEST(RoundTrip, RandomBytes) {
  // With a fixed seed, a failing round can be repeated exactly.
  std::mt19937 g(20260101);
  // Bytes the payloads and merges turn on, to meet them often.
  static const uint8_t hot[] = {0x00, 0x2D, 0x32, 0x33, 0x34, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x44,
                                0x6E, 0x6F, 0xE0, 0x20, 0x41, 0x42, 0x31, 0x1B, 0x1A, 0x29, 0x2A, 0x5D,
                                0x4C, 0xF0, 0x0D, 0x61, 0x52, 0x53, 0x22, 0x5C, 0xDE, 0xE9, 0xD6};
  // The lowest bit of the round picks the model and the next one the spelling, so each of the four
  // combinations gets 7500 rounds.
  for (int round = 0; round < 30000; round++) {
    const calcmodel &m = round & 1 ? TI82 : TI85;
    spelling s = round & 2 ? A : U;
    // Lengths run from 0 to 39, so empty input is covered, and so are payloads that the end of the
    // bytes cuts short.
    bytes b(g() % 40);
    for (uint8_t &x : b) {
      // Two bytes in three come from the list above, the rest from the whole range.
      x = g() % 3 ? hot[g() % sizeof hot] : static_cast<uint8_t>(g());
      if (m.number == 85 && x == 0xE1) x = 0xE2; // Goto's cache reads back as 00 00: below
    }
    std::string t = detokenize(m, b.data(), b.size(), s);
    tokenized r = tokenize(m, t);
    // These are ASSERTs so that the first failure ends the test, rather than one fault filling the
    // output for thousands of rounds.
    ASSERT_TRUE(r.ok) << m.number << ": " << hexof(b) << "[" << t << "] " << r.why;
    ASSERT_EQ(hexof(r.bytes), hexof(b)) << m.number << ": [" << t << "]";
  }
}

// Text made of what typed listings hold (minus signs of every spelling, colons at lines'
// starts, arrows, words): what it tokenizes into lists as text that tokenizes into the same.
TEST(RoundTrip, TypedTextListedAndReadBack) {
  std::mt19937 g(26);
  static const char *const hot[] = {"-", "−", "~", "⁻", ":", "\n", "\n:", ":", "->", "▸", "▶", "►", "A", "x", "1",
                                    "(", ")", ",", "=", "Disp ", "If", "End", "Edn", "sin", " ", "\"", "ᴇ", "²",
                                    "\\x61", "\\x6E", "\\x3E", "\\x71", "Lbl A", "Goto B", "Frac", "L1", "{", "}"};
  for (int round = 0; round < 20000; round++) {
    const calcmodel &m = round & 1 ? TI82 : TI85;
    std::string t = round & 4 ? ":" : "";
    for (size_t k = g() % 16; k > 0; k--) t += hot[g() % (sizeof hot / sizeof hot[0])];
    tokenized r = tokenize(m, t);
    if (!r.ok) continue;
    for (spelling s : {U, A}) {
      std::string again = detokenize(m, r.bytes.data(), r.bytes.size(), s);
      tokenized back = tokenize(m, again);
      ASSERT_TRUE(back.ok) << m.number << ": [" << t << "] [" << again << "] " << back.why;
      ASSERT_EQ(hexof(back.bytes), hexof(r.bytes)) << m.number << ": [" << t << "] [" << again << "]";
    }
  }
}

// Covers what the random test leaves out. The two bytes after E1 are lost in the text, so 12 34
// comes back as 00 00, also where the label is empty. The final E1 00 is too short to be a Goto,
// so it is written as escapes and keeps its bytes.
TEST(RoundTrip, GotoCachesReadBackAsZeros) {
  bytes b = hex("E1 12 34 4C 00 6F E1 FF 00 00 6E E1 00 0D 4D 00 6F E1 00");
  bytes want = hex("E1 00 00 4C 00 6F E1 00 00 00 6E E1 00 00 4D 00 6F E1 00");
  for (spelling s : {U, A}) {
    std::string t = detokenize(TI85, b.data(), b.size(), s);
    EXPECT_EQ(t, "Goto L\nGoto :Goto M\n\\xE1\\x00");
    EXPECT_EQ(hexof(tokenize(TI85, t).bytes), hexof(want));
  }
}

} // namespace
