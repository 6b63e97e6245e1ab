// What a variable holds, as text: the numbers of both models in both spellings, lists,
// vectors and matrices, strings, programs and equations, settings and GDBs, pictures and
// screens, backups built in the layout of both models, and bytes that lie about their length.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "data/values.h"

namespace {

using bytes = std::vector<uint8_t>;

// Joins the parts in the order given. Since each part is itself a byte vector, a call can mix
// built pieces with literal bytes: cat({le(2), {0x41, 0x42}}) gives 02 00 41 42.
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Low byte first, as the length words, counts and addresses in these tests are laid out: 0x2F4
// becomes F4 02. Bits above the sixteenth are dropped, so a size over 65535 would wrap.
bytes le(size_t w) { return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}; }
// The length word counts only the bytes that follow it, not itself: "Hi" becomes 02 00 48 69. The
// lying cases don't use this helper; they put a false le() in front by hand.
bytes withlength(const bytes &b) { return cat({le(b.size()), b}); }

// Real numbers of the TI-82 (9 bytes) and the TI-85 (10 bytes) with an integer value below 10.
bytes r82(uint8_t digit, bool negative = false) { return {static_cast<uint8_t>(negative ? 0x80 : 0), 0x80, static_cast<uint8_t>(digit << 4), 0, 0, 0, 0, 0, 0}; }
// The exponent word is FC00h, low byte first, which stands for an exponent of 0, so the digit in
// the high nibble of the fourth byte is the whole value: r85(2, true) is 80 00 FC 20 and six
// zeros, read as -2. A digit above 9 would not fit its nibble.
bytes r85(uint8_t digit, bool negative = false) {
  return {static_cast<uint8_t>(negative ? 0x80 : 0), 0x00, 0xFC, static_cast<uint8_t>(digit << 4), 0, 0, 0, 0, 0, 0};
}
// A TI-85 complex number: both halves carry the complex flag.
bytes c85(uint8_t re, uint8_t im) {
  // The imaginary half follows the real one, so the result is 20 bytes: c85(1, 2) is 01 00 FC 10
  // and six zeros, then 01 00 FC 20 and six zeros, and reads as (1,2).
  bytes a = r85(re), b = r85(im);
  // Bit 0 of each half's first byte is the complex flag; the sign is bit 7 of the same byte, so it
  // must be or-ed in and not assigned.
  a[0] |= 1, b[0] |= 1;
  return cat({a, b});
}

// A variable header of the model: size, type, name (TI-85: a length byte; TI-82: 8 bytes).
bytes header(const calcmodel &m, size_t size, uint8_t type, const bytes &name) {
  // The size is the caller's word and isn't compared with any data, which lets the lying cases
  // announce a length that their data doesn't have.
  bytes h = cat({le(size), {type}});
  // With a counted name the header's length varies: a size of 10, type 0 and the name A give 0A 00
  // 00 01 41.
  if (m.names == NAME_COUNTED) h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  // With a padded name the header is 11 bytes, 3 for the size and type and 8 for the name, filled
  // up with zeros. The same resize would cut a name longer than 8 bytes.
  if (m.names == NAME_PADDED) h.resize(3 + 8, 0);
  return h;
}
// Views data under a header that tells its true size, so a problem reported through this helper
// comes from the data itself. Tests that need a false or damaged header call viewvariable
// directly.
varview view(const calcmodel &m, uint8_t type, const bytes &data, spelling s = spelling::UNICODE,
             const bytes &name = {'A'}) {
  // The header's size covers all of data, including its own length word or count where it has one.
  return viewvariable(m, header(m, data.size(), type, name), data, s);
}

// ---- numbers -------------------------------------------------------------------------------

struct numbercase {
  // The model decides how b is read: the TI-82 has a one-byte exponent offset by 80h, the TI-85 a
  // two-byte one offset by FC00h, low byte first. For example, 82h on the TI-82 means 2, so the
  // digits 2.58 read as 258.
  const calcmodel *m;
  // Flags, exponent, then seven bytes with two decimal digits each. The count must be exactly the
  // model's real size, 9 or 10 bytes, zeros at the end included.
  bytes b;
  // The two spellings differ in the minus sign and in the mark before the exponent. Where neither
  // occurs, or where the bytes are shown as escapes, both strings are the same.
  const char *unicode, *ascii;
};

