// What files hold, through the real program: files written by libtifiles are shown by
// --show and exported by --export; their listings are built back by --build into programs
// that libtifiles reads byte for byte as they were, and that --send sends; pictures are
// decoded by libpng; bad input gets one clear line, nothing written and bounded memory.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>

// The library's headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/groupfile.h"
#include "marqilproc.h"
#include "records.h"
#include "interop/tigroup.h"

namespace {

using recs::bytes;

using var = tivar;

struct ran {
  int status;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The program with args, standard input from the file in (or /dev/null), to the end.
ran run(const std::vector<std::string> &args, const std::string &in = "") {
  int out = open("out.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open("err.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int inf = in.empty() ? -1 : open(in.c_str(), O_RDONLY);
  marqilproc p(args, out, err, inf);
  int st = p.wait();
  close(out), close(err);
  if (inf >= 0) close(inf);
  return {st, slurp("out.log"), slurp("err.log")};
}

// A program's data: its length word, then its bytes.
bytes program(const bytes &tokens) {
  bytes d = {static_cast<uint8_t>(tokens.size()), static_cast<uint8_t>(tokens.size() >> 8)};
  d.insert(d.end(), tokens.begin(), tokens.end());
  return d;
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}
bool hasline(const std::string &text, const std::string &line) {
  auto v = lines(text);
  return std::find(v.begin(), v.end(), line) != v.end();
}

struct Content : ::testing::Test {
  static void SetUpTestSuite() { tifiles_library_init(); }
  static void TearDownTestSuite() { tifiles_library_exit(); }
  recs::scratchdir dir;
};

// ---- the programs of the round trip ----------------------------------------------------

struct known {
  const char *name;
  bytes tokens;
  std::vector<std::string> listing; // the lines of the program's published listing
};

// TI-82 programs whose bytes and listing are given by real calculator files.
const std::vector<known> known82 = {
    {"DES",
     {0x73, 0x30, 0x3F, 0xD6, 0x31, 0x3F, 0x10, 0xAB, 0x82, 0x31, 0x30, 0x30, 0x83, 0x31, 0x37, 0x11,
      0x70, 0x31, 0x04, 0x58, 0x3F, 0xCE, 0x58, 0x6D, 0x36, 0x3F, 0xCF, 0x3F, 0x58, 0x04, 0x59, 0x3F,
      0xD7, 0x32, 0x3F, 0xD0, 0x3F, 0xD7, 0x31, 0x3F, 0xD6, 0x32, 0x3F, 0xDE, 0x59, 0x3F},
     {"Fix 0", "Lbl 1", "(rand*100/17)+1→X", "If X≤6", "Then", "X→Y", "Goto 2", "Else", "Goto 1", "Lbl 2",
      "Disp Y"}},
    {"TVA",
     {0xE1, 0x3F, 0xDC, 0x2A, 0x50, 0x52, 0x49, 0x58, 0x29, 0x48, 0x54, 0x6A, 0xAF, 0x29, 0x2A, 0x2B, 0x58, 0x3F},
     {"ClrHome", "Input \"PRIX HT=? \",X"}},
    {"R1", {0xC2, 0x5B, 0x83, 0x10, 0x31, 0x71, 0xBC, 0x32, 0xC4, 0x5B, 0x11}, {"sin θ/(1-√2cos θ)"}},
    {"X1T", {0x54, 0x82, 0xBF, 0x10, 0x31, 0x83, 0x54, 0x11}, {"T*e^(1/T)"}},
};

// TI-85 programs from real calculator files: tokens, inline names, numbers, text, labels.
const std::vector<known> known85 = {
    {"RND",
     {0x44, 0x30, 0x00, 0x0B, 0x33, 0x41, 0x6F, 0x44, 0x30, 0x00, 0x0B, 0x33, 0x42, 0x6F, 0x44, 0x31, 0x30,
      0x30, 0x00, 0x0B, 0x3D, 0x05, 0x6F, 0xA1, 0x44, 0x33, 0x35, 0x00, 0x0B, 0x3D, 0x06, 0x6F},
     {"0→A", "0→B", "100→xMax", "⁻35→yMin"}},
    {"WYCKOV",
     {0xE0, 0x4D, 0x00, 0x6F, 0xE1, 0x00, 0x00, 0x4D, 0x00, 0x6F, 0x4C, 0x10, 0x44, 0x31, 0x00, 0x2F, 0x2D,
      0x78, 0x79, 0x7A, 0x00, 0x2F, 0x35, 0x78, 0x79, 0x7A, 0x11, 0x6F, 0xE7, 0x32, 0x01, 0x78, 0x6F, 0xE8,
      0x33, 0x58, 0x6F, 0xEE, 0x10, 0x33, 0x58, 0x2F, 0x33, 0x58, 0x11},
     {"Lbl M", "Goto M", "Menu(1,\"xyz\",xyz)", "Prompt x", "InpSt X", "St►Eq(X,X)"}},
    {"ANS", {0x3C, 0x03, 0x41, 0x6E, 0x73, 0x61, 0x44, 0x31, 0x30, 0x30, 0x00}, {"Ans-100"}},
    {"Y1",
     {0xAA, 0x10, 0x32, 0x01, 0x78, 0x70, 0x42, 0x11, 0x71, 0x10, 0x32, 0x01, 0x78, 0x70, 0x42, 0x11},
     {"sin (x*π)/(x*π)"}},
};

// Lines compared with spaces taken out: the published listings and this program may space
// words differently (the TI-85 stores no spaces outside text).
std::string unspaced(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Programs of every byte: each byte on its own line and in pairs after every prefix, and
// seeded random bytes; the escapes make any bytes read back exactly.
std::vector<bytes> everybyte(const calcmodel &m) {
  std::vector<bytes> out;
  uint8_t eol = &m == &TI82 ? 0x3F : 0x6F;
  bytes all;
  for (int b = 1; b < 256; b++) all.push_back(static_cast<uint8_t>(b)), all.push_back(eol);
  out.push_back(all);
  const std::vector<uint8_t> prefixes = &m == &TI82 ? std::vector<uint8_t>{0x5C, 0x5D, 0x5E, 0x60, 0x61, 0x62, 0x63, 0x7E}
                                                    : std::vector<uint8_t>{0x3D};
  for (uint8_t p : prefixes) {
    bytes pairs;
    for (int b = 0; b < 256; b++) pairs.push_back(p), pairs.push_back(static_cast<uint8_t>(b)), pairs.push_back(eol);
    out.push_back(pairs);
  }
  std::mt19937 rng(19);
  for (int k = 0; k < 4; k++) {
    bytes r(600);
    for (uint8_t &b : r) b = static_cast<uint8_t>(rng());
    if (&m == &TI85 && r[0] == 0) r[0] = 1; // a leading 00 is a program kept as text: another row
    out.push_back(r);
  }
  return out;
}

struct trip {
  const calcmodel *m;
  CalcModel tifmodel;
  const std::vector<known> *progs;
};

// --export then --build gives the very programs back, as libtifiles reads them; --send sends them.
TEST_F(Content, ExportThenBuildGivesEveryProgramBackByteForByte) {
  for (trip t : {trip{&TI82, CALC_TI82, &known82}, trip{&TI85, CALC_TI85, &known85}}) {
    SCOPED_TRACE(t.m->title);
    const calcmodel &m = *t.m;
    std::vector<var> vars;
    for (const known &k : *t.progs) vars.push_back({k.name, m.progtype, program(k.tokens)});
    int n = 0;
    for (const bytes &b : everybyte(m)) vars.push_back({"P" + std::to_string(n++), m.progtype, program(b)});
    if (&m == &TI85) // kept as plain text: 00, then text with D6 between lines
      vars.push_back({"NOTE", m.progtype, program({0x00, 0x55, 0x28, 0x54, 0x29, 0x1C, 0x31, 0x2F, 0x32, 0xD6, 0x31, 0x2F,
                                                   0x10, 0xC4, 0x20, 0x41})});
    std::string in = std::string("progs.8") + m.digit + "g", out = std::string("built.8") + m.digit + "g";
    writegroup(in, t.tifmodel, vars);
    std::filesystem::create_directory("out");

    ran e = run({"--export=out", in});
    ASSERT_EQ(e.status, 0) << e.err;
    std::vector<std::string> sources;
    for (const var &v : vars) {
      std::string txt = "out/" + v.name + ".txt";
      ASSERT_TRUE(std::filesystem::exists(txt)) << txt << "\n" << e.err;
      EXPECT_NE(e.err.find(txt), std::string::npos) << "each file written is reported\n" << e.err;
      sources.push_back(txt);
    }
    for (const known &k : *t.progs) {
      auto got = lines(slurp(std::string("out/") + k.name + ".txt"));
      ASSERT_GE(got.size(), k.listing.size()) << k.name;
      for (size_t i = 0; i < k.listing.size(); i++) EXPECT_EQ(unspaced(got[i]), unspaced(k.listing[i])) << k.name;
    }

    std::vector<std::string> args = {"--build=" + out};
    args.insert(args.end(), sources.begin(), sources.end());
    ran b = run(args);
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<var> back = readgroup(out, t.tifmodel);
    ASSERT_EQ(back.size(), vars.size());
    for (size_t i = 0; i < vars.size(); i++) {
      EXPECT_EQ(back[i].name, vars[i].name);
      EXPECT_EQ(back[i].type, m.progtype);
      EXPECT_EQ(back[i].data, vars[i].data) << vars[i].name;
    }

    // What --build writes is an ordinary group file: the virtual calculator takes it.
    ran s = run({std::string("--sim=") + std::to_string(m.number), "--send=" + out});
    EXPECT_EQ(s.status, 0) << s.err;
    std::filesystem::remove_all("out");
  }
}

// A Goto's cache bytes, filled in by a calculator that ran the program, are built as 00 00.
TEST_F(Content, AGotoCacheIsBuiltAsZeros) {
  writegroup("g.85g", CALC_TI85, {{"G", TI85.progtype, program({0xE1, 0x00, 0x0D, 0x4D, 0x00})}});
  ASSERT_EQ(run({"--export=.", "g.85g"}).status, 0);
  ASSERT_EQ(run({"--build=b.85g", "G.txt"}).status, 0);
  auto back = readgroup("b.85g", CALC_TI85);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].data, program({0xE1, 0x00, 0x00, 0x4D, 0x00}));
}

// --build says when it replaced an existing OUT, which then holds the new programs alone; a
// build that fails leaves the old OUT as it was.
TEST_F(Content, BuildSaysWhetherItReplacedOut) {
  std::ofstream("HELLO.txt") << "Disp \"HI\"\n";
  std::ofstream("BYE.txt") << "Disp \"BYE\"\n";
  std::ofstream("OLD.txt") << "Disp 1\n";
  std::ofstream("BAD.txt") << "Disp A\n\x01\n";
  ASSERT_EQ(run({"--build=old.85g", "OLD.txt"}).status, 0);
  const std::string old = slurp("old.85g");
  auto names = [](const std::string &path) {
    std::vector<std::string> n;
    for (const var &v : readgroup(path, CALC_TI85)) n.push_back(v.name);
    return n;
  };
  struct buildcase {
    const char *what;
    bool existing;                 // o.85g holds the old build first
    const char *out;               // OUT: o.85g, or l.85g, a link to o.85g
    std::vector<std::string> sources;
    int status;
    std::string last;              // the last line on standard error
    std::vector<std::string> holds; // the programs o.85g holds afterwards
  };
  const buildcase cases[] = {
      {"a new OUT", false, "o.85g", {"HELLO.txt", "BYE.txt"}, 0, "marqil: Built o.85g: 2 programs.", {"HELLO", "BYE"}},
      {"an existing OUT", true, "o.85g", {"HELLO.txt"}, 0, "marqil: Replaced o.85g: 1 program.", {"HELLO"}},
      {"an existing OUT through a link", true, "l.85g", {"HELLO.txt", "BYE.txt"}, 0,
       "marqil: Replaced l.85g: 2 programs.", {"HELLO", "BYE"}},
      {"a link that leads nowhere yet", false, "l.85g", {"BYE.txt"}, 0, "marqil: Replaced l.85g: 1 program.", {}},
      {"a bad listing: the old OUT stays", true, "o.85g", {"HELLO.txt", "BAD.txt"}, 1, "marqil: Nothing written.",
       {"OLD"}},
  };
  for (const buildcase &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("o.85g");
    std::filesystem::remove("l.85g");
    if (c.existing) std::filesystem::copy_file("old.85g", "o.85g");
    if (std::string(c.out) == "l.85g" && c.existing) std::filesystem::create_symlink("o.85g", "l.85g");
    if (std::string(c.out) == "l.85g" && !c.existing) std::filesystem::create_symlink("gone/x.85g", "l.85g");
    std::vector<std::string> args = {std::string("--build=") + c.out};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    ran r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> said = lines(r.err);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), c.last) << r.err;
    if (c.holds.empty()) { // the link that led nowhere is the new file now
      EXPECT_FALSE(std::filesystem::is_symlink("l.85g"));
      EXPECT_EQ(names("l.85g"), std::vector<std::string>{"BYE"});
      continue;
    }
    EXPECT_EQ(names("o.85g"), c.holds);
    if (c.status) {
      EXPECT_EQ(slurp("o.85g"), old) << "byte for byte";
    }
    if (std::string(c.out) == "l.85g") {
      EXPECT_TRUE(std::filesystem::is_symlink("l.85g"));
    }
  }
  // A named pipe is written, never replaced.
  ASSERT_EQ(run({"--build=h.85g", "HELLO.txt"}).status, 0);
  ASSERT_EQ(mkfifo("p.85g", 0600), 0);
  int reader = open("p.85g", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ran r = run({"--build=p.85g", "HELLO.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.err).back(), "marqil: Built p.85g: 1 program.");
  std::string got(4096, '\0');
  ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(got, slurp("h.85g"));
  EXPECT_TRUE(std::filesystem::is_fifo("p.85g"));
}

// ---- --show ------------------------------------------------------------------------------

// Values from libtifiles' files, both models, both spellings.
TEST_F(Content, ShowPrintsTheValuesOfFilesLibtifilesWrote) {
  const bytes real85 = {0x00, 0x00, 0xFC, 0x10, 0, 0, 0, 0, 0, 0};       // 1
  const bytes neg85 = {0x80, 0x00, 0xFC, 0x25, 0, 0, 0, 0, 0, 0};        // -2.5
  const bytes tiny85 = {0x00, 0x9D, 0xFB, 0x10, 0, 0, 0, 0, 0, 0};       // 1E-99
  bytes list85 = {3, 0};
  for (const bytes *b : {&real85, &neg85, &tiny85}) list85.insert(list85.end(), b->begin(), b->end());
  const bytes str85 = {5, 0, 'H', 'e', 'l', 'l', 'o'};
  writegroup("v.85g", CALC_TI85,
             {{"A", 0x00, real85}, {"B", 0x00, neg85}, {"L", 0x04, list85}, {"S", 0x0C, str85},
              {"Y", 0x12, program(known85[3].tokens)}});
  const bytes neg82 = {0x80, 0x80, 0x20, 0, 0, 0, 0, 0, 0}; // -2
  const bytes pi82 = {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98};
  bytes list82 = {2, 0};
  list82.insert(list82.end(), neg82.begin(), neg82.end());
  list82.insert(list82.end(), pi82.begin(), pi82.end());
  writegroup("v.82g", CALC_TI82, {{"A", 0x00, neg82}, {std::string("\x5D\x00", 2), 0x01, list82}});

  struct row {
    const char *file;
    bool ascii;
    std::vector<std::string> want;
  } rows[] = {
      {"v.85g", false, {"  1", "  ⁻2.5", "  {1,⁻2.5,1ᴇ⁻99}", "  Hello", "  sin (x*π)/(x*π)"}},
      {"v.85g", true, {"  1", "  -2.5", "  {1,-2.5,1E-99}", "  Hello"}},
      {"v.82g", false, {"  ⁻2", "  {⁻2,3.1415926535898}"}},
      {"v.82g", true, {"  -2", "  {-2,3.1415926535898}"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.file) + (r.ascii ? " --ascii" : ""));
    std::vector<std::string> args = {"--show", r.file};
    if (r.ascii) args.push_back("--ascii");
    ran s = run(args);
    EXPECT_EQ(s.status, 0) << s.err;
    for (const std::string &w : r.want) EXPECT_TRUE(hasline(s.out, w)) << "no line '" << w << "' in\n" << s.out;
  }
  ran s = run({"--show", "v.82g"});
  EXPECT_NE(s.out.find("L₁: "), std::string::npos) << s.out; // the list's name, detokenized
  EXPECT_EQ(s.out.find("L1: "), std::string::npos) << s.out;
}

// The virtual calculator's memory, received as a group and as a backup: --show finds the
// same variables with the same values in both (the backup's table read from its last byte).
TEST_F(Content, ABackupShowsTheVariablesItsMemoryHolds) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    std::string sim = "--sim=" + std::to_string(m->number);
    std::string group = std::string("g.8") + m->digit + "g", backup = std::string("b.8") + m->digit + "b";
    ASSERT_EQ(run({sim, "--recv=" + group}).status, 0);
    ASSERT_EQ(run({sim, "--sim-send=backup", "--recv=" + backup}).status, 0);
    ran g = run({"--show", group}), b = run({"--show", backup});
    ASSERT_EQ(g.status, 0) << g.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // Each variable's block of the group (its line and its value's lines) is in the backup,
    // indented by two more.
    auto gl = lines(g.out);
    std::vector<std::string> blocks;
    for (size_t i = 1; i < gl.size(); i++) {
      if (gl[i].rfind("  ", 0) != 0) blocks.emplace_back();
      ASSERT_FALSE(blocks.empty()) << g.out;
      blocks.back() += "  " + gl[i] + "\n";
    }
    EXPECT_GE(blocks.size(), 5u) << g.out;
    for (const std::string &blk : blocks) EXPECT_NE(b.out.find(blk), std::string::npos) << blk << "\n---\n" << b.out;
  }
}

// Whatever a file holds, what --show writes is text: no byte of it reaches the terminal raw.
TEST_F(Content, ShowWritesOnlyPrintableText) {
  std::mt19937 rng(7);
  for (const calcmodel *m : calcmodels) {
    std::vector<grouprec> recs;
    for (uint8_t type = 0; type < 0x40; type++) {
      if (type == m->backuptype) continue; // a backup's header has a layout of its own
      bytes d(40);
      for (uint8_t &b : d) b = static_cast<uint8_t>(rng());
      d[0] = 38, d[1] = 0;
      bytes name = {static_cast<uint8_t>(rng() | 0x80), 0x07, 0x1B};
      recs.push_back({grouprec::VARIABLE, varheader(*m, static_cast<uint16_t>(d.size()), type, name), {d}});
    }
    std::string path = std::string("junk.8") + m->digit + "g";
    bytes f = groupbytes(*m, recs);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), static_cast<long>(f.size()));
    ran s = run({"--show", path});
    EXPECT_LE(s.status, 1);
    EXPECT_FALSE(s.out.empty()) << s.err;
    for (unsigned char c : s.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << int(c) << " in\n" << s.out;
  }
}

