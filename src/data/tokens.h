// What the bytes of programs, equations, strings and names say as text, and text back into
// those bytes: the token tables of both models (one-byte tokens, the TI-82's two-byte tokens,
// the TI-85's system variables), the TI-85 font, and the TI-85's payload tokens (names,
// numbers, strings, labels) as tables and rules in one place.
//
// Text is UTF-8 in one of two spellings: the calculators' own glyphs in Unicode (→ ≠ ≤ ≥ ⁻ √ θ
// ² ⁻¹ ► ᴇ ...), or a spelling in ASCII alone. Reading accepts both. A byte that no table
// explains is shown as the escape \xHH (two hex digits, one escape a byte, so \x3D\x35 for an
// unknown pair), which reading turns back into that byte; a backslash of the TI-85 font is
// written \\. So the text of any bytes reads back into the same bytes.
//
//   escapetext   bytes as escapes, \xHH each
//   utf8len      the length of the well-formed UTF-8 character at a place, or 0
//   codepoint    the code point of that character
//   printable    an argument, or a name from the link or a file, as a line may show it
//   fonttext     TI-85 font bytes (a string's, a name's) as text
//   nametext     a variable's name, as its header holds it, as text
//   filestem     that name as a file name; programname reads a program's back
//   detokenize   a program's or an equation's bytes as a listing
//   tokenize     a listing as the bytes the calculator's editor would store
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

enum class spelling { UNICODE, ASCII };

// Bytes as escapes, \xHH each: what every text shows for bytes no table explains.
std::string escapetext(const uint8_t *p, size_t n);
// The length of the well-formed UTF-8 character at t[i] (1 to 4), or 0: a byte that begins
// none, a sequence cut short, an overlong form, a surrogate or a point above U+10FFFF.
size_t utf8len(std::string_view t, size_t i);
// The code point of the well-formed character of n bytes (utf8len) at t[i].
uint32_t codepoint(std::string_view t, size_t i, size_t n);
// An argument, or a name from the link or a file, as a line may show it, so that nothing in
// it drives the terminal: a C0 control or DEL as ?, and as \xHH each byte of a C1 control
// (U+0080-U+009F), of a mark, embedding, override or isolate of the text's direction
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and each byte that is not part of
// well-formed UTF-8. Other UTF-8 characters (é, 日, θ) and the backslash stay as they are.
std::string printable(const std::string &a);

// TI-85 font bytes as text. A byte the font has no glyph for (and the line break D6) is an
// escape; 0A-0F (the font's own hex digits) are the full-width Ａ-Ｆ in Unicode, escapes in ASCII.
std::string fonttext(const uint8_t *p, size_t n, spelling s);
// Text back into TI-85 font bytes. false (with *bad the offset of the first character in
// text that has no font byte) when a character has none.
bool textfont(std::string_view text, std::vector<uint8_t> &out, size_t *bad = nullptr);

// A variable's name as its header holds it: TI-85, n font bytes; TI-82, up to 8 token bytes,
// ended early by a zero byte (`L₁`, `[A]`, `Y₁`, `Pic1`, `prgm` names as letters).
std::string nametext(const calcmodel &m, const uint8_t *p, size_t n, spelling s);

// A program's or an equation's bytes (the data after its length word) as a listing: one
// program line a text line, lines joined by "\n". Bytes that end with the end-of-line token
// give a listing that ends with "\n". A TI-85 program kept as plain text (first byte 00) lists
// as \x00 followed by its text (its line break D6 a "\n"); reading it back stores it as plain
// text again. Where two tokens written side by side would read back as another token, a TI-85
// listing puts a space between them (the calculator stores no spaces outside text), a TI-82
// listing writes the first as escapes: the listing always reads back into the same bytes,
// but for a TI-85 Goto's two cache bytes, which read back as 00 00.
std::string detokenize(const calcmodel &m, const uint8_t *p, size_t n, spelling s);

// A listing (UTF-8, either spelling, lines ended by "\n" or "\r\n") as the calculator's editor
// stores it: the longest token that matches wins; TI-85 names, numbers, strings and labels are
// stored by their payload rules; TI-82 strings prefer one-character tokens. A minus where a
// value must begin (a line's or a statement's start, after "(", ",", "→", "=", an operator or
// a command word) is the negation; after a value it is the subtraction. When every line of the
// listing begins with ":", that colon is the editor's mark and stores nothing. On failure
// nothing but the place: the 1-based line and column (in characters) of the first character
// that cannot be tokenized, and why in a few words (a character no token begins with quoted,
// with the token closest to it). Warnings tell, with their place, what reads but may not be
// meant: a TI-85 name that begins with a command word, a name that is a token but for its case
// or one letter.
struct tokwarning {
  size_t line = 0, column = 0;
  std::string what;
};
struct tokenized {
  bool ok = false;
  std::vector<uint8_t> bytes;
  size_t line = 0, column = 0;
  std::string why;
  std::vector<tokwarning> warnings; // in the order of the text
};
tokenized tokenize(const calcmodel &m, std::string_view text);

// A variable's name (as its header holds it) as the stem of a file name, in ASCII: letters
// and digits as they are; on the TI-82 θ as theta, the variable 72 as Ans, and a two-byte
// name by its ASCII spelling where that is letters and digits (L1, Y1, X1T, r1, Un, Pic1,
// GDB1; [A] as MatA); every other byte as %HH (two hex digits). With program, the stem reads
// back through programname into these very bytes: where the spelling would not (the letters
// of a token's spelling, a digit first), each byte that is no letter, digit or θ of a
// program's name, and a digit first, is %HH.
std::string filestem(const calcmodel &m, const uint8_t *p, size_t n, bool program);

// Whether a name follows the model's naming rules for a program (TI-85: 1 to 8 characters of
// its font, a letter first, then letters and digits; TI-82: 1 to 8 of A-Z, θ and 0-9, a letter
// or θ first, θ also spelled theta); the bytes a header holds for it in out (TI-82: unpadded).
// %HH (two hex digits) is the byte itself, whatever it is, for the names that files hold but
// no calculator's keys make; a TI-82 name that would not read back from its header (a zero
// byte) is refused.
bool programname(const calcmodel &m, std::string_view name, std::vector<uint8_t> &out);