// Rows come in pairs around each limit. On the TI-82 the exponent byte 7Dh is -3 and stays plain,
// 7Ch is -4 and takes an exponent; 8Dh is 13 and plain, 8Eh is 14 and not. The range ends at 1Dh
// (-99) and E3h (99), so 1Ch and E4h come out as escapes. On the TI-85 FFE7h is FC00h + 999, the
// last one accepted, and FFE8h is refused.
TEST(NumberText, WorkedExamplesAndEdges) {
  const numbercase cases[] = {
      // The worked examples of both models.
      {&TI82, {0x00, 0x80, 0x10, 0, 0, 0, 0, 0, 0}, "1", "1"},
      {&TI82, {0x80, 0x80, 0x20, 0, 0, 0, 0, 0, 0}, "⁻2", "-2"},
      {&TI82, {0x80, 0x7F, 0x26, 0x97, 0x50, 0x07, 0x15, 0x31, 0x94}, "⁻0.26975007153194", "-0.26975007153194"},
      {&TI82, {0x00, 0x80, 0x62, 0x83, 0x18, 0x53, 0x07, 0x00, 0x00}, "6.283185307", "6.283185307"},
      {&TI82, {0x00, 0x82, 0x25, 0x80, 0, 0, 0, 0, 0}, "258", "258"},
      {&TI82, {0x80, 0x80, 0x25, 0, 0, 0, 0, 0, 0}, "⁻2.5", "-2.5"},
      {&TI82, {0x00, 0x1D, 0x10, 0, 0, 0, 0, 0, 0}, "1ᴇ⁻99", "1E-99"},
      {&TI82, {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}, "3.1415926535898", "3.1415926535898"},
      {&TI85, {0x00, 0x00, 0xFC, 0x10, 0, 0, 0, 0, 0, 0}, "1", "1"},
      {&TI85, {0x00, 0x00, 0xFC, 0x20, 0, 0, 0, 0, 0, 0}, "2", "2"},
      {&TI85, {0x00, 0x03, 0xFC, 0x51, 0x63, 0x15, 0x78, 0x94, 0x73, 0x68}, "5163.1578947368", "5163.1578947368"},
      {&TI85, {0x00, 0xF1, 0xFB, 0x70, 0x73, 0x55, 0x30, 0x26, 0x30, 0x65}, "7.0735530263065ᴇ⁻15", "7.0735530263065E-15"},
      {&TI85, {0x00, 0xE3, 0xFB, 0x10, 0, 0, 0, 0, 0, 0}, "1ᴇ⁻29", "1E-29"},
      {&TI85, {0x80, 0x00, 0xFC, 0x25, 0, 0, 0, 0, 0, 0}, "⁻2.5", "-2.5"},
      {&TI85, {0x00, 0x9D, 0xFB, 0x10, 0, 0, 0, 0, 0, 0}, "1ᴇ⁻99", "1E-99"},
      {&TI85, {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}, "3.1415926535898", "3.1415926535898"},
      // Zero, as each model stores it.
      {&TI82, {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, "0", "0"},
      {&TI85, {0x00, 0x00, 0xFC, 0, 0, 0, 0, 0, 0, 0}, "0", "0"},
      // Plain decimal from 10^-3 to 10^13, the exponent outside; all 14 digits.
      {&TI82, {0x00, 0x7D, 0x12, 0x50, 0, 0, 0, 0, 0}, "0.00125", "0.00125"},
      {&TI82, {0x80, 0x7C, 0x12, 0x50, 0, 0, 0, 0, 0}, "⁻1.25ᴇ⁻4", "-1.25E-4"},
      {&TI82, {0x00, 0x8D, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}, "12345678901234", "12345678901234"},
      {&TI82, {0x00, 0x8D, 0x10, 0, 0, 0, 0, 0, 0}, "10000000000000", "10000000000000"},
      {&TI82, {0x00, 0x8E, 0x10, 0, 0, 0, 0, 0, 0}, "1ᴇ14", "1E14"},
      {&TI82, {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}, "123.45678901234", "123.45678901234"},
      {&TI82, {0x80, 0xE3, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}, "⁻9.9999999999999ᴇ99", "-9.9999999999999E99"},
      {&TI85, {0x00, 0xE7, 0xFF, 0x10, 0, 0, 0, 0, 0, 0}, "1ᴇ999", "1E999"},   // e = 999
      {&TI85, {0x00, 0x19, 0xF8, 0x10, 0, 0, 0, 0, 0, 0}, "1ᴇ⁻999", "1E-999"}, // e = -999
      // Flag bits of no known meaning change nothing (bit 6 on window values; the TI-85's
      // complex bit 0 on a real).
      {&TI82, {0x40, 0x80, 0x10, 0, 0, 0, 0, 0, 0}, "1", "1"},
      {&TI85, {0x41, 0x00, 0xFC, 0x10, 0, 0, 0, 0, 0, 0}, "1", "1"},
      // TI-82 flag bit 4: undefined.
      {&TI82, {0x10, 0x80, 0x10, 0, 0, 0, 0, 0, 0}, "undefined", "undefined"},
      // Damaged: a nibble above 9, an exponent out of the model's range.
      {&TI82, {0x00, 0x80, 0x1A, 0, 0, 0, 0, 0, 0}, "\\x00\\x80\\x1A\\x00\\x00\\x00\\x00\\x00\\x00",
       "\\x00\\x80\\x1A\\x00\\x00\\x00\\x00\\x00\\x00"},
      {&TI82, {0x00, 0x1C, 0x10, 0, 0, 0, 0, 0, 0}, "\\x00\\x1C\\x10\\x00\\x00\\x00\\x00\\x00\\x00",
       "\\x00\\x1C\\x10\\x00\\x00\\x00\\x00\\x00\\x00"},
      {&TI82, {0x80, 0xE4, 0x10, 0, 0, 0, 0, 0, 0}, "\\x80\\xE4\\x10\\x00\\x00\\x00\\x00\\x00\\x00",
       "\\x80\\xE4\\x10\\x00\\x00\\x00\\x00\\x00\\x00"},
      {&TI85, {0x00, 0xE8, 0xFF, 0x10, 0, 0, 0, 0, 0, 0}, "\\x00\\xE8\\xFF\\x10\\x00\\x00\\x00\\x00\\x00\\x00",
       "\\x00\\xE8\\xFF\\x10\\x00\\x00\\x00\\x00\\x00\\x00"},
      {&TI85, {0x00, 0x18, 0xF8, 0x10, 0, 0, 0, 0, 0, 0}, "\\x00\\x18\\xF8\\x10\\x00\\x00\\x00\\x00\\x00\\x00",
       "\\x00\\x18\\xF8\\x10\\x00\\x00\\x00\\x00\\x00\\x00"},
      {&TI85, {0x00, 0x00, 0xFC, 0x10, 0, 0, 0, 0, 0, 0xF0}, "\\x00\\x00\\xFC\\x10\\x00\\x00\\x00\\x00\\x00\\xF0",
       "\\x00\\x00\\xFC\\x10\\x00\\x00\\x00\\x00\\x00\\xF0"},
  };
  for (const numbercase &c : cases) {
    // Names the row by its expected text, as the rows have no label of their own.
    SCOPED_TRACE(c.unicode);
    // numbertext gets a bare pointer and no length, so a row with too few bytes must be stopped
    // before the call. An ASSERT leaves the test at once, and the rows after it don't run.
    ASSERT_EQ(c.b.size(), c.m->realbytes());
    EXPECT_EQ(numbertext(*c.m, c.b.data(), spelling::UNICODE), c.unicode);
    EXPECT_EQ(numbertext(*c.m, c.b.data(), spelling::ASCII), c.ascii);
  }
}

// ---- numbers, lists, vectors, matrices, strings, unknown types ---------------------------

struct valuecase {
  // A label for the failure message alone; it takes no part in the checks.
  const char *what;
  const calcmodel *m;
  uint8_t type;
  // What follows the header, with any count, dimensions or length word included; the loop builds
  // the header from its size.
  bytes data;
  const char *kind;
  std::string text;
  // Tells what the text is good for: VALUE for a value written out, PREVIEW for dumps and bitmaps.
  // Programs and equations can also be LISTING, which this table doesn't use.
  textform form;
};

// Rows whose header and data agree, so each has to come out without a problem, the unknown types
// included: falling back to a hex dump isn't an error. Dimensions are columns then rows, so {3, 2}
// before the values 1 to 6 reads as [[1,2,3][4,5,6]], while {2, 3} gives [[1,2][3,4][5,6]].
TEST(ViewVariable, ValuesTable) {
  // Eight different values, so that a swapped or skipped element shows in the text.
  const bytes seq82 = cat({r82(1), r82(2), r82(3), r82(4), r82(5), r82(6), r82(7), r82(8)});
  const valuecase cases[] = {
      {"TI-85 complex 1+2i", &TI85, 0x01, c85(1, 2), "complex number", "(1,2)", textform::VALUE},
      {"TI-85 complex -2.5-1E-99i", &TI85, 0x01,
       {0x81, 0x00, 0xFC, 0x25, 0, 0, 0, 0, 0, 0, 0x81, 0x9D, 0xFB, 0x10, 0, 0, 0, 0, 0, 0}, "complex number",
       "(⁻2.5,⁻1ᴇ⁻99)", textform::VALUE},
      // The complex flag in the first half alone reads the same.
      {"TI-85 complex pi i", &TI85, 0x01,
       {0x01, 0x00, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98},
       "complex number", "(0,3.1415926535898)", textform::VALUE},
      {"TI-85 real constant", &TI85, 0x08, r85(7), "real constant", "7", textform::VALUE},
      {"TI-85 complex constant", &TI85, 0x09, c85(0, 1), "complex constant", "(0,1)", textform::VALUE},
      {"TI-82 empty list", &TI82, 0x01, le(0), "list", "{}", textform::VALUE},
      {"TI-85 empty list", &TI85, 0x04, le(0), "real list", "{}", textform::VALUE},
      {"TI-82 list of 8", &TI82, 0x01, cat({le(8), seq82}), "list", "{1,2,3,4,5,6,7,8}", textform::VALUE},
      {"TI-85 list", &TI85, 0x04, cat({le(3), r85(1), r85(2, true), r85(3)}), "real list", "{1,⁻2,3}", textform::VALUE},
      {"TI-85 complex list", &TI85, 0x05, cat({le(2), c85(1, 2), c85(3, 0)}), "complex list", "{(1,2),(3,0)}",
       textform::VALUE},
      {"TI-85 vector", &TI85, 0x02, cat({{1, 3}, r85(1), r85(2), r85(3)}), "real vector", "[1,2,3]", textform::VALUE},
      {"TI-85 complex vector", &TI85, 0x03, cat({{1, 2}, c85(1, 2), c85(0, 4)}), "complex vector", "[(1,2),(0,4)]",
       textform::VALUE},
      // Columns first, then rows; the elements row by row.
      {"TI-82 matrix 3 columns 2 rows", &TI82, 0x02, cat({{3, 2}, r82(1), r82(2), r82(3), r82(4), r82(5), r82(6)}),
       "matrix", "[[1,2,3][4,5,6]]", textform::VALUE},
      {"TI-85 matrix 2 columns 3 rows", &TI85, 0x06, cat({{2, 3}, r85(1), r85(2), r85(3), r85(4), r85(5), r85(6)}),
       "real matrix", "[[1,2][3,4][5,6]]", textform::VALUE},
      {"TI-85 complex matrix", &TI85, 0x07, cat({{2, 1}, c85(1, 2), c85(3, 4)}), "complex matrix", "[[(1,2),(3,4)]]",
       textform::VALUE},
      {"TI-85 empty matrix", &TI85, 0x06, {0, 0}, "real matrix", "[]", textform::VALUE},
      {"TI-85 string", &TI85, 0x0C, withlength({'H', 'i', ' ', '8', '5'}), "string", "Hi 85", textform::VALUE},
      {"TI-85 empty string", &TI85, 0x0C, le(0), "string", "", textform::VALUE},
      {"TI-85 string of font bytes", &TI85, 0x0C, withlength({0xC1, 0x1C, 0x41}), "string", "θ→A", textform::VALUE},
      // A backup's header holds no name: viewbackup reads the backup.
      {"TI-85 backup", &TI85, 0x1D, {1, 2}, "backup", "0000  01 02", textform::PREVIEW},
      // Unknown and disputed types: a hex dump.
      {"TI-85 type 0B", &TI85, 0x0B, {1, 2, 3}, "unknown type", "0000  01 02 03", textform::PREVIEW},
      {"TI-85 type 1C", &TI85, 0x1C, bytes(17, 0xAB),
       "unknown type", "0000  AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB\n0010  AB", textform::PREVIEW},
      {"TI-85 type 15", &TI85, 0x15, {}, "unknown type", "", textform::PREVIEW},
      {"TI-82 type 04", &TI82, 0x04, {0xFF}, "unknown type", "0000  FF", textform::PREVIEW},
      {"TI-82 type 40", &TI82, 0x40, {0x00, 0x10}, "unknown type", "0000  00 10", textform::PREVIEW},
  };
  for (const valuecase &c : cases) {
    SCOPED_TRACE(c.what);
    varview v = view(*c.m, c.type, c.data);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.form, c.form);
    // An empty problem is part of the contract here: a reader that grows a new complaint about
    // sound data fails on this line even when the text is still right.
    EXPECT_EQ(v.problem, "");
    // The size is that of the whole data and not of its contents: the TI-82 list of 8 has 2 + 8 *
    // 9 = 74 bytes.
    EXPECT_EQ(v.size, c.data.size());
    EXPECT_EQ(v.type, c.type);
  }
}

