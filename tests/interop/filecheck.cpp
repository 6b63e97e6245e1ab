// A reader of the files the program writes, for the shell tests, built on the independent
// readers: libtifiles for group and backup files, libpng for pictures.
//
//   filecheck group FILE        "MODEL N NAME..." (the names as libtifiles gives them)
//   filecheck backup FILE       "MODEL backup"
//   filecheck png FILE DUMP N   "same WxH" when every pixel of the picture FILE is the screen in
//                               the screen dump DUMP at the scale N (black on the LCD colour)
// Anything else, or a file the reader refuses: a message on standard error, exit status 1.
#define restrict __restrict
#include <tifiles.h>
#undef restrict
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/data.h"

static int fail(const std::string &m) {
  fprintf(stderr, "filecheck: %s\n", m.c_str());
  return 1;
}

static const char *modelname(CalcModel m) { return m == CALC_TI85 ? "TI85" : m == CALC_TI82 ? "TI82" : "other"; }

static int group(const char *path) {
  CalcModel m = tifiles_file_get_model(path);
  if (!tifiles_file_is_regular(path)) return fail(std::string(path) + " is not a group file");
  FileContent *c = tifiles_content_create_regular(m);
  if (!c || tifiles_file_read_regular(path, c) != 0) return fail(std::string("cannot read ") + path);
  if (c->checksum != c->stored_checksum) return fail(std::string("bad checksum in ") + path);
  printf("%s %u", modelname(m), c->num_entries);
  for (unsigned i = 0; i < c->num_entries; i++) printf(" %s", c->entries[i]->name);
  printf("\n");
  tifiles_content_delete_regular(c);
  return 0;
}

static int backup(const char *path) {
  CalcModel m = tifiles_file_get_model(path);
  if (!tifiles_file_is_backup(path)) return fail(std::string(path) + " is not a backup file");
  BackupContent *c = tifiles_content_create_backup(m);
  if (!c || tifiles_file_read_backup(path, c) != 0) return fail(std::string("cannot read ") + path);
  if (c->checksum != c->stored_checksum) return fail(std::string("bad checksum in ") + path);
  printf("%s backup\n", modelname(m));
  tifiles_content_delete_backup(c);
  return 0;
}

static int png(const char *path, const char *dump, int scale) {
  std::ifstream f(dump, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 57) return fail(std::string(dump) + " is no screen dump");
  unsigned perrow = d[5] == '2' ? 12 : 16;
  std::vector<uint8_t> bits(d.begin() + 57, d.end());
  unsigned rows = static_cast<unsigned>(bits.size() / perrow);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return fail(img.message);
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return fail(img.message);
  if (img.width != perrow * 8 * scale || img.height != rows * scale)
    return fail("picture is " + std::to_string(img.width) + "x" + std::to_string(img.height));
  for (unsigned y = 0; y < img.height; y++)
    for (unsigned x = 0; x < img.width; x++) {
      unsigned cx = x / scale, cy = y / scale;
      bool set = bits[cy * perrow + cx / 8] & (0x80 >> (cx % 8));
      uint32_t want = set ? LCD_INK : LCD_BACKGROUND;
      const uint8_t *p = &rgb[(size_t{y} * img.width + x) * 3];
      uint32_t got = uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
      if (got != want) return fail("pixel " + std::to_string(x) + "," + std::to_string(y) + " differs");
    }
  printf("same %ux%u\n", img.width, img.height);
  png_image_free(&img);
  return 0;
}

int main(int argc, char **argv) {
  tifiles_library_init();
  int st;
  if (argc == 3 && !strcmp(argv[1], "group")) st = group(argv[2]);
  else if (argc == 3 && !strcmp(argv[1], "backup")) st = backup(argv[2]);
  else if (argc == 5 && !strcmp(argv[1], "png")) st = png(argv[2], argv[3], atoi(argv[4]));
  else st = fail("usage: filecheck group|backup FILE, or filecheck png FILE DUMP SCALE");
  tifiles_library_exit();
  return st;
}
