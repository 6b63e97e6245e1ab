// Screens as PNG pictures: the bitmap of a record drawn at a whole-number scale, black on
// the light background of the calculators' LCD, through libpng into a bytesink.
#include <png.h>

#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "data/data.h"

bool pngname(const char *name) {
  size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".png") == 0;
}

namespace {

void writeout(png_structp png, png_bytep data, size_t n) {
  bytesink *out = static_cast<bytesink *>(png_get_io_ptr(png));
  if (out->write(data, n) != n) png_error(png, "write failed");
}
void flushout(png_structp) {}

// libpng reports through these; the save prints its own one line instead.
void quieterror(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietwarning(png_structp, png_const_charp) {}

png_color rgb(uint32_t c) {
  return {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)};
}

// The picture through libpng, which reports a failure by a jump back here: nothing that
// needs unwinding lives in this function.
bool encode(png_structp png, png_infop info, bytesink &out, const uint8_t *bits, unsigned perrow, unsigned rows,
            int scale, png_byte *row, size_t rowbytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  const unsigned width = perrow * 8 * scale, height = rows * scale;
  png_set_write_fn(png, &out, writeout, flushout);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {rgb(LCD_BACKGROUND), rgb(LCD_INK)};
  png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  for (unsigned y = 0; y < rows; y++) {
    memset(row, 0, rowbytes);
    const uint8_t *src = bits + size_t{y} * perrow;
    for (unsigned x = 0; x < perrow * 8; x++) {
      if (!(src[x / 8] & (0x80 >> (x % 8)))) continue;
      for (int k = 0; k < scale; k++) {
        unsigned px = x * scale + k;
        row[px / 8] = static_cast<png_byte>(row[px / 8] | 0x80 >> (px % 8));
      }
    }
    for (int k = 0; k < scale; k++) png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

} // namespace

bool writepng(bytesink &out, const uint8_t *bits, unsigned perrow, unsigned rows, int scale, std::string &said) {
  said.clear();
  if (scale < 1) scale = 1;
  std::vector<png_byte> row((perrow * 8 * scale + 7) / 8); // a bit a pixel: palette index 1 is the ink
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quieterror, quietwarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    said = " Can't make the picture: out of memory. \r\n";
    return false;
  }
  bool ok = encode(png, info, out, bits, perrow, rows, scale, row.data(), row.size());
  png_destroy_write_struct(&png, &info);
  if (!ok) said = " Can't write the picture. \r\n";
  return ok;
}

bool savepng(bytesink &out, const recbuf &b, size_t off, int scale, std::string &said) {
  said.clear();
  bitmap m = bitmapof(b, off);
  if (m.rows == 0) {
    said = " No screen to save as a picture. \r\n";
    return false;
  }
  // No calculator's screen is taller: a longer record is no picture, and would make a huge one.
  if (m.rows > SCREENROWS) {
    said = " " + std::to_string(m.rows) + " rows are no screen (a screen has " + std::to_string(int{SCREENROWS}) +
           "): no picture made. \r\n";
    return false;
  }
  std::vector<uint8_t> bits(size_t{m.perrow} * m.rows);
  for (size_t i = 0; i < bits.size(); i++) bits[i] = b.byte(m.start + i);
  return writepng(out, bits.data(), m.perrow, m.rows, scale, said);
}