// The spelling has to reach the numbers nested inside lists and matrices, not just a number that
// stands alone.
TEST(ViewVariable, AsciiSpelling) {
  // One complex element: both halves have flag byte 81h, that is negative and complex. The second
  // half's exponent word is FB9Dh, 63h below FC00h, hence E-99.
  EXPECT_EQ(view(TI85, 0x05, cat({le(1), {0x81, 0x00, 0xFC, 0x25, 0, 0, 0, 0, 0, 0, 0x81, 0x9D, 0xFB, 0x10, 0, 0, 0, 0, 0, 0}}),
                 spelling::ASCII)
                .text,
            "{(-2.5,-1E-99)}");
  // One column and two rows, so each element gets a row in brackets of its own.
  EXPECT_EQ(view(TI82, 0x02, cat({{1, 2}, r82(1, true), r82(2)}), spelling::ASCII).text, "[[-1][2]]");
}

// Machine code can't be listed as tokens or text, so the view has to give its title and a hex
// dump, and say so in the notes.
TEST(ViewVariable, MachineCode) {
  // A TI-85 string that holds machine code: 00 FD, the title's length, the title, code.
  const bytes title = {'C', 'r', 'u', 'n', 'c', 'h', ' ', 'v', '2', '.', '5', ' ', 'b', 'd', 'a', 'y'};
  // The third byte, 10h, is the title's length and must equal the 16 characters of title; with
  // another number the title would end in the wrong place. The three bytes after the title bring
  // the string to 22, so the dump needs a second line of six.
  const bytes str = cat({{0x00, 0xFD, 0x10}, title, {0x00, 0xCD, 0x0F}});
  // The variable's own name differs from the title inside the data, so the expected title can only
  // come from the bytes.
  varview v = view(TI85, 0x0C, withlength(str), spelling::UNICODE, {'c', 'r', 'u', 'n', 'c', 'h'});
  EXPECT_EQ(v.form, textform::PREVIEW);
  EXPECT_EQ(v.notes, std::vector<std::string>{"machine code"});
  // The dump begins at 00 FD, after the length word, so its offsets count from the start of the
  // contents.
  EXPECT_EQ(v.text, "title: Crunch v2.5 bday\n"
                    "0000  00 FD 10 43 72 75 6E 63 68 20 76 32 2E 35 20 62\n"
                    "0010  64 61 79 00 CD 0F");
  // A TI-82 program that begins D9 00 30: a zero-ended title, then machine code; type 06
  // is edit-locked.
  const bytes prog = {0xD9, 0x00, 0x30, 'R', 'O', 'M', ' ', 'v', '2', 0x00, 0xCD, 0x01};
  // Here no length is given for the title: it runs from the fourth byte to the first zero, so 52
  // 4F 4D 20 76 32 gives "ROM v2" and CD 01 is already code.
  v = view(TI82, 0x06, withlength(prog), spelling::UNICODE, {'R', 'O', 'M', '8', '2'});
  EXPECT_EQ(v.kind, "program");
  EXPECT_EQ(v.form, textform::PREVIEW);
  // The vectors are compared in order, so the lock, known from the type, has to come before what
  // the bytes reveal.
  EXPECT_EQ(v.notes, (std::vector<std::string>{"edit-locked", "machine code"}));
  EXPECT_EQ(v.text, "title: ROM v2\n0000  D9 00 30 52 4F 4D 20 76 32 00 CD 01");
}

// ---- pictures and screens -------------------------------------------------------------------

TEST(BlockText, BothSpellings) {
  // Three rows of 8 pixels: 2x2 pixels a character, the last line's lower half empty.
  const uint8_t bits[] = {0b10100001, 0b11000001, 0b01000000};
  // Worked through: the first two rows start 10 and 11, which is all but the upper right pixel;
  // next 10 over 00, the upper left alone; then nothing; then 01 over 01, the right half. The
  // third row's 01 has no row below it, so only the upper right is set. Blank cells at a line's
  // end are kept.
  EXPECT_EQ(blocktext(bits, 8, 3, spelling::UNICODE), "▙▘ ▐\n▝   ");
  EXPECT_EQ(blocktext(bits, 8, 3, spelling::ASCII), "L` ]\n'   ");
  // A width that is not a multiple of 8 uses only its bits of each row's last byte: an odd
  // last column is a cell whose right half is blank.
  const uint8_t narrow[] = {0xFF, 0xC0, 0x00, 0xFF};
  // Each row takes two bytes though the width is 9. In the fifth cell the left pixels come from
  // the top bit of C0 and of FF; the bits after them lie past the width. If they were drawn, the
  // cell would be a full block and not a left half.
  EXPECT_EQ(blocktext(narrow, 9, 2, spelling::ASCII), "\"\"\"\"[");
  EXPECT_EQ(blocktext(narrow, 9, 2, spelling::UNICODE), "▀▀▀▀▌");
}

// Every pattern of a cell's four pixels has its own glyph, in either spelling.
TEST(BlockText, EachQuadrantPatternHasItsGlyph) {
  // The four flags are a cell's pixels, upper row first, and the table below goes through all 16
  // combinations of them.
  struct cell {
    bool ul, ur, ll, lr;
    const char *unicode, *ascii;
  };
  const cell cells[] = {
      {0, 0, 0, 0, " ", " "},  {1, 0, 0, 0, "▘", "`"}, {0, 1, 0, 0, "▝", "'"},  {1, 1, 0, 0, "▀", "\""},
      {0, 0, 1, 0, "▖", ","},  {1, 0, 1, 0, "▌", "["}, {0, 1, 1, 0, "▞", "/"},  {1, 1, 1, 0, "▛", "F"},
      {0, 0, 0, 1, "▗", "."},  {1, 0, 0, 1, "▚", "\\"}, {0, 1, 0, 1, "▐", "]"}, {1, 1, 0, 1, "▜", "7"},
      {0, 0, 1, 1, "▄", "_"},  {1, 0, 1, 1, "▙", "L"}, {0, 1, 1, 1, "▟", "J"},  {1, 1, 1, 1, "█", "#"},
  };
  std::set<std::string> unicode, ascii;
  for (const cell &c : cells) {
    SCOPED_TRACE(c.unicode);
    // The cell in each of the four places of a 4x4 bitmap, the other cells blank.
    for (unsigned cy = 0; cy < 2; cy++)
      for (unsigned cx = 0; cx < 2; cx++) {
        // A row of 4 pixels still takes a whole byte, and its pixels are the byte's top four bits;
        // the lower four stay zero.
        uint8_t bits[4] = {};
        // Sets a pixel at row y and column x of the cell at cx, cy. For the lower right cell,
        // set(1, 0, true) goes to row 3 with 80h >> 2 = 20h, the third pixel from the left.
        auto set = [&](unsigned y, unsigned x, bool on) {
          if (on) bits[2 * cy + y] |= static_cast<uint8_t>(0x80 >> (2 * cx + x));
        };
        set(0, 0, c.ul), set(0, 1, c.ur), set(1, 0, c.ll), set(1, 1, c.lr);
        for (spelling sp : {spelling::UNICODE, spelling::ASCII}) {
          const std::string g = sp == spelling::UNICODE ? c.unicode : c.ascii;
          // The glyph's neighbour on its line is a blank cell on one side or the other; the
          // remaining line is two blanks. A cell drawn in the wrong place therefore fails, and not
          // just one drawn with the wrong glyph.
          std::string line = cx ? " " + g : g + " ";
          std::string want = cy ? "  \n" + line : line + "\n  ";
          EXPECT_EQ(blocktext(bits, 4, 4, sp), want) << cx << "," << cy;
        }
      }
    // Collected over the whole table for the check after the loop, which would catch two rows that
    // expect the same glyph; the comparisons above could not.
    unicode.insert(c.unicode), ascii.insert(c.ascii);
  }
  EXPECT_EQ(unicode.size(), 16u) << "no two patterns share a glyph";
  EXPECT_EQ(ascii.size(), 16u);
}

