// The token tables and the TI-85 font as data, one row a fact, for the tokenizer and the
// listings in tokens.cpp: each row a token's bytes, its Unicode and ASCII spellings and the
// spaces that belong around it.
#pragma once
#include <cstddef>
#include <cstdint>

// The spaces a listing writes around a token's word.
enum class tokspace : uint8_t { NONE, AFTER, BOTH };

// A token of one or two bytes (two: the prefix byte in the high half of code).
struct tokrow {
  uint16_t code;
  uint8_t length; // 1 or 2 bytes
  const char *unicode;
  const char *ascii;
  tokspace space;
};

// One glyph of the TI-85 font: its byte and its character in Unicode.
struct glyphrow {
  uint8_t byte;
  const char *unicode;
};

// A name the TI-85 stores with a counted name token (32, 3B, 3C) rather than by its length
// (33-3A): the built-in variables, the equation names that are not y1-y99 and the like, and
// Ans and the statistics results.
struct namerow {
  uint8_t token;
  const char *unicode;
  const char *ascii;
};

extern const tokrow tokens82[];
extern const size_t ntokens82;
extern const tokrow tokens85[]; // one-byte tokens and the system variables 3D xx
extern const size_t ntokens85;
extern const namerow names85[];
extern const size_t nnames85;
extern const glyphrow font85[]; // the bytes outside 20-7E that have a glyph
extern const size_t nfont85;