// ---- pictures --------------------------------------------------------------------------------

struct pixels {
  unsigned w = 0, h = 0;
  std::vector<uint8_t> gray;
};
pixels decode(const std::string &path) {
  pixels p;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << path << ": " << img.message;
  img.format = PNG_FORMAT_GRAY;
  p.w = img.width, p.h = img.height;
  p.gray.resize(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, p.gray.data(), 0, nullptr)) << img.message;
  return p;
}

// Pictures and screen dumps of both models become PNG pictures, pixel for pixel.
TEST_F(Content, PicturesAndScreensExportAsPngsLibpngDecodes) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    unsigned rowbytes = m->rowbytes, rows = 63;
    bytes bits(rowbytes * rows);
    for (size_t i = 0; i < bits.size(); i++) bits[i] = static_cast<uint8_t>(i * 37 + 11);
    bytes pic = {static_cast<uint8_t>(bits.size()), static_cast<uint8_t>(bits.size() >> 8)};
    pic.insert(pic.end(), bits.begin(), bits.end());
    uint8_t pictype = m == &TI82 ? 0x07 : 0x11;
    std::string group = std::string("p.8") + m->digit + "g", dump = std::string("s.8") + m->digit + "g";
    writegroup(group, m == &TI82 ? CALC_TI82 : CALC_TI85, {{m == &TI82 ? std::string("\x60\x00", 2) : "PIC", pictype, pic}});
    bytes screen(m->screenbytes());
    for (size_t i = 0; i < screen.size(); i++) screen[i] = static_cast<uint8_t>(i * 13 + 5);
    bytes section = {static_cast<uint8_t>(screen.size()), static_cast<uint8_t>(screen.size() >> 8)};
    section.insert(section.end(), screen.begin(), screen.end());
    bytes f = groupbytes(*m, section, COMMENT_SCREEN);
    std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), static_cast<long>(f.size()));

    std::filesystem::create_directory("x");
    ran e = run({"--export=x", "--png-scale=2", group, dump});
    ASSERT_EQ(e.status, 0) << e.err;
    struct want {
      std::string path;
      const bytes *bits;
      unsigned rows;
    } wants[] = {{m == &TI82 ? "x/Pic1.png" : "x/PIC.png", &bits, 63}, {"x/screen.png", &screen, 64}};
    for (const want &w : wants) {
      SCOPED_TRACE(w.path);
      pixels p = decode(w.path);
      ASSERT_EQ(p.w, rowbytes * 8 * 2);
      ASSERT_EQ(p.h, w.rows * 2);
      for (unsigned y = 0; y < w.rows; y++)
        for (unsigned x = 0; x < rowbytes * 8; x++) {
          bool dark = (*w.bits)[y * rowbytes + x / 8] & (0x80 >> (x % 8));
          ASSERT_EQ(p.gray[(2 * y + 1) * p.w + 2 * x + 1] < 128, dark) << x << "," << y;
        }
    }
    ran s = run({"--show", group, dump});
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find("█"), std::string::npos) << "a preview in block characters";
    std::filesystem::remove_all("x");
  }
}