// A picture or a screen of either model fits an 80-column terminal in either spelling: 64
// columns for the TI-85's 128 pixels, 48 for the TI-82's 96, and 32 lines for 63 or 64 rows.
TEST(BlockText, PreviewsFitEightyColumns) {
  // This test looks at the shape of the output alone: how many lines there are and how many
  // characters each has.
  for (const calcmodel *m : {&TI82, &TI85}) {
    for (unsigned rows : {63u, 64u}) {
      bytes bits(static_cast<size_t>(m->rowbytes) * rows);
      // Filler with many different cells in it. As 37 is odd, 256 bytes in a row all differ, so
      // lines mix blank and drawn cells and the unicode lines mix one-byte and three-byte
      // characters.
      for (size_t i = 0; i < bits.size(); i++) bits[i] = static_cast<uint8_t>(i * 37 + 11);
      for (spelling sp : {spelling::UNICODE, spelling::ASCII}) {
        SCOPED_TRACE(std::string(m->title) + " " + std::to_string(rows) + (sp == spelling::ASCII ? " ascii" : ""));
        std::string t = blocktext(bits.data(), m->width, rows, sp);
        size_t lines = 0, at = 0;
        // The text has no newline at its end, so the last line is the one for which find returns
        // npos; it must be counted before the loop ends.
        for (;;) {
          size_t nl = t.find('\n', at);
          std::string line = t.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
          size_t columns = 0; // characters: a UTF-8 lead byte or an ASCII byte each
          // Bytes of the form 10xxxxxx continue a UTF-8 character and aren't counted. A block
          // glyph such as E2 96 80 thus adds one column and not three.
          for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
          // Two pixels make a column, so the width is exact and not just within the limit that the
          // next line checks.
          EXPECT_EQ(columns, m->width / 2u) << line;
          EXPECT_LE(columns, sp == spelling::ASCII ? 80u : m->number == 85 ? 64u : 48u);
          lines++;
          if (nl == std::string::npos) break;
          at = nl + 1;
        }
        // 63 rows need as many lines as 64: 31 full ones and a last one whose lower half is empty.
        EXPECT_EQ(lines, 32u);
      }
    }
  }
}

// A picture is a length word and 63 rows of bitmap. Two lone pixels in opposite corners are enough
// to show a wrong row width, bit order or number of rows.
TEST(ViewVariable, Pictures) {
  for (const calcmodel *m : {&TI82, &TI85}) {
    SCOPED_TRACE(m->title);
    bytes bitmap(static_cast<size_t>(m->rowbytes) * 63, 0);
    bitmap[0] = 0x80;                               // top left
    // The last bit of the last byte. On the TI-82, with 12 bytes a row, that is byte 12 * 62 + 11
    // = 755 of 756.
    bitmap[m->rowbytes * 62 + m->rowbytes - 1] = 1; // bottom right
    varview v = view(*m, m->number == 82 ? 0x07 : 0x11, withlength(bitmap), spelling::UNICODE);
    EXPECT_EQ(v.kind, "picture");
    EXPECT_EQ(v.problem, "");
    EXPECT_EQ(v.form, textform::PREVIEW);
    EXPECT_EQ(v.width, m->width);
    EXPECT_EQ(v.height, 63u);
    // The view's bits are the bitmap without the length word in front of it.
    EXPECT_EQ(v.bits, bitmap);
    // One cell fewer than a line has, 47 on the TI-82 and 63 on the TI-85, since the corner's
    // glyph takes the remaining one.
    const std::string blank(m->width / 2 - 1, ' ');
    const std::string want = std::to_string(m->width) + "x63 pixels\n▘" + blank + "\n";
    EXPECT_EQ(v.text.substr(0, want.size()), want);
    // The last line holds row 62 alone: its pixel in a cell's upper right.
    EXPECT_EQ(v.text.substr(v.text.size() - blank.size() - 4), "\n" + blank + "▝");
  }
}

// A screen has 64 rows and, unlike a picture, no length word, so viewscreen can judge its
// completeness only by the size it is given.
TEST(ViewScreen, SizesAndPushedImages) {
  for (const calcmodel *m : {&TI82, &TI85}) {
    SCOPED_TRACE(m->title);
    // All pixels are on, so a full line is solid # and a line with one row only is solid upper
    // halves, which tells the two apart in the short case.
    bytes screen(m->screenbytes(), 0xFF);
    varview v = viewscreen(*m, screen.data(), screen.size(), spelling::ASCII);
    EXPECT_EQ(v.problem, "");
    EXPECT_EQ(v.form, textform::PREVIEW);
    EXPECT_EQ(v.height, 64u);
    EXPECT_EQ(v.bits, screen);
    const std::string full(m->width / 2, '#');
    std::string want = std::to_string(m->width) + "x64 pixels";
    for (int i = 0; i < 32; i++) want += "\n" + full;
    EXPECT_EQ(v.text, want);
    // A screen cut short: its whole rows, the rest as escapes.
    v = viewscreen(*m, screen.data(), m->rowbytes * 3 + 2, spelling::ASCII);
    // Three whole rows and two more bytes were given. Rows 0 and 1 make a full line, row 2 a line
    // of upper halves, and the two bytes left over appear as escapes, so none of the input is lost
    // from the text.
    EXPECT_NE(v.problem, "");
    EXPECT_EQ(v.height, 3u);
    EXPECT_EQ(v.text, std::to_string(m->width) + "x3 pixels\n" + full + "\n" + std::string(m->width / 2, '"') +
                          "\n\\xFF\\xFF");
    // Pushed by the calculator with a variable header: the same bitmap, no length word.
    v = view(*m, m->number == 82 ? 0x0E : 0x14, screen, spelling::ASCII, {});
    // The type alone tells that the data is a raw bitmap. If its first two bytes, FF FF, were
    // taken for a length word, the bits would be two bytes short and a problem would be reported.
    EXPECT_EQ(v.kind, "screen image");
    EXPECT_EQ(v.problem, "");
    EXPECT_EQ(v.bits, screen);
  }
}

// ---- bytes that lie ---------------------------------------------------------------------

struct liecase {
  const char *what;
  const calcmodel *m;
  // The header is given apart from the data, so that the two can disagree or the header itself can
  // be cut off.
  bytes hdr, data;
  std::string text; // empty: not checked
  // A part of the expected message; the view may report more than this.
  const char *problem;
};

