// Calculator data: the type names of variable headers. (Safe reads of the records in the
// transfer buffer, hbyte and reclen, are in tidef.h.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tidef.h"

// Type names by type-name index: 0-31 the TI-85 type bytes, 32-47 the TI-82 type bytes
// (type byte + 32), 49 every record that is not a variable header.
extern const char *const types[50];

// A record's data as a bitmap, by the rules disp_scr draws with: 8 pixels a byte, the
// leftmost in bit 7, perrow bytes a row (12 for a TI-82 record, else 16) from offset start of
// h, rows rows. Bytes beyond h read as 0 (hbyte).
struct bitmap {
  size_t start;
  unsigned perrow, rows;
};
bitmap bitmapof(size_t off);

// A calculator's screen as it sends it, 8 pixels a byte: 128x64 pixels (1,024 bytes) from a
// TI-85, 96x64 (768 bytes) from a TI-82; 0 for a machine id of no known model.
enum { SCREENROWS = 64 };
unsigned screenbytes(uint8_t id);
// The record at off (below hl) is a whole screen: a data packet of exactly its model's screen
// size. Otherwise false, and why says what came instead, in a few words.
bool isscreen(size_t off, std::string &why);

// The screen as a picture (png.cpp): each pixel a scale x scale square, black on the LCD's
// light background, written to `file` as a PNG. 1 on success; 0 with a message printed.
enum : uint32_t { LCD_BACKGROUND = 0xC6D3B5, LCD_INK = 0x000000 }; // 0xRRGGBB
int savepng(uint8_t *rec, int scale);
// Any bitmap (rows from the top, perrow bytes a row, the leftmost pixel in bit 7, a 1 bit
// dark) as such a picture, written to `file`; false with a message printed.
bool writepng(const uint8_t *bits, unsigned perrow, unsigned rows, int scale);
bool pngname(const char *name); // the name ends in ".png" (in any case)
