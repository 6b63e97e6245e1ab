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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/groupfile.h"
#include "marqilproc.h"
#include "records.h"
#include "interop/tibackup.h"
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

// ---- what the calculator can hold -------------------------------------------------------

// A listing whose program is n token bytes (n >= 2) on either model: End, π and the end of a
// line are one byte each.
std::string listingof(size_t n) {
  std::string s = n % 2 ? "ππ\n" : "";
  for (size_t k = n % 2 ? 3 : 0; k < n; k += 2) s += "End\n";
  return s;
}

// --build refuses a program, or a group of programs each fine, that the calculator's memory or
// one transfer cannot take: one line names the limit, then "Nothing written.", status 1, OUT as
// it was. At the limit it builds, and the virtual calculator (its memory emptied) takes it by
// --send. The same programs over the limit, written by libtifiles, --send refuses as well.
TEST_F(Content, BuildRefusesWhatTheCalculatorCannotHold) {
  struct model {
    const calcmodel *m;
    CalcModel tif;
    size_t memory;                   // the bytes its variables may take
    std::string holds, over;         // the memory and one byte more, as the line says them
  };
  for (const model &c : {model{&TI85, CALC_TI85, 28434, "28,434", "28,435"},
                         model{&TI82, CALC_TI82, 28734, "28,734", "28,735"}}) {
    const calcmodel &m = *c.m;
    SCOPED_TRACE(m.title);
    const std::string ext = std::string(".8") + m.digit + "g", out = "o" + ext, empty = "empty" + ext;
    {
      bytes e = groupbytes(m, std::vector<grouprec>{});
      std::ofstream(empty, std::ios::binary).write(reinterpret_cast<const char *>(e.data()), static_cast<long>(e.size()));
    }
    struct source {
      std::string name;
      size_t tokens;
    };
    // What a program takes of the memory: its data (a length word and the tokens), its name
    // and its entry in the variable table; the tokens of a program that takes room bytes.
    auto tokensfor = [](size_t room, const std::string &name) { return room - 2 - name.size() - 6; };
    // What it takes of a transfer: its header's packet and its data's, each with a 4-byte
    // head; and the end of transmission, 4 bytes, after the last.
    auto chainof = [&](const source &s) { return 4 + (m.names == NAME_COUNTED ? 4 + s.name.size() : 11) + 4 + 2 + s.tokens; };
    // Many small programs that fit the memory, and F that fills one transfer to chain bytes.
    auto transfer = [&](size_t chain) {
      std::vector<source> v;
      size_t used = 4;
      for (int k = 1; k <= 800; k++) v.push_back({"P" + std::to_string(k), 16}), used += chainof(v.back());
      source f{"F", 0};
      f.tokens = chain - used - chainof(f);
      v.push_back(f);
      return v;
    };
    const std::string memoryline = "a " + std::string(m.title) + " holds at most " + c.holds + " bytes of variables (its memory)";
    const std::string transferline = "33,025 bytes of a transfer; a transfer carries at most 33,024 bytes (the transfer buffer)";
    struct buildcase {
      const char *what;
      std::vector<source> sources;
      std::string refusal;  // the line before "Nothing written."; "" when it builds
      const char *sendsays; // --send of the same programs refused: in what it says
      bool transfer;        // the transfer's limit: the programs fit the memory, and the
                            // virtual calculator is given room for them
    };
    const buildcase cases[] = {
        {"a program the memory holds to the byte", {{"BIG", tokensfor(c.memory, "BIG")}}, "", "", false},
        {"a program one byte over", {{"BIG", tokensfor(c.memory + 1, "BIG")}},
         "marqil: BIG.txt: the program takes " + c.over + " bytes; " + memoryline, "out of memory", false},
        {"two programs that fill the memory", {{"A", tokensfor(c.memory / 2, "A")}, {"B", tokensfor(c.memory - c.memory / 2, "B")}},
         "", "", false},
        {"two programs, each fine, one byte over together",
         {{"A", tokensfor(c.memory / 2, "A")}, {"B", tokensfor(c.memory - c.memory / 2 + 1, "B")}},
         "marqil: The programs take " + c.over + " bytes; " + memoryline, "out of memory", false},
        {"801 programs that fill one transfer", transfer(33024), "", "", true},
        {"801 programs in the memory, one byte over a transfer", transfer(33025), "marqil: The programs take " + transferline,
         "too large for the transfer buffer", true},
    };
    for (const buildcase &b : cases) {
      SCOPED_TRACE(b.what);
      std::vector<std::string> args = {"--build=" + out};
      std::vector<var> vars;
      size_t room = 0;
      for (const source &s : b.sources) {
        std::ofstream(s.name + ".txt") << listingof(s.tokens);
        args.push_back(s.name + ".txt");
        vars.push_back({s.name, m.progtype, program(bytes(s.tokens, 0x2B))});
        room += 2 + s.tokens + s.name.size() + 6;
      }
      if (b.transfer) {
        EXPECT_LE(room, c.memory) << "the memory holds them";
      }
      std::ofstream(out) << "old";
      ran r = run(args);
      std::vector<std::string> said = lines(r.err);
      std::vector<std::string> sim = {std::string("--sim=") + std::to_string(m.number), "--sim-load=" + empty};
      if (b.transfer) sim.push_back("--sim-memory=60000");
      if (b.refusal.empty()) {
        ASSERT_EQ(r.status, 0) << r.err;
        sim.push_back("--send=" + out);
        ran s = run(sim);
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_TRUE(hasline(s.err, "marqil: Sent " + std::to_string(b.sources.size()) + " variable" +
                                       (b.sources.size() == 1 ? "" : "s") + " from " + out + "."))
            << s.err;
        EXPECT_EQ(readgroup(out, c.tif).size(), b.sources.size());
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(said, (std::vector<std::string>{b.refusal, "marqil: Nothing written."}));
      EXPECT_TRUE(slurp(out) == "old") << "OUT as it was";
      const std::string theirs = "lib" + ext;
      writegroup(theirs, c.tif, vars);
      sim.push_back("--send=" + theirs);
      ran s = run(sim);
      EXPECT_EQ(s.status, 1) << s.err;
      EXPECT_NE(s.err.find(b.sendsays), std::string::npos) << s.err;
    }
  }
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

// ---- screen dumps the program writes -----------------------------------------------------------

// The quadrant glyphs of a preview, read back into the 2x2 pixels each stands for (upper left
// 1, upper right 2, lower left 4, lower right 8).
std::vector<std::string> previewlines(const std::string &out) {
  std::vector<std::string> v;
  bool in = false;
  for (const std::string &l : lines(out)) {
    if (in) v.push_back(l.substr(std::min<size_t>(2, l.size()))); // the indent of a view's text
    in |= l == "  128x64 pixels" || l == "  96x64 pixels";
  }
  return v;
}
// The bitmap a Unicode preview's lines draw, rowbytes a row; false at a glyph that is none.
bool undraw(const std::vector<std::string> &rows, unsigned rowbytes, bytes &bits) {
  static const char *const glyphs[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛",
                                         "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};
  bits.assign(rows.size() * 2 * rowbytes, 0);
  for (size_t y = 0; y < rows.size(); y++) {
    size_t at = 0;
    for (unsigned cx = 0; cx < rowbytes * 4; cx++) {
      int g = -1;
      for (int k = 0; k < 16 && g < 0; k++)
        if (rows[y].compare(at, strlen(glyphs[k]), glyphs[k]) == 0) g = k;
      if (g < 0) return false;
      at += strlen(glyphs[g]);
      for (int q = 0; q < 4; q++)
        if (g >> q & 1) {
          unsigned x = cx * 2 + (q & 1), row = static_cast<unsigned>(y * 2 + q / 2);
          bits[row * rowbytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    if (at != rows[y].size()) return false;
  }
  return true;
}
// The characters of a UTF-8 line: its bytes but the continuation bytes.
size_t columns(const std::string &l) {
  size_t n = 0;
  for (unsigned char c : l) n += (c & 0xC0) != 0x80;
  return n;
}

// A screen dump that S and --screen write has no checksum by its format: --show draws it, 64
// or 48 columns wide, and --export writes it as screen.png, from a file and through a pipe.
TEST_F(Content, ScreenDumpsTheProgramWritesAreShownAndExported) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    const std::string sim = "--sim=" + std::to_string(m->number);
    // The virtual calculator's screen: a pattern of every kind of 2x2 cell, loaded from a file.
    bytes screen(m->screenbytes());
    for (size_t i = 0; i < screen.size(); i++) screen[i] = static_cast<uint8_t>(i * 37 + i / m->rowbytes * 5 + 11);
    bytes load = groupbytes(*m, recs::section({screen}), COMMENT_SCREEN);
    std::ofstream("pat.dmp", std::ios::binary).write(reinterpret_cast<const char *>(load.data()), static_cast<long>(load.size()));
    ran r = run({sim, "--sim-load=pat.dmp", "--screen=s.dmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dump = slurp("s.dmp");
    ASSERT_EQ(dump.size(), GROUPHEAD + 2 + 2 + m->screenbytes()) << "the dump as S writes it: no checksum";

    ran s = run({"--show", "s.dmp"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(hasline(s.out, std::string("s.dmp: ") + m->title + " screen dump")) << s.out;
    EXPECT_TRUE(hasline(s.out, "screen: screen, " + std::to_string(m->screenbytes()) + " bytes")) << s.out;
    std::vector<std::string> rows = previewlines(s.out);
    ASSERT_EQ(rows.size(), 32u) << s.out;
    for (const std::string &l : rows) EXPECT_EQ(columns(l), m->width / 2u) << l;
    for (const std::string &l : lines(s.out)) EXPECT_LE(columns(l), 80u) << l;
    bytes drawn;
    ASSERT_TRUE(undraw(rows, m->rowbytes, drawn)) << s.out;
    EXPECT_EQ(drawn, screen) << "the preview draws the calculator's screen";

    ran a = run({"--show", "--ascii", "s.dmp"});
    EXPECT_EQ(a.status, 0) << a.err;
    std::vector<std::string> arows = previewlines(a.out);
    EXPECT_EQ(arows.size(), 32u) << a.out;
    for (const std::string &l : lines(a.out)) {
      EXPECT_LE(l.size(), 80u) << l;
      for (unsigned char c : l) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << l;
    }

    std::filesystem::create_directory("x");
    ran e = run({"--export=x", "s.dmp"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.err.find("Wrote x/screen.png (screen, screen)."), std::string::npos) << e.err;
    pixels p = decode("x/screen.png");
    ASSERT_EQ(p.w % m->width, 0u);
    unsigned scale = p.w / m->width;
    ASSERT_GT(scale, 0u);
    ASSERT_EQ(p.h, 64 * scale);
    for (unsigned y = 0; y < 64; y++)
      for (unsigned x = 0; x < m->width; x++) {
        bool dark = screen[y * m->rowbytes + x / 8] & (0x80 >> (x % 8));
        ASSERT_EQ(p.gray[(y * scale + scale / 2) * p.w + x * scale + scale / 2] < 128, dark) << x << "," << y;
      }

    // --screen=- | --show -, and | --export=y -: the same screen as the file's.
    for (const std::vector<std::string> &reader : {std::vector<std::string>{"--show", "-"},
                                                   std::vector<std::string>{"--export=y", "-"}}) {
      SCOPED_TRACE(reader[0]);
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0); // the reader sees the end only when no other process holds the writing end
      int out = open("out.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int err = open("err.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int err1 = open("err1.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      marqilproc from({sim, "--sim-load=pat.dmp", "--screen=-"}, fds[1], err1);
      marqilproc to(reader, out, err, fds[0]);
      close(fds[0]), close(fds[1]), close(out), close(err), close(err1);
      EXPECT_EQ(from.wait(), 0) << slurp("err1.log");
      EXPECT_EQ(to.wait(), 0) << slurp("err.log");
      if (reader[0] == "--show") {
        std::string o = slurp("out.log");
        EXPECT_TRUE(hasline(o, std::string("standard input: ") + m->title + " screen dump")) << o;
        EXPECT_EQ(previewlines(o), rows);
      } else {
        EXPECT_EQ(slurp("y/screen.png"), slurp("x/screen.png"));
      }
    }
    std::filesystem::remove_all("x");
    std::filesystem::remove_all("y");
  }
}

// A file that says it is a screen dump and is none, and a group file without its checksum, are
// refused with a line that says why; nothing is written.
TEST_F(Content, DamagedOrLyingScreenDumpsAreRefused) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    const calcmodel &other = m == &TI85 ? TI82 : TI85;
    auto nosum = [](bytes f) { return f.erase(f.end() - 2, f.end()), f; }; // the checksum cut off
    const bytes good = nosum(groupbytes(*m, recs::section({recs::pattern(m->screenbytes())}), COMMENT_SCREEN));
    bytes lying = good;
    lying[GROUPHEAD + 2] = static_cast<uint8_t>(m->screenbytes() - 1), lying[GROUPHEAD + 3] = static_cast<uint8_t>((m->screenbytes() - 1) >> 8); // its chunk's length word
    bytes longer = good;
    longer.push_back(0);
    const bytes var = recs::section({recs::varpayload(m->pcid, 4, 0x00, "A"), recs::pattern(4)});
    struct row {
      const char *what;
      bytes f;
      std::string says;
    } rows[] = {
        {"cut inside the screen", bytes(good.begin(), good.end() - 1), "the file ends inside its data"},
        {"its chunk's length lies", lying, "a chunk's length runs past the data"},
        {"a byte after the screen", longer, "the file ends before its checksum"},
        {"the other model's screen", nosum(groupbytes(*m, recs::section({recs::pattern(other.screenbytes())}), COMMENT_SCREEN)), ""},
        {"a group's comment", nosum(groupbytes(*m, recs::section({recs::pattern(m->screenbytes())}), COMMENT_GROUP)),
         "the file ends before its checksum"},
        {"a variable in a screen dump", nosum(groupbytes(*m, var, COMMENT_SCREEN)), "the file ends before its checksum"},
        {"a group file without its checksum", nosum(groupbytes(*m, var, COMMENT_GROUP)), "the file ends before its checksum"},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      std::ofstream("bad.dmp", std::ios::binary).write(reinterpret_cast<const char *>(r.f.data()), static_cast<long>(r.f.size()));
      for (const char *how : {"--show", "--export=x"}) {
        ran s = run({how, "bad.dmp"});
        EXPECT_EQ(s.status, 1) << s.err;
        EXPECT_EQ(s.out, "");
        const std::string verb = how[2] == 's' ? "show" : "export";
        EXPECT_EQ(s.err.rfind("marqil: Can't " + verb + " bad.dmp: " + r.says, 0), 0u) << s.err;
        EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
        EXPECT_FALSE(std::filesystem::exists("x/screen.png"));
      }
    }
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

// ---- names, out and back -----------------------------------------------------------------

// A variable of the names round trip, and the file its export is named.
struct named {
  tivar v;
  std::string file; // in the export's folder
};

// The name bytes a TI-82 group file's headers hold, padded to 8, read by the program's own
// reader (libtifiles keeps a name as a C string, which ends 5D 00 at 5D).
std::vector<bytes> headernames(const std::string &path) {
  std::string f = slurp(path);
  fileload l = loadfile(reinterpret_cast<const uint8_t *>(f.data()), f.size());
  EXPECT_TRUE(l.why.empty()) << l.why;
  std::vector<bytes> out;
  for (const grouprec &r : l.recs)
    if (r.hdr.size() >= 11) out.emplace_back(r.hdr.begin() + 3, r.hdr.begin() + 11);
  return out;
}
bytes padded8(const std::string &n) {
  bytes b(n.begin(), n.end());
  b.resize(8, 0);
  return b;
}

// A TI-82 backup of a memory that holds the variables, written by libtifiles: user memory
// holds their data one after another from 9D0A, the variable table (read from its end) an
// entry each: the type, the address, and a program's name length and name, or the other
// kinds' 3 bytes of name.
void writebackup82(const std::string &path, const std::vector<tivar> &vars) {
  const uint16_t base = 0x9D0A;
  bk b{TI82.backuptype, base, {bytes(0x20, 0x00), {}, {}}};
  bytes table; // forwards; the calculator's order is backwards
  for (const tivar &v : vars) {
    uint16_t addr = static_cast<uint16_t>(base + b.part[1].size());
    b.part[1].insert(b.part[1].end(), v.data.begin(), v.data.end());
    table.insert(table.end(), {v.type, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8)});
    bytes name(v.name.begin(), v.name.end());
    if (v.type == TI82.progtype) table.push_back(static_cast<uint8_t>(name.size()));
    else name.resize(3, 0);
    table.insert(table.end(), name.begin(), name.end());
  }
  b.part[2].assign(table.rbegin(), table.rend());
  BackupContent *c = backupcontent(CALC_TI82, b);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(tifiles_file_write_backup(path.c_str(), c), 0);
  tifiles_content_delete_backup(c);
}

// A TI-82 memory where programs share names with real numbers (A, B, θ), with the equations
// (X1T, r1, Un) and the list L1, and where programs are named with θ, with the letters of
// tokens (L1, X1T) and with the tokens' bytes themselves (5D 00, 5E 20, 5E 40, 5E 80, 72):
// each file says what it is, and --build of every program's file gives each program back
// under its own name, byte for byte, from the group file and from a backup of that memory.
TEST_F(Content, EveryNameGoesOutAndComesBack) {
  const bytes one = {0x00, 0x80, 0x10, 0, 0, 0, 0, 0, 0}, two = {0x00, 0x80, 0x20, 0, 0, 0, 0, 0, 0};
  bytes list = {1, 0};
  list.insert(list.end(), one.begin(), one.end());
  auto disp = [](uint8_t c) { return program({0xDE, c, 0x3F, 0xDE, 0x2A, c, 0x2A}); }; // Disp c / Disp "c"
  auto eq = [](uint8_t c) { return program({c, 0x70, 0x31}); };                          // c+1
  using s = std::string;
  const std::vector<named> reals = {
      {{"A", 0x00, one}, "A.real-number.txt"},
      {{"B", 0x00, two}, "B.real-number.txt"},
      {{"\x5B", 0x00, one}, "theta.real-number.txt"},
      {{"\x72", 0x00, two}, "Ans.txt"},
      {{s("\x5D\x00", 2), 0x01, list}, "L1.list.txt"},
      {{"\x5E\x20", 0x03, eq('T')}, "X1T.equation.txt"},
      {{"\x5E\x2B", 0x03, eq('T')}, "Y6T.txt"},
      {{"\x5E\x40", 0x03, eq(0x5B)}, "r1.txt"},
      {{"\x5E\x45", 0x03, eq(0x5B)}, "r6.txt"},
      {{"\x5E\x80", 0x03, eq('N')}, "Un.txt"},
      {{"\x5E\x81", 0x03, eq('N')}, "Vn.txt"},
  };
  const std::vector<named> progs = {
      {{"A", 0x05, disp('A')}, "A.program.txt"},
      {{"B", 0x05, disp('B')}, "B.program.txt"},
      {{"\x5B", 0x05, disp('C')}, "theta.program.txt"},
      {{"A\x5B" "2", 0x05, disp('D')}, "Atheta2.txt"},
      {{"L1", 0x05, disp('E')}, "L1.program.txt"},
      {{"X1T", 0x05, disp('F')}, "X1T.program.txt"},
      {{s("\x5D\x00", 2), 0x05, disp('G')}, "%5D%00.txt"},
      {{"\x5E\x20", 0x05, disp('H')}, "%5E%20.txt"},
      {{"\x5E\x40", 0x05, disp('I')}, "%5E%40.txt"},
      {{"\x5E\x80", 0x05, disp('J')}, "%5E%80.txt"},
      {{"\x72", 0x05, disp('K')}, "%72.txt"},
  };
  std::vector<tivar> all;
  for (const auto *set : {&reals, &progs})
    for (const named &n : *set) all.push_back(n.v);
  writegroup("mem.82g", CALC_TI82, all);
  writebackup82("mem.82b", all);

  for (const char *in : {"mem.82g", "mem.82b"}) {
    SCOPED_TRACE(in);
    std::filesystem::remove_all("out");
    ran e = run({"--export=out", in});
    ASSERT_EQ(e.status, 0) << e.err;
    size_t there = 0;
    for (auto &f : std::filesystem::directory_iterator("out")) there += f.is_regular_file();
    EXPECT_EQ(there, reals.size() + progs.size()) << e.err;
    for (const auto *set : {&reals, &progs})
      for (const named &n : *set) EXPECT_TRUE(std::filesystem::exists("out/" + n.file)) << n.file << "\n" << e.err;

    std::vector<std::string> args = {"--build=back.82g"};
    for (const named &n : progs) args.push_back("out/" + n.file);
    ran b = run(args);
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<tivar> back = readgroup("back.82g", CALC_TI82);
    std::vector<bytes> hn = headernames("back.82g");
    ASSERT_EQ(back.size(), progs.size());
    ASSERT_EQ(hn.size(), progs.size());
    for (size_t i = 0; i < progs.size(); i++) {
      SCOPED_TRACE(progs[i].file);
      EXPECT_EQ(hn[i], padded8(progs[i].v.name)) << "the name's bytes";
      EXPECT_EQ(back[i].name, s(progs[i].v.name.c_str()));
      EXPECT_EQ(back[i].data, progs[i].v.data);
    }
  }
}

// A source's file name is read as an export writes it (its number -N and .program left
// out, %HH a byte, θ as theta), or --name gives the name of the program of the next SOURCE
// (standard input among them); --build=- writes the group file to standard output.
TEST_F(Content, BuildTakesEveryNameAnExportWrites) {
  const std::string disp = "Disp 1\n";
  const bytes prog82 = program({0xDE, 0x31, 0x3F}), prog85 = program({0xE9, 0x44, 0x31, 0x00, 0x6F});
  struct row {
    const char *what;
    std::vector<std::string> args; // OUT o.82g or o.85g, then the sources (each holds Disp 1)
    std::vector<std::string> names; // the programs built, in order: their bytes
    std::string in = "";           // standard input's file
  };
  std::filesystem::create_directory("d");
  for (const char *f : {"A-2.txt", "A.program.txt", "B.program-3.txt", "%5D%00.txt", "Atheta.txt", "x.txt",
                        "d/GAME-10.txt", "A%C1.txt", "9-9.txt", "r.txt"})
    std::ofstream(f) << disp;
  std::ofstream("src.txt") << disp;
  const row rows[] = {
      {"a number", {"--build=o.82g", "A-2.txt"}, {"A"}},
      {"the mark of a program", {"--build=o.82g", "A.program.txt"}, {"A"}},
      {"both", {"--build=o.82g", "B.program-3.txt", "d/GAME-10.txt"}, {"B", "GAME"}},
      {"bytes", {"--build=o.82g", "%5D%00.txt"}, {std::string("\x5D\x00", 2)}},
      {"theta", {"--build=o.82g", "Atheta.txt"}, {"A\x5B"}},
      {"a TI-85 θ", {"--build=o.85g", "A%C1.txt"}, {"A\xC1"}},
      {"--name for a file", {"--build=o.82g", "--name=GAME", "x.txt", "Atheta.txt"}, {"GAME", "A\x5B"}},
      {"--name in Unicode", {"--build=o.82g", "--name", "Bθ", "x.txt"}, {"B\x5B"}},
      {"--name that names by bytes", {"--build=o.82g", "--name=%72", "x.txt"}, {"\x72"}},
      {"--name, lower case on the TI-85", {"--build=o.85g", "--name=abc", "x.txt"}, {"abc"}},
      {"--name for standard input", {"--build=o.82g", "A-2.txt", "--name=IN", "-"}, {"A", "IN"}, "src.txt"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    bool ti82 = r.args[0] == "--build=o.82g";
    std::filesystem::remove(ti82 ? "o.82g" : "o.85g");
    ran b = run(r.args, r.in);
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<tivar> back = readgroup(ti82 ? "o.82g" : "o.85g", ti82 ? CALC_TI82 : CALC_TI85);
    ASSERT_EQ(back.size(), r.names.size());
    std::vector<bytes> hn = ti82 ? headernames("o.82g") : std::vector<bytes>{};
    for (size_t i = 0; i < r.names.size(); i++) {
      EXPECT_EQ(back[i].name, std::string(r.names[i].c_str()));
      if (ti82) {
        EXPECT_EQ(hn[i], padded8(r.names[i]));
      }
      EXPECT_EQ(back[i].data, ti82 ? prog82 : prog85);
    }
  }

  // Names that are none, and options that go wrong.
  struct bad {
    std::vector<std::string> args;
    int status;
    std::string says;
  } bads[] = {
      {{"--build=o.82g", "9-9.txt"}, 1, "9-9 is no TI-82 program name"},
      {{"--build=o.82g", "r.txt"}, 1, "r is no TI-82 program name"},
      {{"--build=o.82g", "--name=A%00", "x.txt"}, 1, "A%00 is no TI-82 program name"},
      {{"--build=o.82g", "-"}, 1, "--name=NAME before the -"},
      {{"--build=o.82g", "--name=A", "--name=B", "x.txt"}, 2, "bad option --name=B: give one --name before each SOURCE"},
      {{"--build=o.82g", "x.txt", "--name=A"}, 2, "bad option --name=A: no SOURCE follows it"},
      {{"--show", "--name=A", "x.txt"}, 2, "bad option --name=A: only --build takes it"},
      {{"--export=.", "--model=82", "x.txt"}, 2, "bad option --model=82: of the content commands, only --build takes it"},
      {{"--build=-", "--name=A", "x.txt"}, 2, "bad option --build=-: standard output needs --model=85 or --model=82"},
      {{"--build=o.82g", "--model=85", "x.txt"}, 2, "bad option --model=85: o.82g is a TI-82 group file"},
      {{"--build=-", "--model=86", "x.txt"}, 2, "bad option --model=86: the value must be 85 or 82"},
  };
  for (const bad &r : bads) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    std::filesystem::remove("o.82g");
    ran b = run(r.args);
    EXPECT_EQ(b.status, r.status) << b.err;
    EXPECT_NE(b.err.find(r.says), std::string::npos) << b.err;
    EXPECT_FALSE(std::filesystem::exists("o.82g"));
    EXPECT_TRUE(b.out.empty()) << b.out;
  }
}

// --build=- --model=N writes the group file into a pipe; libtifiles reads what came through.
TEST_F(Content, BuildToStandardOutputThroughAPipe) {
  std::ofstream("P.txt") << "Disp 1\n";
  std::ofstream("Q.txt") << "Disp 2\n";
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int err = open("err.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    marqilproc proc({"--build=-", "--model=" + std::to_string(m->number), "P.txt", "--name=R", "Q.txt"}, p[1], err);
    close(p[1]);
    close(err);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;)
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    close(p[0]);
    EXPECT_EQ(proc.wait(), 0) << slurp("err.log");
    EXPECT_EQ(lines(slurp("err.log")).back(), "marqil: Built standard output: 2 programs.");
    std::string path = std::string("piped.8") + m->digit + "g";
    std::ofstream(path, std::ios::binary) << got;
    std::vector<tivar> back = readgroup(path, m == &TI82 ? CALC_TI82 : CALC_TI85);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "P");
    EXPECT_EQ(back[1].name, "R");
    EXPECT_EQ(back[1].data, m == &TI82 ? program({0xDE, 0x32, 0x3F}) : program({0xE9, 0x44, 0x32, 0x00, 0x6F}));
  }
}

} // namespace