// The rule these rows share: what is whole is shown as a value, the bytes left over as escapes,
// and the problem says what didn't fit. A 2 by 2 matrix with three elements shows its one whole
// row, [[1,1]], and then the nine bytes of the third. A count is a claim to compare with the data,
// not a number of elements to read.
TEST(ViewVariable, TruncatedAndLyingLengths) {
  // Takes the size by hand. Most rows pass the data's true size, so that the lie under test is the
  // one inside the data and not a second one in the header.
  auto h = [](const calcmodel &m, uint8_t type, size_t size) { return header(m, size, type, {'A'}); };
  const bytes one82 = r82(1), one85 = r85(1);
  const liecase cases[] = {
      {"number cut short", &TI82, h(TI82, 0x00, 5), {0x00, 0x80, 0x10, 0, 0},
       "\\x00\\x80\\x10\\x00\\x00", "a number needs 9 bytes, the data holds 5"},
      {"bytes after a number", &TI85, h(TI85, 0x00, 12), cat({one85, {0xAA, 0xBB}}), "1\\xAA\\xBB",
       "2 bytes after the number"},
      {"complex number cut short", &TI85, h(TI85, 0x01, 10), one85, "\\x00\\x00\\xFC\\x10\\x00\\x00\\x00\\x00\\x00\\x00",
       "a number needs 20 bytes, the data holds 10"},
      {"a list's count says more", &TI82, h(TI82, 0x01, 20), cat({le(3), one82, one82}), "{1,1}",
       "the count says 3 elements, the data holds 2"},
      {"a list's last element cut short", &TI82, h(TI82, 0x01, 15), cat({le(2), one82, {0x00, 0x80, 0x10, 0x00}}),
       "{1}\\x00\\x80\\x10\\x00", "the count says 2 elements, the data holds 1"},
      {"a list's count says fewer", &TI85, h(TI85, 0x04, 22), cat({le(1), one85, one85}),
       "{1}\\x00\\x00\\xFC\\x10\\x00\\x00\\x00\\x00\\x00\\x00", "10 bytes after the last element"},
      {"a list's count of 65535", &TI85, h(TI85, 0x04, 12), cat({le(0xFFFF), one85}), "{1}",
       "the count says 65535 elements, the data holds 1"},
      {"a list with no count", &TI82, h(TI82, 0x01, 1), {0x05}, "\\x05", "no count"},
      {"a matrix's size says more", &TI82, h(TI82, 0x02, 29), cat({{2, 2}, one82, one82, one82}),
       "[[1,1]]\\x00\\x80\\x10\\x00\\x00\\x00\\x00\\x00\\x00", "the count says 4 elements, the data holds 3"},
      {"a matrix of 255 by 255", &TI85, h(TI85, 0x06, 12), cat({{255, 255}, one85}),
       "[]\\x00\\x00\\xFC\\x10\\x00\\x00\\x00\\x00\\x00\\x00", "the count says 65025 elements, the data holds 1"},
      {"a vector not of one column", &TI85, h(TI85, 0x02, 12), cat({{2, 1}, one85}), "[1]",
       "a vector's first byte is 2, not 1"},
      {"a string's length says more", &TI85, h(TI85, 0x0C, 5), cat({le(10), {'A', 'B', 'C'}}), "ABC",
       "the length word says 10 bytes, 3 follow"},
      {"bytes after a string", &TI85, h(TI85, 0x0C, 6), cat({le(2), {'A', 'B', 'C', 'D'}}), "AB\\x43\\x44",
       "2 bytes after its end"},
      {"a string with no length word", &TI85, h(TI85, 0x0C, 1), {'A'}, "\\x41", "no length word"},
      {"the header's size disagrees", &TI82, h(TI82, 0x00, 20), one82, "1", "the header says 20 bytes, the data holds 9"},
      {"a header cut short", &TI82, {9, 0}, one82, "0000  00 80 10 00 00 00 00 00 00", "the header is cut short"},
      {"a TI-85 name cut short", &TI85, {10, 0, 0x00, 5, 'A', 'B'}, one85, "1", "the header's name is cut short"},
      {"a TI-85 header with no name length", &TI85, {10, 0, 0x00}, one85, "1", "the header has no name length"},
      {"a TI-82 name cut short", &TI82, {9, 0, 0x00, 'A', 'B'}, one82, "1", "the header's name is cut short"},
      {"a picture cut short", &TI82, h(TI82, 0x07, 27), cat({le(0x2F4), bytes(25, 0)}),
       "96x2 pixels\n" + std::string(48, ' ') + "\n\\x00", "a picture holds 756 bytes, this has 25"},
      {"a picture whose length word lies", &TI82, h(TI82, 0x07, 758), cat({le(0x300), bytes(756, 0)}), "",
       "the length word says 768 bytes"},
      {"a picture with no length word", &TI85, h(TI85, 0x11, 1), {0x00}, "\\x00",
       "a picture holds 1008 bytes, this has no length word"},
  };
  for (const liecase &c : cases) {
    SCOPED_TRACE(c.what);
    varview v = viewvariable(*c.m, c.hdr, c.data, spelling::UNICODE);
    // The picture with a false length word has no expected text: its 756 bytes are all there, and
    // only the message matters.
    if (!c.text.empty()) {
      EXPECT_EQ(v.text, c.text);
    }
    EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
    // The output may grow with the bytes present but not with the count they claim. The matrix
    // that says 255 by 255 has 12 bytes of data and so at most 16 * 12 + 64 = 256 characters,
    // where 65025 elements would take far more.
    EXPECT_LE(v.text.size(), 16 * c.data.size() + 64); // bounded by the input
  }
}

TEST(ViewVariable, LengthWordsOfListings) {
  // A program or an equation whose length word lies is still shown, but its text is not a
  // listing that reads back into the variable.
  varview v = view(TI82, 0x05, cat({le(5), {0xE1, 0x3F}}));
  // LISTING is kept for text that stands for the whole variable, so a false length word lowers the
  // form to VALUE even though the tokens can be read.
  EXPECT_EQ(v.form, textform::VALUE);
  EXPECT_EQ(v.problem, "the length word says 5 bytes, 2 follow");
  v = view(TI85, 0x0A, cat({le(1), {0x41, 0x41}}));
  EXPECT_EQ(v.form, textform::VALUE);
  EXPECT_EQ(v.problem, "1 byte after its end");
  // Both bytes are 41h. The first lies within the length of 1 and is read as a token, the second
  // lies outside and is written as an escape, the four characters compared here.
  EXPECT_EQ(v.text.substr(v.text.size() - 4), "\\x41");
  // A single byte can't make up a length word, so the complaint is about the word itself and not
  // about a length.
  v = view(TI85, 0x12, {0x02});
  EXPECT_EQ(v.problem, "no length word");
}

TEST(ViewVariable, ProgramNotes) {
  // The notes come from two places: on the TI-82 the type 06 says edit-locked, on the TI-85 the
  // first bytes of the code do, 00 for plain text and 00 00 for plain text that may be locked too,
  // hence the question mark.
  struct notecase {
    const calcmodel *m;
    uint8_t type;
    bytes code;
    std::vector<std::string> notes;
  } cases[] = {
      {&TI82, 0x05, {0xE1, 0x3F}, {}},
      {&TI82, 0x06, {0xE1, 0x3F}, {"edit-locked"}},
      {&TI85, 0x12, {0xEC, 0x6F}, {}},
      {&TI85, 0x12, {0x00, 'A', 0xD6, 'B'}, {"plain text"}},
      {&TI85, 0x12, {0x00, 0x00, 'A'}, {"plain text", "edit-locked?"}},
      {&TI85, 0x0A, {0x41}, {}},
      {&TI82, 0x03, {}, {}},
  };
  // The form stays LISTING for all rows, the empty equation included: a note informs and doesn't
  // lower the form as a problem does.
  for (const notecase &c : cases) {
    varview v = view(*c.m, c.type, withlength(c.code));
    EXPECT_EQ(v.notes, c.notes);
    EXPECT_EQ(v.form, textform::LISTING);
    EXPECT_EQ(v.problem, "");
  }
  // An equation's selected bit in a header is read as the equation, and said.
  varview v = view(TI85, 0x2A, withlength({0x41}));
  // 2Ah is the equation type 0Ah with bit 20h set. The view gives the type without the bit, so
  // code that compares types needs no mask of its own.
  EXPECT_EQ(v.type, 0x0A);
  EXPECT_EQ(v.kind, "equation");
  EXPECT_EQ(v.notes, std::vector<std::string>{"selected"});
}

// ---- backups ------------------------------------------------------------------------------

// A variable of a backup: its table entry's type byte and name, its data in user memory;
// addr, when not 0, is the address the entry names in place of where its data lands.
struct bvar {
  uint8_t type;
  bytes name;
  bytes data;
  unsigned addr = 0;
};

