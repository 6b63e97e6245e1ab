// Screens saved as PNG pictures, decoded again with libpng and compared pixel by pixel with
// the screen's bits: one calculator pixel a scale x scale square, black where a bit is set,
// the LCD's background where it is clear.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "data/data.h"
#include "link/link.h"
#include "records.h"
#include "testutil.h"
#include "tools/tools.h"

namespace {

using recs::bytes;

struct picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb; // three bytes a pixel
  std::string error;
};

picture decode(const std::string &path) {
  picture p;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    p.error = img.message;
    return p;
  }
  img.format = PNG_FORMAT_RGB;
  p.width = img.width, p.height = img.height;
  p.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) p.error = img.message;
  png_image_free(&img);
  return p;
}

// Every pixel of the picture against the bits: perrow bytes a row, the leftmost pixel in bit 7.
void samepixels(const picture &p, const bytes &bits, unsigned perrow, unsigned rows, unsigned scale) {
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.width, perrow * 8 * scale);
  ASSERT_EQ(p.height, rows * scale);
  const uint8_t ink[3] = {0, 0, 0};
  const uint8_t lcd[3] = {LCD_BACKGROUND >> 16 & 0xFF, LCD_BACKGROUND >> 8 & 0xFF, LCD_BACKGROUND & 0xFF};
  long wrong = 0;
  for (unsigned y = 0; y < p.height; y++)
    for (unsigned x = 0; x < p.width; x++) {
      unsigned cx = x / scale, cy = y / scale;
      bool set = bits[cy * perrow + cx / 8] & (0x80 >> (cx % 8));
      const uint8_t *want = set ? ink : lcd;
      const uint8_t *got = &p.rgb[(size_t{y} * p.width + x) * 3];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
        if (wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " (calculator " << cx << "," << cy << ")";
      }
    }
  EXPECT_EQ(wrong, 0);
}

// A screen of irregular bits, with both corners set so that an edge that is off shows.
bytes screenbits(size_t n) {
  bytes b(n);
  uint32_t v = 12345;
  for (auto &c : b) v = v * 1103515245 + 12345, c = static_cast<uint8_t>(v >> 16);
  b.front() |= 0x80;
  b.back() |= 0x01;
  return b;
}

struct Png : ::testing::Test {
  recs::scratchdir dir;
  headless hd;
  tilink L;         // the buffer the screens are received into
  std::string said; // what savepng has to tell
};

TEST_F(Png, EveryPixelOfEachModelsScreen) {
  struct row { uint8_t id; size_t bytes; unsigned perrow; unsigned scale; };
  for (const row &r : {row{M_TI85, 1024, 16, 4}, row{M_TI82, 768, 12, 4}, row{M_TI85, 1024, 16, 1},
                       row{M_TI82, 768, 12, 3}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.id) << std::dec << " scale " << r.scale);
    L.hl = 0;
    recs::ack(L, r.id);
    bytes bits = screenbits(r.bytes);
    uint16_t at = recs::data(L, r.id, bits);
    auto t = openfile("s.png");
    ASSERT_TRUE(t);
    ASSERT_TRUE(savepng(*t, L.records(), at, static_cast<int>(r.scale), said)) << said;
    ASSERT_TRUE(t->close());
    samepixels(decode("s.png"), bits, r.perrow, 64, r.scale);
  }
}

TEST_F(Png, ARecordWithASizeWordIsDrawnFromAfterIt) {
  // 0x3F2 bytes: a size word and 63 rows of 16 bytes, as disp_scr draws it.
  bytes d = screenbits(0x3F2);
  uint16_t at = recs::data(L, M_TI85, d);
  auto t = openfile("p.png");
  ASSERT_TRUE(t);
  ASSERT_TRUE(savepng(*t, L.records(), at, 2, said)) << said;
  ASSERT_TRUE(t->close());
  samepixels(decode("p.png"), bytes(d.begin() + 2, d.end()), 16, 63, 2);
}

TEST_F(Png, NothingToDrawIsRefusedAndWritesNothing) {
  uint16_t at = recs::ack(L, M_TI85);
  auto t = openfile("n.png");
  ASSERT_TRUE(t);
  EXPECT_FALSE(savepng(*t, L.records(), at, 4, said));
  t->drop();
  EXPECT_TRUE(dir.names().empty());
  EXPECT_EQ(said, " No screen to save as a picture. \r\n");
}

// No calculator's screen is taller than 64 rows: a longer record makes no picture, whatever
// the scale (a 0x8000-byte one at scale 64 would be a gigapixel).
TEST_F(Png, ARecordTallerThanAScreenIsRefusedAndWritesNothing) {
  struct row { uint8_t id; size_t n; unsigned rows; };
  for (const row &r : {row{M_TI85, 0x8000, 2048}, row{M_TI85, 1040, 65}, row{M_TI82, 1024, 85}}) {
    SCOPED_TRACE(r.n);
    L.hl = 0;
    uint16_t at = recs::data(L, r.id, screenbits(r.n));
    auto t = openfile("big.png");
    ASSERT_TRUE(t);
    EXPECT_FALSE(savepng(*t, L.records(), at, 64, said));
    t->drop();
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(said, " " + std::to_string(r.rows) + " rows are no screen (a screen has 64): no picture made. \r\n");
  }
}

TEST_F(Png, AFailedWriteIsReportedAndLeavesNoFile) {
  L.hl = 0;
  uint16_t at = recs::data(L, M_TI85, screenbits(1024));
  auto t = openfile("f.png");
  ASSERT_TRUE(t);
  {
    fakefiles full;
    full.onwrite = [](const void *, size_t, FILE *) -> size_t { return errno = ENOSPC, 0; };
    EXPECT_FALSE(savepng(*t, L.records(), at, 4, said));
  }
  EXPECT_FALSE(t->close());
  EXPECT_EQ(said, " Can't write the picture. \r\n");
  EXPECT_TRUE(dir.names().empty());
}

TEST(PngName, EndsInPngInAnyCase) {
  for (const char *n : {"a.png", "A.PNG", "x.Png", ".png"}) EXPECT_TRUE(pngname(n)) << n;
  for (const char *n : {"a.pngx", "png", "a.dmp", "a_png", ""}) EXPECT_FALSE(pngname(n)) << n;
}

// The S command: a name ending in .png saves the picture of the screen it drew.
TEST(SCommand, ANameEndingInPngSavesAPicture) {
  struct row { const char *arg, *model; unsigned perrow; const char *scale; unsigned n; };
  for (const row &r : {row{"--sim", "5", 16, nullptr, 4}, row{"--sim=82", "2", 12, "--png-scale=2", 2}}) {
    SCOPED_TRACE(r.arg);
    recs::scratchdir dir;
    std::vector<const char *> args{r.arg};
    if (r.scale) args.push_back(r.scale);
    session s(std::string(r.model) + "s  Screen.PNG\r", args);
    vcalc *c = s.calc();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(rowof("Done!"), 0);
    samepixels(decode("Screen.PNG"), c->screen, r.perrow, 64, r.n);
  }
}

} // namespace
