// Calculator data: the type names of variable headers, what a record holds as a header line,
// a bitmap and a picture. (Safe reads of the records of a transfer buffer: records.h.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/records.h"
#include "data/sink.h"

// Type names by type-name index: 0-31 the TI-85 type bytes, 32-47 the TI-82 type bytes
// (type byte + 32), 49 every record that is not a variable header.
extern const char *const types[50];

// The one-line description of a packet record (the receive trace, the V command): model, type
// byte and name, length, and the variable's name. The line is before, the name's bytes (from
// the calculator: shown as glyphs, never as controls) and after.
struct hdrline {
  uint8_t type = 0;   // the record's type byte
  std::string before; // "\r\n TI-85 header: type 12 (String), len 5, name "
  std::string name;   // at most 9 bytes (8 on the TI-82), or "--" for a record that is no header
  std::string after;  // ".\r\n"
};
hdrline describe(const recbuf &b, size_t off);

// A record's data as a bitmap, by the rules disp_scr draws with: 8 pixels a byte, the
// leftmost in bit 7, perrow bytes a row (12 for a TI-82 record, else 16) from offset start of
// the buffer, rows rows. Bytes beyond it read as 0.
struct bitmap {
  size_t start;
  unsigned perrow, rows;
};
bitmap bitmapof(const recbuf &b, size_t off);

// A calculator's screen as it sends it, 8 pixels a byte: 128x64 pixels (1,024 bytes) from a
// TI-85, 96x64 (768 bytes) from a TI-82; 0 for a machine id of no known model.
enum { SCREENROWS = 64 };
unsigned screenbytes(uint8_t id);
// The record at off (below hl) is a whole screen: a data packet of exactly its model's screen
// size. Otherwise false, and why says what came instead, in a few words.
bool isscreen(const recbuf &b, size_t off, std::string &why);

// The screen at off as a picture (png.cpp): each pixel a scale x scale square, black on the
// LCD's light background, written to out as a PNG. true on success; false with the message
// to show in said (" Can't write the picture. \r\n").
enum : uint32_t { LCD_BACKGROUND = 0xC6D3B5, LCD_INK = 0x000000 }; // 0xRRGGBB
bool savepng(bytesink &out, const recbuf &b, size_t off, int scale, std::string &said);
// Any bitmap (rows from the top, perrow bytes a row, the leftmost pixel in bit 7, a 1 bit
// dark) as such a picture, written to out; false with the message in said.
bool writepng(bytesink &out, const uint8_t *bits, unsigned perrow, unsigned rows, int scale, std::string &said);
bool pngname(const char *name); // the name ends in ".png" (in any case)