// A backup in the layout both models share: the header, a system area, user memory with
// every variable's data one after another, and the table read from its last byte: type,
// address low and high, then (TI-85, and TI-82 programs) a name length and the name, else
// (TI-82) 3 name bytes.
grouprec backup(const calcmodel &m, const std::vector<bvar> &vars, unsigned base = 0x8BF7, bytes tablefront = {}) {
  // mem is user memory as it grows; order is the table in the order a reader meets its bytes,
  // which is the reverse of how they are stored.
  bytes mem, order;
  for (const bvar &v : vars) {
    // Taken before the data is appended, so it is the address of its first byte: after a 10-byte
    // real at 8BF7h the next variable is at 8C01h. As an addr of 0 means none was given, no entry
    // can be made to name address 0000h.
    unsigned at = v.addr ? v.addr : static_cast<unsigned>(base + mem.size());
    mem.insert(mem.end(), v.data.begin(), v.data.end());
    order.push_back(v.type);
    order.push_back(static_cast<uint8_t>(at));
    order.push_back(static_cast<uint8_t>(at >> 8));
    // Drops the flag bits above the type, such as the 20h of a selected equation, before the type
    // decides the form of the name. The entry itself keeps them.
    const uint8_t t = v.type & 0x1F;
    bytes name = v.name;
    if (m.names == NAME_COUNTED || t == 0x05 || t == 0x06) order.push_back(static_cast<uint8_t>(name.size()));
    else name.resize(3, 0);
    order.insert(order.end(), name.begin(), name.end());
  }
  // Reversed as a whole, names included: a TI-82 real A at 8D24h is 00 24 8D 41 00 00 in reading
  // order and is stored as 00 00 41 8D 24 00. What tablefront holds comes first in the table and
  // is therefore read last, after the proper entries, which is how the damaged cases add a broken
  // final entry.
  bytes table = cat({tablefront, bytes(order.rbegin(), order.rend())});
  const bytes system = {1, 2, 3, 4};
  // The nine header bytes are the system area's size, the type at offset 2, the user memory's size
  // at 3, the table's size at 5 and the base address at 7. The hostile cases change bytes 2 and 3
  // by offset, so the order matters to them too.
  grouprec r{grouprec::BACKUP, cat({le(system.size()), {m.backuptype}, le(mem.size()), le(table.size()), le(base)}),
             {system, mem, table}};
  return r;
}

// What one variable of a backup should look like once viewed. The type is the one without flag
// bits, so an entry written as 2Ah is expected as 0Ah with the note "selected".
struct backupcase {
  const char *name;
  uint8_t type;
  const char *kind;
  std::string text; // empty: not checked (a listing)
  std::vector<std::string> notes;
};

// Compares the views with both the variables put in and the results wanted, matched by position:
// they have to come out in the table's reading order, the order in which backup() was given them.
void expectvars(const backupview &b, const std::vector<bvar> &vars, const std::vector<backupcase> &want) {
  // The sizes must agree before the loop uses one index for all three lists.
  ASSERT_EQ(b.vars.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].name);
    const varview &v = b.vars[i];
    // The name's bytes as the test gave them, without the table's padding: A is stored as 41 00 00
    // and comes back as 41 alone, while L₁ keeps both its bytes, 5D 00.
    EXPECT_EQ(v.rawname, vars[i].name);
    EXPECT_EQ(v.type, want[i].type);
    EXPECT_EQ(v.kind, want[i].kind);
    // The table holds no sizes, so the reader has to work each one out from the data's own count,
    // dimensions or length word. A mistake there shows here even when the text looks right.
    EXPECT_EQ(v.size, vars[i].data.size());
    if (!want[i].text.empty()) {
      EXPECT_EQ(v.text, want[i].text);
    }
    EXPECT_EQ(v.notes, want[i].notes);
    EXPECT_EQ(v.problem, "");
  }
}

// One variable of each layout, one after another in user memory: fixed size (real, complex),
// counted (list), with dimensions (matrix) and with a length word (program, equation, string).
TEST(ViewBackup, TI85) {
  const bytes ans = {0x00, 0x03, 0xFC, 0x51, 0x63, 0x15, 0x78, 0x94, 0x73, 0x68};
  const std::vector<bvar> vars = {
      {0x00, {'A', 'n', 's'}, ans},
      {0x04, {'L'}, cat({le(2), r85(1), r85(2)})},
      {0x12, {'P', 'R', 'G'}, withlength({0xEC, 0x6F})},
      {0x2A, {'y', '1'}, withlength({0x42})}, // an equation, selected
      {0x0C, {'S'}, withlength({'H', 'i'})},
      {0x06, {'M'}, cat({{2, 1}, r85(1), r85(2)})},
      {0x01, {'Z'}, c85(1, 2)},
  };
  backupview b = viewbackup(TI85, backup(TI85, vars), spelling::UNICODE);
  // Compared with an empty vector rather than tested with empty(), so that a failure prints the
  // problems.
  EXPECT_EQ(b.problems, std::vector<std::string>{});
  // The sizes follow from the variables: the data is 10 + 22 + 4 + 3 + 4 + 22 + 20 = 85 bytes, and
  // each table entry is 4 bytes and its name, 28 + 12 = 40. A change to vars has to be carried
  // into this text.
  EXPECT_EQ(b.summary, "part 1 (system area) 4 bytes, part 2 (user memory) 85 bytes from 8BF7h, "
                       "part 3 (variable table) 40 bytes");
  expectvars(b, vars,
             {{"Ans", 0x00, "real number", "5163.1578947368", {}},
              {"L", 0x04, "real list", "{1,2}", {}},
              {"PRG", 0x12, "program", "", {}},
              {"y1", 0x0A, "equation", "", {"selected"}},
              {"S", 0x0C, "string", "Hi", {}},
              {"M", 0x06, "real matrix", "[[1,2]]", {}},
              {"Z", 0x01, "complex number", "(1,2)", {}}});
  EXPECT_EQ(b.vars[0].name, "Ans");
}

// Beside the layouts, this covers the two forms of a TI-82 name in the table: programs have a
// length byte, the others three fixed bytes. Mistaking one for the other would throw off each
// entry read after it.
TEST(ViewBackup, TI82) {
  bytes pic(756, 0);
  pic[0] = 0xC0;
  const std::vector<bvar> vars = {
      {0x00, {'A'}, r82(4)},
      {0x01, {0x5D, 0x00}, cat({le(1), r82(9)})}, // L₁
      {0x05, {'P', 'O', 'L', 'Y'}, withlength({0xDE, 0x2A, 0x41, 0x3F})},
      {0x23, {0x5E, 0x10}, withlength({0x58})},   // Y₁, selected
      {0x07, {0x60, 0x00}, withlength(pic)},      // Pic1
      {0x02, {0x5C, 0x00}, cat({{1, 2}, r82(1), r82(2)})}, // [A]
      {0x06, {'L', 'K'}, withlength({0xD9, 0x3F})},
  };
  backupview b = viewbackup(TI82, backup(TI82, vars, 0x8D24), spelling::ASCII);
  EXPECT_EQ(b.problems, std::vector<std::string>{});
  expectvars(b, vars,
             {{"A", 0x00, "real number", "4", {}},
              {"L1", 0x01, "list", "{9}", {}},
              {"POLY", 0x05, "program", "", {}},
              {"Y1", 0x03, "equation", "", {"selected"}},
              {"Pic1", 0x07, "picture", "", {}},
              {"[A]", 0x02, "matrix", "[[1][2]]", {}},
              {"LK", 0x06, "program", "", {"edit-locked"}}});
  const char *names[] = {"A", "L1", "POLY", "Y1", "Pic1", "[A]", "LK"};
  for (size_t i = 0; i < b.vars.size(); i++) EXPECT_EQ(b.vars[i].name, names[i]);
  // The tokens of a name follow the spelling as values do; the names checked above are the ASCII
  // ones.
  EXPECT_EQ(viewbackup(TI82, backup(TI82, vars, 0x8D24), spelling::UNICODE).vars[1].name, "L₁");
  // 18 characters are the 13 of the first line with its newline and then five cells. C0h sets the
  // first two pixels of row 0, the upper half of the first cell, and the other four cells are
  // blank.
  EXPECT_EQ(b.vars[4].text.substr(0, 18), "96x63 pixels\n\"    ");
  EXPECT_EQ(b.vars[4].height, 63u);
}

// One damaged backup and what has to survive it: the count of views says how much is still shown,
// and the problem is compared whole, not as a part of a message.
struct hostilecase {
  const char *what;
  const calcmodel *m;
  grouprec r;
  size_t vars;         // views that come out
  const char *problem; // among the table's problems
};