// ---- bad input -------------------------------------------------------------------------------

// The names in the current folder but the logs of run.
std::vector<std::string> folder() {
  std::vector<std::string> v;
  for (auto &e : std::filesystem::directory_iterator("."))
    if (e.path().filename() != "out.log" && e.path().filename() != "err.log") v.push_back(e.path().filename());
  std::sort(v.begin(), v.end());
  return v;
}

long childrss() { // the largest resident set of the children so far, in KB
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

// Files that lie, sources that cannot be programs: one clear line each, nothing written, and
// memory bounded whatever the input claims.
TEST_F(Content, BadInputGetsOneClearLineAndNothingIsWritten) {
  bytes good = groupbytes(TI85, std::vector<grouprec>{{grouprec::VARIABLE, varheader(TI85, 12, 0x12, {'P'}),
                                                       {program({0x44, 0x31, 0x00, 0x0B, 0x33, 0x41, 0x6F, 0xDE, 0x33, 0x41})}}});
  auto save = [](const std::string &path, const bytes &b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<long>(b.size()));
  };
  bytes cut(good.begin(), good.end() - 7);
  bytes lying = good;
  lying[55] = 0xFF, lying[56] = 0xFF; // the header chunk claims 65,535 bytes
  save("cut.85g", cut);
  save("lying.85g", lying);
  save("garbage.85g", bytes(3000, 0xA5));
  std::string bigline(1 << 20, 'A');
  std::ofstream("BIG.txt") << "Disp " << bigline << "\n";
  std::mt19937 rng(3);
  std::string junk(5000, '\0');
  for (char &c : junk) c = static_cast<char>(rng());
  std::ofstream("JUNK.txt", std::ios::binary) << junk;
  std::ofstream("BAD.txt") << "Disp A\nDisp \"OK\"\n\x01\n";
  std::ofstream("toolongname.txt") << "Disp A\n";

  struct row {
    std::vector<std::string> args;
    std::string says; // in the one line on standard error
  } rows[] = {
      {{"--show", "cut.85g"}, "cut.85g"},
      {{"--show", "lying.85g"}, "lying.85g"},
      {{"--show", "garbage.85g"}, "not a group file"},
      {{"--show", "missing.85g"}, "No such file"},
      {{"--export=.", "lying.85g"}, "lying.85g"},
      {{"--build=o.85g", "BIG.txt"}, "BIG.txt:1:"},
      {{"--build=o.85g", "JUNK.txt"}, "JUNK.txt:"},
      {{"--build=o.82g", "BAD.txt"}, "BAD.txt:3:1:"},
      {{"--build=o.85g", "toolongname.txt"}, "program name"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    std::vector<std::string> before = folder();
    ran s = run(r.args);
    EXPECT_EQ(s.status, 1) << s.err;
    EXPECT_NE(s.err.find(r.says), std::string::npos) << s.err;
    EXPECT_EQ(s.err.rfind("marqil: ", 0), 0u) << s.err;
    EXPECT_FALSE(std::filesystem::exists("o.85g") || std::filesystem::exists("o.82g"));
    EXPECT_EQ(folder(), before) << "nothing new in the folder";
  }
  EXPECT_LT(childrss(), 200 * 1024) << "KB at most, whatever the input";
}

// Every variable of a file is exported, whatever its name: names longer than a file name can
// be are shortened (their number and extension kept), a name that many variables share is
// numbered without limit, and each file holds its own value.
TEST_F(Content, ExportWritesEveryVariableWhateverItsName) {
  auto str = [](const std::string &name, const std::string &text) {
    bytes d = {static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size() >> 8)};
    d.insert(d.end(), text.begin(), text.end());
    return grouprec{grouprec::VARIABLE, varheader(TI85, static_cast<uint16_t>(d.size()), 0x0C, {name.begin(), name.end()}), {d}};
  };
  struct row {
    const char *what;
    std::vector<grouprec> recs;
    std::vector<std::string> files; // in order, with what each holds
    std::vector<std::string> holds;
  };
  std::string l255(255, 'L'), l252(252, 'M');
  std::vector<row> rows = {
      {"long names among short ones",
       {str("A", "ONE"), str(l255, "TWO"), str(l255, "THREE"), str(l252, "FOUR"), str("B", "FIVE")},
       {"A.txt", std::string(244, 'L') + ".txt", std::string(244, 'L') + "-2.txt", std::string(244, 'M') + ".txt", "B.txt"},
       {"ONE", "TWO", "THREE", "FOUR", "FIVE"}},
  };
  row many{"6,553 variables with the empty name", {}, {}, {}};
  for (int i = 1; i <= 6553; i++) {
    many.recs.push_back(str("", i == 6553 ? "LAST" : ""));
    many.files.push_back(i == 1 ? "var.txt" : "var-" + std::to_string(i) + ".txt");
    many.holds.push_back(i == 6553 ? "LAST" : "");
  }
  rows.push_back(std::move(many));
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    bytes g = groupbytes(TI85, r.recs);
    ASSERT_LE(g.size(), 55u + 65535u + 2u);
    std::ofstream("in.85g", std::ios::binary).write(reinterpret_cast<const char *>(g.data()), static_cast<long>(g.size()));
    std::filesystem::remove_all("x");
    ran s = run({"--export=x", "in.85g"});
    EXPECT_EQ(s.status, 0) << s.err.substr(0, 2000);
    size_t there = 0;
    for (auto &e : std::filesystem::directory_iterator("x")) there += e.is_regular_file();
    EXPECT_EQ(there, r.files.size());
    for (size_t i = 0; i < r.files.size(); i++) {
      ASSERT_TRUE(std::filesystem::exists("x/" + r.files[i])) << r.files[i];
      EXPECT_EQ(slurp("x/" + r.files[i]), r.holds[i] + "\n") << r.files[i];
    }
  }
}

// Usage errors: status 2 and a line that names the fault.
TEST_F(Content, BadUsageIsStatusTwo) {
  writegroup("v.85g", CALC_TI85, {{"A", 0x00, {0x00, 0x00, 0xFC, 0x10, 0, 0, 0, 0, 0, 0}}});
  std::ofstream("P.txt") << "Disp A\n";
  struct row {
    std::vector<std::string> args;
    std::string says;
  } rows[] = {
      {{"--show"}, "nothing to do"},
      {{"--show", "--sim", "v.85g"}, "--sim"},
      {{"--show", "--export=.", "v.85g"}, "--export"},
      {{"--build=p.txt", "P.txt"}, ".85g or NAME.82g"},
      {{"--show", "--frobnicate", "v.85g"}, "--frobnicate"},
  };
  for (const row &r : rows) {
    ran s = run(r.args);
    EXPECT_EQ(s.status, 2) << s.err;
    EXPECT_NE(s.err.find(r.says), std::string::npos) << s.err;
    EXPECT_TRUE(s.out.empty()) << s.out;
  }
}

} // namespace
