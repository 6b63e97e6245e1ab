// Screens saved as PNG pictures, decoded again with libpng and compared pixel by pixel with
// the screen's bits: one calculator pixel a scale x scale square, black where a bit is set,
// the LCD's background where it is clear.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "data/data.h"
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
  void SetUp() override { resetglobals(); }
};

TEST_F(Png, EveryPixelOfEachModelsScreen) {
  struct row { uint8_t id; size_t bytes; unsigned perrow; unsigned scale; };
  for (const row &r : {row{M_TI85, 1024, 16, 4}, row{M_TI82, 768, 12, 4}, row{M_TI85, 1024, 16, 1},
                       row{M_TI82, 768, 12, 3}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.id) << std::dec << " scale " << r.scale);
    hl = 0;
    recs::ack(r.id);
    bytes bits = screenbits(r.bytes);
    uint16_t at = recs::data(r.id, bits);
    ASSERT_TRUE(openfile("s.png"));
    ASSERT_EQ(savepng(h + at, static_cast<int>(r.scale)), 1);
    ASSERT_TRUE(closefile());
    samepixels(decode("s.png"), bits, r.perrow, 64, r.scale);
  }
}

TEST_F(Png, ARecordWithASizeWordIsDrawnFromAfterIt) {
  // 0x3F2 bytes: a size word and 63 rows of 16 bytes, as disp_scr draws it.
  bytes d = screenbits(0x3F2);
  uint16_t at = recs::data(M_TI85, d);
  ASSERT_TRUE(openfile("p.png"));
  ASSERT_EQ(savepng(h + at, 2), 1);
  ASSERT_TRUE(closefile());
  samepixels(decode("p.png"), bytes(d.begin() + 2, d.end()), 16, 63, 2);
}

TEST_F(Png, NothingToDrawIsRefusedAndWritesNothing) {
  uint16_t at = recs::ack(M_TI85);
  ASSERT_TRUE(openfile("n.png"));
  EXPECT_EQ(savepng(h + at, 4), 0);
  dropfile();
  EXPECT_TRUE(dir.names().empty());
  EXPECT_NE(rowof(" No screen to save as a picture."), 0);
}

// No calculator's screen is taller than 64 rows: a longer record makes no picture, whatever
// the scale (a 0x8000-byte one at scale 64 would be a gigapixel).
TEST_F(Png, ARecordTallerThanAScreenIsRefusedAndWritesNothing) {
  struct row { uint8_t id; size_t n; unsigned rows; };
  for (const row &r : {row{M_TI85, 0x8000, 2048}, row{M_TI85, 1040, 65}, row{M_TI82, 1024, 85}}) {
    SCOPED_TRACE(r.n);
    conreset();
    hl = 0;
    uint16_t at = recs::data(r.id, screenbits(r.n));
    ASSERT_TRUE(openfile("big.png"));
    EXPECT_EQ(savepng(h + at, 64), 0);
    dropfile();
    EXPECT_TRUE(dir.names().empty());
    EXPECT_TRUE(shows(" " + std::to_string(r.rows) + " rows are no screen (a screen has 64): no picture made. "))
        << screentext();
  }
}

TEST_F(Png, AFailedWriteIsReportedAndLeavesNoFile) {
  hl = 0;
  uint16_t at = recs::data(M_TI85, screenbits(1024));
  ASSERT_TRUE(openfile("f.png"));
  {
    fakefiles full;
    full.onwrite = [](const void *, size_t, FILE *) -> size_t { return errno = ENOSPC, 0; };
    EXPECT_EQ(savepng(h + at, 4), 0);
  }
  EXPECT_FALSE(closefile());
  EXPECT_NE(rowof(" Can't write the picture."), 0);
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