// A bad entry costs only itself where the entries around it can still be found, while a broken
// name length or a cut table ends the reading. For the cut name, the front bytes are read
// backwards as type 00, address 8BF7h, length 5 and then X alone, so entry 3 is reported and the
// two good ones remain.
TEST(ViewBackup, HostileTables) {
  // Two reals of 10 bytes fill user memory from 8BF7h to 8C0Ah. This is why 8BF6h and 8BF7h + 20 =
  // 8C0Bh are the nearest addresses outside it, and why 8BF7h + 5 falls within A.
  const std::vector<bvar> good = {{0x00, {'A'}, r85(1)}, {0x00, {'B'}, r85(2)}};
  // Works on a copy of a sound backup, so that each case differs from it in the one thing that
  // change alters.
  auto with = [](grouprec r, auto change) {
    change(r);
    return r;
  };
  const hostilecase cases[] = {
      {"an address below user memory", &TI85, backup(TI85, {{0x00, {'A'}, r85(1), 0x8BF6}, good[1]}), 1,
       "A: its address 8BF6h is outside user memory"},
      {"an address past user memory", &TI85, backup(TI85, {good[0], {0x00, {'B'}, r85(2), 0x8BF7 + 20}}), 1,
       "B: its address 8C0Bh is outside user memory"},
      {"an address that wraps", &TI82, backup(TI82, {{0x00, {'A'}, r82(1), 0x0001}}, 0xFFF0), 0,
       "A: its address 0001h is outside user memory"},
      {"a table cut short", &TI85, backup(TI85, good, 0x8BF7, {0x12, 0x00}), 2, "the table is cut short in its entry 3"},
      {"a table of one byte", &TI82, backup(TI82, {}, 0x8D24, {0x00}), 0, "the table is cut short in its entry 1"},
      {"a name cut short", &TI85, backup(TI85, good, 0x8BF7, {'X', 5, 0x8B, 0xF7, 0x00}), 2,
       "the table is cut short in its entry 3"},
      {"a name length of 9", &TI85, backup(TI85, {{0x00, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}, r85(1)}}), 0,
       "the table's entry 1 has a name length of 9"},
      {"a name length of 0", &TI82, backup(TI82, {{0x05, {}, withlength({0x3F})}}), 0,
       "the table's entry 1 has a name length of 0"},
      // Two entries that name the same bytes: the second is not shown again.
      {"entries that overlap", &TI85, backup(TI85, {good[0], {0x00, {'B'}, {}, 0x8BF7 + 5}}), 1,
       "B: its data overlaps that of A"},
      {"a list longer than user memory", &TI85, backup(TI85, {{0x04, {'L'}, cat({le(40), r85(1)})}}), 1,
       "L: its data runs past the end of user memory"},
      {"a program longer than user memory", &TI82, backup(TI82, {{0x05, {'P'}, {0xFF, 0xFF, 0x3F}}}), 1,
       "P: its data runs past the end of user memory"},
      {"a header cut short", &TI85, with(backup(TI85, good), [](grouprec &r) { r.hdr.resize(5); }), 0,
       "the backup's header is cut short"},
      {"parts missing", &TI85, with(backup(TI85, good), [](grouprec &r) { r.parts.resize(1); }), 0, "part 3 is missing"},
      {"a part size that disagrees", &TI82, with(backup(TI82, {{0x00, {'A'}, r82(1)}}), [](grouprec &r) { r.hdr[3] = 99; }),
       1, "the header says part 2 holds 99 bytes, it holds 9"},
      {"a header of another model's type", &TI82, with(backup(TI82, {}), [](grouprec &r) { r.hdr[2] = 0x1D; }), 0,
       "the header's type is \\x1D, not a backup's"},
  };
  for (const hostilecase &c : cases) {
    SCOPED_TRACE(c.what);
    backupview b = viewbackup(*c.m, c.r, spelling::UNICODE);
    EXPECT_EQ(b.vars.size(), c.vars);
    // The problem may stand anywhere in the list and beside others; on a failure only the first
    // one found is printed.
    EXPECT_NE(std::find(b.problems.begin(), b.problems.end(), c.problem), b.problems.end())
        << (b.problems.empty() ? "no problem" : b.problems[0]);
  }
}

TEST(ViewBackup, UnknownTypeRunsToTheNextVariable) {
  // No layout says how long a type 0B is: its data runs up to the next variable's.
  const std::vector<bvar> vars = {{0x0B, {'U'}, {1, 2, 3}}, {0x00, {'A'}, r85(1)}, {0x1C, {'V'}, {4, 5}}};
  // U starts at 8BF7h and A at 8BFAh, so U gets the three bytes between them. V has no variable
  // after it, and its two bytes run to the end of user memory.
  backupview b = viewbackup(TI85, backup(TI85, vars), spelling::UNICODE);
  EXPECT_EQ(b.problems, std::vector<std::string>{});
  ASSERT_EQ(b.vars.size(), 3u);
  EXPECT_EQ(b.vars[0].kind, "unknown type");
  EXPECT_EQ(b.vars[0].text, "0000  01 02 03");
  EXPECT_EQ(b.vars[1].text, "1");
  EXPECT_EQ(b.vars[2].text, "0000  04 05");
}

// ---- listings, settings and GDBs ----------------------------------------------------------

// A real of the model: sign, exponent e, the first two digits in one byte (0x10 for 1).
bytes real(const calcmodel &m, bool negative, int e, uint8_t digits) {
  // Unlike r82 and r85 this takes an exponent, so it can make 10: real(TI82, true, 1, 0x10) is 80
  // 81 10 and six zeros, which is -10.
  bytes r = {static_cast<uint8_t>(negative ? 0x80 : 0)};
  if (m.number == 82) {
    r.push_back(static_cast<uint8_t>(0x80 + e));
  } else {
    // A negative e borrows from the high byte, as it should: -15 gives FBF1h, stored as F1 FB.
    bytes w = le(static_cast<size_t>(0xFC00 + e));
    r.insert(r.end(), w.begin(), w.end());
  }
  // Two decimal digits in one byte, the first of them before the decimal point: 0x25 with e = 0 is
  // 2.5.
  r.push_back(digits);
  r.resize(m.realbytes(), 0);
  return r;
}

// Ties viewvariable to detokenize: the expected text is written out, and the same text must come
// from detokenize when it is given the code without the length word.
TEST(ViewVariable, Listings) {
  struct listingcase {
    const calcmodel *m;
    uint8_t type;
    bytes code;
    std::string text;
  } cases[] = {
      {&TI82, 0x05, {0xE1, 0x3F, 0xDC, 0x2A, 0x50, 0x52, 0x49, 0x58, 0x29, 0x48, 0x54, 0x6A, 0xAF, 0x29, 0x2A, 0x2B, 0x58, 0x3F},
       "ClrHome\nInput \"PRIX HT=? \",X\n"},
      {&TI82, 0x03, {0x54, 0x82, 0xBF, 0x10, 0x31, 0x83, 0x54, 0x11}, "T*e^(1/T)"},
      {&TI85, 0x0A, {0xAA, 0x10, 0x32, 0x01, 0x78, 0x70, 0x42, 0x11, 0x71, 0x10, 0x32, 0x01, 0x78, 0x70, 0x42, 0x11},
       "sin (x*π)/(x*π)"},
      {&TI85, 0x12, {0x3C, 0x03, 0x41, 0x6E, 0x73, 0x61, 0x44, 0x31, 0x30, 0x30, 0x00}, "Ans-100"},
  };
  for (const listingcase &c : cases) {
    SCOPED_TRACE(c.text);
    varview v = view(*c.m, c.type, withlength(c.code));
    EXPECT_EQ(v.form, textform::LISTING);
    EXPECT_EQ(v.text, c.text);
    // A second check with its own use: if the line above fails and this one passes, the fault is
    // in the token tables or the expected text and not in how the view hands over the code.
    EXPECT_EQ(v.text, detokenize(*c.m, c.code.data(), c.code.size(), spelling::UNICODE));
    EXPECT_EQ(v.problem, "");
  }
}

// Settings and GDBs are fixed runs of fields, so a row gives the complete data, length word
// included, and the whole text with one field a line.
struct settingscase {
  const char *what;
  const calcmodel *m;
  uint8_t type;
  bytes data;
  const char *kind;
  std::string text; // with a problem, "" for not checked
  textform form;
  const char *problem; // "" for none
};

TEST(ViewVariable, SettingsAndGDBs) {
  // The window's limits are -10 and 10, so a swapped minimum and maximum, or a field read from the
  // wrong place, shows in the text.
  const bytes m10_82 = real(TI82, true, 1, 0x10), p10_82 = real(TI82, false, 1, 0x10), one82 = r82(1);
  const bytes m10 = real(TI85, true, 1, 0x10), p10 = real(TI85, false, 1, 0x10), one85 = r85(1);
  // The order is that of the fields: minimum, maximum and scale for x, then the same for y. Six
  // TI-82 reals are 54 bytes, six TI-85 ones 60.
  const bytes xy82 = cat({m10_82, p10_82, one82, m10_82, p10_82, one82});
  const bytes xy85 = cat({m10, p10, one85, m10, p10, one85});
  const std::string xytext82 = "Xmin=⁻10\nXmax=10\nXscl=1\nYmin=⁻10\nYmax=10\nYscl=1";
  const std::string xytext85 = "xMin=⁻10\nxMax=10\nxScl=1\nyMin=⁻10\nyMax=10\nyScl=1";
  bytes window82 = {0x00};
  // 17 fields of 9 bytes after the leading byte make 154, the 9Ah of the length word below. The
  // digits run 0 to 9 and start again, so that each field's neighbours have other values and a
  // shift by one shows.
  for (int i = 0; i < 17; i++) window82 = cat({window82, r82(static_cast<uint8_t>(i % 10))});
  bytes zoom82;
  // The same 17 fields without a leading byte: 153 bytes, 99h in the length word.
  for (int i = 0; i < 17; i++) zoom82 = cat({zoom82, r82(static_cast<uint8_t>(i % 10))});
  // A TI-82 GDB in function mode: Y₁ selected and holding X, the other nine empty.
  bytes gdb82 = cat({{0x10, 0x45, 0x00}, xy82, {0x23}, withlength({0x58})});
  // An empty equation still takes three bytes, its type and a length word of 0. Without them the
  // layout would end early and the GDB would be dumped instead of read.
  for (int i = 0; i < 9; i++) gdb82 = cat({gdb82, {0x03, 0x00, 0x00}});
  std::string gdb82text = "mode=Func\nformat=Dot Sequential GridOn RectGC CoordOn AxesOn LabelOn\n" + xytext82 + "\nY₁ (selected)=X";
  // The equations are stored with Y₀ last, after Y₉, and the text keeps that order; an empty one
  // is a name and an equals sign.
  for (const char *y : {"Y₂", "Y₃", "Y₄", "Y₅", "Y₆", "Y₇", "Y₈", "Y₉", "Y₀"}) gdb82text += std::string("\n") + y + "=";
  // A TI-85 GDB in parametric mode: one entry, xt1 and yt1, not selected.
  const bytes gdb85 = cat({{0x00}, real(TI85, false, 0, 0), real(TI85, false, 0, 0x60), one85, xy85, {1, 0x01},
                           withlength({0x32, 0x01, 0x74}), withlength({0x42})});
  // The text expected for the 20 bytes after the last named field of the TI-85's Func window:
  // bytes within the layout that have no name are shown as escapes and are no problem.
  std::string x11;
  for (int i = 0; i < 20; i++) x11 += "\\x11";
  // The true length words can be worked out: DifEq is 1 + 5 * 10 + 60 + 2 = 113, 71h, and ZRCL is
  // 7 * 10 + 60 = 130, 82h. Damaged settings still give the fields that could be read, as a VALUE;
  // a damaged GDB gives none and is dumped whole, with its length word, as in 03 00 33 00 00.
  const settingscase cases[] = {
      {"TI-82 table setup", &TI82, 0x0D, cat({le(0x12), real(TI82, true, 0, 0x10), one82}), "table setup",
       "TblMin=⁻1\nΔTbl=1", textform::VALUE, ""},
      {"TI-82 window", &TI82, 0x0B, cat({le(0x9A), window82}), "window settings",
       "\\x00\nXmin=0\nXmax=1\nXscl=2\nYmin=3\nYmax=4\nYscl=5\nθmin=6\nθmax=7\nθstep=8\nTmin=9\nTmax=0\nTstep=1\n"
       "nMin=2\nnMax=3\nUₙStart=4\nVₙStart=5\nnStart=6",
       textform::VALUE, ""},
      {"TI-82 zoom memory", &TI82, 0x0C, cat({le(0x99), zoom82}), "saved window",
       "ZXmin=0\nZXmax=1\nZXscl=2\nZYmin=3\nZYmax=4\nZYscl=5\nZθmin=6\nZθmax=7\nZθstep=8\nZTmin=9\nZTmax=0\n"
       "ZTstep=1\nZnMin=2\nZnMax=3\nZUₙStart=4\nZVₙStart=5\nZnStart=6",
       textform::VALUE, ""},
      {"TI-85 Func window", &TI85, 0x17, cat({le(0x51), {0x00}, xy85, bytes(20, 0x11)}), "Func window settings",
       "\\x00\n" + xytext85 + "\n" + x11, textform::VALUE, ""},
      {"TI-85 DifEq window", &TI85, 0x1A,
       cat({le(0x71), {0x00}, one85, one85, one85, one85, one85, xy85, {0x00, 0x11}}), "DifEq window settings",
       "\\x00\ndifTol=1\ntPlot=1\ntMin=1\ntMax=1\ntStep=1\n" + xytext85 + "\nxAxis=t\nyAxis=Q1", textform::VALUE, ""},
      {"TI-85 ZRCL", &TI85, 0x1B, cat({le(0x82), one85, one85, one85, one85, one85, one85, one85, xy85}),
       "saved window", "zθMin=1\nzθMax=1\nzθStep=1\nztPlot=1\nztMin=1\nztMax=1\nztStep=1\nzxMin=⁻10\nzxMax=10\nzxScl=1\n"
       "zyMin=⁻10\nzyMax=10\nzyScl=1", textform::VALUE, ""},
      {"settings cut short", &TI82, 0x0D, cat({le(0x12), real(TI82, true, 0, 0x10), {0x00, 0x80}}), "table setup",
       "TblMin=⁻1\n\\x00\\x80", textform::VALUE, "the data ends inside its fields"},
      {"settings whose length word lies", &TI85, 0x1B, cat({le(0x80), bytes(130, 0)}), "saved window", "",
       textform::VALUE, "the length word says 128 bytes, the layout has 130, 130 follow"},
      {"settings with bytes after them", &TI82, 0x0D, cat({le(0x12), one82, one82, {0xEE}}), "table setup",
       "TblMin=1\nΔTbl=1\n\\xEE", textform::VALUE, "1 byte after the last field"},
      {"TI-82 function GDB", &TI82, 0x08, withlength(gdb82), "GDB", gdb82text, textform::VALUE, ""},
      {"TI-85 parametric GDB", &TI85, 0x0F, withlength(gdb85), "parametric GDB",
       "format=DrawLine SeqG GridOff RectGC CoordOn AxesOn LabelOff\ntMin=0\ntMax=6\ntStep=1\n" + xytext85 +
           "\nxt1=t\nyt1=π",
       textform::VALUE, ""},
      {"a GDB that does not fit", &TI82, 0x08, withlength({0x33, 0x00, 0x00}), "GDB",
       "0000  03 00 33 00 00", textform::PREVIEW, "no graph mode has the byte \\x33"},
      {"a GDB cut short", &TI85, 0x0D, withlength({0x00, 0x00, 0x00}), "function GDB", "0000  03 00 00 00 00",
       textform::PREVIEW, "the bytes end inside the GDB's layout"},
  };
  for (const settingscase &c : cases) {
    SCOPED_TRACE(c.what);
    varview v = view(*c.m, c.type, c.data);
    EXPECT_EQ(v.kind, c.kind);
    // The text is skipped only when it is empty and a problem is expected. A row with neither
    // would still be checked, for a text that is really empty.
    if (!c.text.empty() || !*c.problem) {
      EXPECT_EQ(v.text, c.text);
    }
    EXPECT_EQ(v.form, c.form);
    // With a problem, part of the message is enough; without one, the view must not report
    // anything at all.
    if (*c.problem) {
      EXPECT_NE(v.problem.find(c.problem), std::string::npos) << v.problem;
    } else {
      EXPECT_EQ(v.problem, "");
    }
  }
  // The TI-82's settings are named by their type, whatever their header's name bytes hold.
  EXPECT_EQ(view(TI82, 0x0B, cat({le(0x9A), window82}), spelling::UNICODE, {0x01, 0x02}).name, "Window");
  // The header made here carries the default name A, which must not show up in the result.
  EXPECT_EQ(view(TI82, 0x0C, cat({le(0x99), zoom82})).name, "RclWindow");
  EXPECT_EQ(view(TI82, 0x0D, cat({le(0x12), one82, one82})).name, "TblSet");
  // The ASCII spelling names the same fields.
  EXPECT_EQ(view(TI82, 0x0D, cat({le(0x12), real(TI82, true, 0, 0x10), one82}), spelling::ASCII).text,
            "TblMin=-1\n" + detokenize(TI82, std::vector<uint8_t>{0x63, 0x21}.data(), 2, spelling::ASCII) + "=1");
}

} // namespace
