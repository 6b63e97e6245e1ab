// Every transfer on every cable, for both models: one table. Its rows are the transfers (the
// full-screen commands R, X, S and B, and the transfers for scripts), its columns the cables
// (the simulated cable, the cable file to `marqil --calc`, a GrayLink pseudo-terminal to
// `marqil --calc --gray=pty`, and the SilverLink through its seam); each cell runs for the
// TI-85 and the TI-82. Every cell starts from the same calculator, filled from files the
// test writes (a group written by libtifiles and a screen), and checks what it saved with
// the independent readers: libtifiles for group files, libpng for pictures. A cell saves
// exactly what the calculator held, or (after a send) what it held and was sent.
//
// The full-screen commands run in this process on the headless console, driven by keys that
// wait for what the screen shows; the transfers for scripts run the real binary with no
// terminal, as a script does. The SilverLink's seam lives in this process, so its script
// cells call the binary's own script path (runscript) here. On the cables that carry whole
// bytes the calculator's user (the test) presses SEND once the PC listens; on the others
// the virtual calculator presses it itself, and then presses it again, for the next
// transfer of a batch, only after a pause such as a person takes.
#include <gtest/gtest.h>

// The library's headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "cable/bytecable.h"
#include "cable/filecable.h"
#include "console/headless.h"
#include "data/data.h"
#include "calcproc.h"
#include "graypty.h"
#include "link/link.h"
#include "records.h"
#include "interop/tigroup.h"
#include "testutil.h"
#include "tibackup.h"
#include "usbcalc.h"


namespace {

using recs::bytes;
using clk = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ---- the table --------------------------------------------------------------------------

enum class cable { sim, file, gray, silver };
const char *const cablenames[] = {"sim", "cablefile", "graylink", "silverlink"};

enum class op { R, Rbackup, X, Sdump, Spng, B, recv, recvbackup, send, screendump, screenpng, batch };
enum class side { fullscreen, script };

struct transfer {
  op t;
  const char *name;
  side how;
  // Why a cell cannot apply, by cable (nullptr: it runs).
  const char *cannot[4];
};

// One row per transfer, one column per cable.
const transfer table[] = {
    {op::R, "R", side::fullscreen, {}},
    {op::Rbackup, "R_backup", side::fullscreen, {}},
    {op::X, "X", side::fullscreen, {}},
    {op::Sdump, "S_dump", side::fullscreen, {}},
    {op::Spng, "S_png", side::fullscreen, {}},
    {op::B, "B", side::fullscreen, {}},
    {op::recv, "recv", side::script, {}},
    {op::recvbackup, "recv_backup", side::script, {}},
    {op::send, "send", side::script, {}},
    {op::screendump, "screen_dump", side::script, {}},
    {op::screenpng, "screen_png", side::script, {}},
    {op::batch, "batch", side::script, {}},
};
const cable cables[] = {cable::sim, cable::file, cable::gray, cable::silver};
const int models[] = {85, 82};

// A batch takes this many transfers before it is stopped.
constexpr int BATCHFILES = 2;
// A person presses SEND again no sooner than this after the last transfer was saved.
constexpr auto SENDPAUSE = std::chrono::milliseconds(500);
// A cell that shows no progress (nothing new on the screen, on standard error, in the
// folder) for this long has stalled: its wait is broken and it fails.
constexpr auto STALLED = std::chrono::seconds(60);

// ---- what the calculator holds ------------------------------------------------------------

using var = tivar;

bytes counted(size_t n, uint8_t first) {
  bytes b = recs::pattern(n + 2, first);
  b[0] = static_cast<uint8_t>(n), b[1] = static_cast<uint8_t>(n >> 8);
  return b;
}

// TI-85 types: 0x00 real, 0x04 list, 0x0C string, 0x12 program. TI-82 types: 0x00 real,
// 0x01 list (L1 is the token 0x5D 0x00), 0x02 matrix ([A] 0x5C 0x00), 0x05 program.
struct fixture {
  int n;            // 85 or 82
  CalcModel cm;
  std::vector<var> mem, sent; // the calculator's memory; a group file sent to it
  bk backup;                  // the backup it holds
  std::string ext() const { return n == 85 ? ".85g" : ".82g"; }
  std::string bext() const { return n == 85 ? ".85b" : ".82b"; }
  unsigned perrow() const { return n == 85 ? 16 : 12; }
};

fixture modelof(int n) {
  if (n == 85)
    return {85,
            CALC_TI85,
            {{"FIRST", 0x12, counted(40, 3)},
             {"X", 0x00, {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}},
             {"GREETING", 0x0C, {5, 0, 'H', 'e', 'l', 'l', 'o'}}},
            {{"SENTA", 0x12, counted(60, 90)}, {"LIST1", 0x04, [] {
                                                   bytes b = recs::pattern(2 + 3 * 10, 9);
                                                   b[0] = 3, b[1] = 0;
                                                   return b;
                                                 }()}},
            {0x1D, 0x8BF7, {recs::pattern(200, 1), recs::pattern(60, 2), recs::pattern(17, 3)}}};
  return {82,
          CALC_TI82,
          {{"FIRST", 0x05, counted(40, 5)},
           {"A", 0x00, {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}},
           {"\x5D", 0x01, [] {
              bytes b = recs::pattern(2 + 3 * 9, 4);
              b[0] = 3, b[1] = 0;
              return b;
            }()}},
          {{"SENTA", 0x05, counted(50, 70)}, {"\x5C", 0x02, [] {
                                                 bytes b = recs::pattern(2 + 2 * 2 * 9, 7);
                                                 b[0] = 2, b[1] = 2;
                                                 return b;
                                               }()}},
          {0x0F, 0x9D0A, {recs::pattern(150, 4), recs::pattern(5, 5), recs::pattern(90, 6)}}};
}

// The screen the calculator shows: a pattern with no symmetry, so that a row or a column
// out of place shows.
bytes screenbits(const fixture &m) {
  bytes b(m.perrow() * 64);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 7 + (i / m.perrow()) * 13 + (i >> 8));
  return b;
}

// A screen dump as the program saves one: the head, the screen's chunk, no checksum.
bytes screendump(const fixture &m) {
  bytes bits = screenbits(m);
  std::string head = std::string("**TI8") + (m.n == 85 ? '5' : '2') + "**\x1A" + char(m.n == 85 ? 0x0C : 0x0A) +
                     '\0' + "Screen dump                              .";
  bytes f(head.begin(), head.end());
  uint16_t len = static_cast<uint16_t>(bits.size() + 2), dlen = static_cast<uint16_t>(bits.size());
  for (uint16_t w : {len, dlen}) f.push_back(static_cast<uint8_t>(w)), f.push_back(static_cast<uint8_t>(w >> 8));
  f.insert(f.end(), bits.begin(), bits.end());
  return f;
}

// ---- the independent readers ------------------------------------------------------------

// The group file at path holds exactly these variables, in this order, as libtifiles reads it.
void expectgroup(const std::string &path, const fixture &m, const std::vector<var> &want) {
  SCOPED_TRACE(path);
  ASSERT_TRUE(tifiles_file_is_regular(path.c_str()));
  FileContent *c = tifiles_content_create_regular(m.cm);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tifiles_file_read_regular(path.c_str(), c), 0);
  EXPECT_EQ(c->model, m.cm);
  EXPECT_EQ(c->checksum, c->stored_checksum);
  EXPECT_EQ(c->num_entries, want.size());
  for (unsigned i = 0; i < c->num_entries && i < want.size(); i++) {
    SCOPED_TRACE(i);
    VarEntry *e = c->entries[i];
    EXPECT_EQ(std::string(e->name), want[i].name);
    EXPECT_EQ(e->type, want[i].type);
    EXPECT_EQ(bytes(e->data, e->data + e->size), want[i].data);
  }
  tifiles_content_delete_regular(c);
}

void writebackup(const std::string &path, const fixture &m) {
  BackupContent *c = backupcontent(m.cm, m.backup);
  ASSERT_NE(c, nullptr);
  strcpy(c->comment, "backup by libtifiles");
  ASSERT_EQ(tifiles_file_write_backup(path.c_str(), c), 0);
  tifiles_content_delete_backup(c);
}

// The backup file at path holds exactly the calculator's backup, as libtifiles reads it.
void expectbackup(const std::string &path, const fixture &m) {
  SCOPED_TRACE(path);
  ASSERT_TRUE(tifiles_file_is_backup(path.c_str()));
  BackupContent *c = tifiles_content_create_backup(m.cm);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tifiles_file_read_backup(path.c_str(), c), 0);
  EXPECT_EQ(c->checksum, c->stored_checksum);
  EXPECT_TRUE(frombackup(c) == m.backup);
  tifiles_content_delete_backup(c);
}

// The picture at path is the calculator's screen, each pixel scale x scale, as libpng reads it.
void expectpicture(const std::string &path, const fixture &m, unsigned scale) {
  SCOPED_TRACE(path);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << img.message;
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) << img.message;
  ASSERT_EQ(img.width, m.perrow() * 8 * scale);
  ASSERT_EQ(img.height, 64 * scale);
  bytes bits = screenbits(m);
  long wrong = 0;
  for (unsigned y = 0; y < img.height; y++)
    for (unsigned x = 0; x < img.width; x++) {
      unsigned cx = x / scale, cy = y / scale;
      bool set = bits[cy * m.perrow() + cx / 8] & (0x80 >> (cx % 8));
      const uint8_t *p = &rgb[(size_t{y} * img.width + x) * 3];
      uint32_t got = uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
      wrong += got != (set ? LCD_INK : LCD_BACKGROUND);
    }
  EXPECT_EQ(wrong, 0) << "pixels that are not the calculator's";
}

// The screen dump at path holds the calculator's screen, laid out as the program saves one;
// libtifiles knows its head for one of the model.
void expectdump(const std::string &path, const fixture &m) {
  bytes f = recs::readall(path);
  EXPECT_TRUE(tifiles_file_has_ti_header(path.c_str())) << path;
  EXPECT_EQ(tifiles_signature2calctype(std::string(f.begin(), f.begin() + std::min<size_t>(8, f.size())).c_str()), m.cm);
  EXPECT_EQ(f, screendump(m)) << path;
}

// ---- the folder the cell works in -------------------------------------------------------

// fix/ holds what the test wrote, pc/ is the PC's current folder (where it saves), cable the
// cable file; all removed at the end.
struct place {
  std::string dir, fix, pc, cablefile, old;
  place() {
    char *cwd = getcwd(nullptr, 0);
    old = cwd ? cwd : "/";
    free(cwd);
    std::string t = (fs::temp_directory_path() / "marqil-matrix.XXXXXX").string();
    dir = mkdtemp(t.data()) ? t : "";
    fix = dir + "/fix", pc = dir + "/pc", cablefile = dir + "/cable";
    fs::create_directories(fix);
    fs::create_directories(pc);
    if (chdir(pc.c_str()) != 0) dir.clear();
  }
  ~place() {
    if (chdir(old.c_str()) != 0) { /* stay where we are */ }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // The names in a folder of pc (hidden ones included), sorted.
  std::vector<std::string> names(const std::string &sub = "") const {
    std::vector<std::string> v;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(pc + (sub.empty() ? "" : "/" + sub), ec)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
  }
  // How many files a save has finished there (a save in progress is a hidden file).
  int saved(const std::string &sub = "") const {
    int n = 0;
    for (const std::string &s : names(sub)) n += s[0] != '.';
    return n;
  }
};

std::string slurptext(const std::string &path) {
  bytes b = recs::readall(path);
  return {b.begin(), b.end()};
}

// ---- the far end: the calculator on each cable --------------------------------------------

struct farend {
  cable c;
  const fixture &m;
  const place &p;
  std::string mem, scr, bak;           // the files that fill the calculator
  bool sendsbackup = false;            // SEND sends the backup, not the group
  std::unique_ptr<graycalc> gray;
  std::unique_ptr<usbcalc> usb;
  std::unique_ptr<calcproc::calcprocess> calc;
  std::function<bool(int)> listening; // the PC waits for the calculator to send, after so many presses
  int presses = 0;

  farend(cable cc, const fixture &mm, const place &pp) : c(cc), m(mm), p(pp) {
    mem = p.fix + "/mem" + m.ext();
    scr = p.fix + "/screen.dmp";
    bak = p.fix + "/mem" + m.bext();
    writegroup(mem, m.cm, m.mem);
    writebackup(bak, m);
    recs::writeall(scr, screendump(m));
  }
  std::string modelarg() const { return m.n == 85 ? "85" : "82"; }
  std::vector<std::string> loads() const {
    std::vector<std::string> v{"--sim-load=" + mem, "--sim-load=" + scr, "--sim-load=" + bak};
    if (sendsbackup) v.push_back("--sim-send=backup");
    return v;
  }

  // Starts the calculator; the options that make the PC reach it.
  std::vector<std::string> start() {
    std::vector<std::string> pc;
    switch (c) {
    case cable::sim:
      pc = {"--sim=" + modelarg()};
      for (auto &l : loads()) pc.push_back(l);
      return pc;
    case cable::file: {
      std::vector<std::string> a = loads();
      a.insert(a.begin(), "--calc=" + modelarg());
      calc = std::make_unique<calcproc::calcprocess>(p.cablefile, a);
      EXPECT_GT(calc->pid, 0);
      // The PC joins once the calculator holds its slot.
      EXPECT_TRUE(calcproc::within(60000, [&] { return joined(); }));
      pc = {"--cable=" + p.cablefile};
      break;
    }
    case cable::gray:
      gray = std::make_unique<graycalc>(modelarg(), loads());
      EXPECT_FALSE(gray->path.empty());
      pc = {gray->option()};
      break;
    case cable::silver: {
      usb = std::make_unique<usbcalc>(m.n);
      usb->calc.clear();
      std::string err;
      EXPECT_TRUE(usb->calc.load(mem, err)) << err;
      EXPECT_TRUE(usb->calc.load(scr, err)) << err;
      EXPECT_TRUE(usb->calc.load(bak, err)) << err;
      usb->calc.sendbackup = sendsbackup;
      usb->listening = [this](int n) { return listening && listening(n); };
      pc = {"--silver"};
      break;
    }
    }
    pc.push_back("--model=" + modelarg());
    return pc;
  }
  bool joined() const {
    bytes b = recs::readall(p.cablefile);
    return b.size() == CABLE_SIZE && (b[64] | b[65] | b[66] | b[67]) != 0;
  }
  // The calculator presses SEND by itself when the PC listens.
  bool pressesitself() const { return c == cable::sim || c == cable::file; }
  // The user at a GrayLink's calculator presses SEND once the PC listens (the SilverLink's
  // seam asks by itself).
  void user() {
    if (c == cable::gray && listening && listening(presses)) {
      gray->presssend();
      presses++;
    }
  }
  int pressed() const { return usb ? usb->presses : presses; }
};

// ---- the pauses of a batch -----------------------------------------------------------------

// How long the PC listened between the save of one transfer and the next transfer: told, at
// each look, how many saves have been finished, whether the PC listens with nothing come yet,
// and whether a byte of a new transfer has come. A pause runs from the first look that saw
// the PC listen after a save to the last one before the next transfer was seen: no longer
// than the PC really listened, however seldom the looks come.
struct pausewatch {
  enum { TRANSFER, SAVED, LISTENING } state = TRANSFER;
  int saves = 0;
  clk::time_point since{}, lastidle{};
  std::vector<clk::duration> pauses;
  void look(clk::time_point now, int saved, bool listening, bool bytecame) {
    if (state == LISTENING && (bytecame || saved > saves)) pauses.push_back(lastidle - since), state = TRANSFER;
    if (saved > saves) saves = saved, state = SAVED;
    if (state == SAVED && listening) state = LISTENING, since = lastidle = now;
    else if (state == LISTENING && listening) lastidle = now;
  }
};

// ---- the full-screen commands, in this process ----------------------------------------------

// Keys that wait for the screen (stepkeys), and at each look at the keyboard the user at the
// calculator, and the guard: a screen that has not changed for STALLED takes the break.
struct cellkeys : stepkeys {
  farend &far;
  size_t lasthash = 0;
  clk::time_point changed = clk::now(), looked{}, pumped{};
  bool broke = false;
  std::function<void(clk::time_point)> watch; // at each look, in the program's own thread
  cellkeys(farend &f, std::vector<step> s) : stepkeys(std::move(s)), far(f) {}
  void pump(bool wait) override {
    auto now = clk::now();
    // The link samples the keys at every step: look at the screen and the folder (costly)
    // only every few milliseconds.
    if (!wait && now - pumped < std::chrono::milliseconds(2)) return;
    pumped = now;
    far.user();
    if (watch) watch(now);
    if (now - looked > std::chrono::milliseconds(100)) {
      looked = now;
      size_t hsh = std::hash<std::string>{}(screentext());
      if (hsh != lasthash) lasthash = hsh, changed = now;
      if (now - changed > STALLED && !broke) {
        broke = true;
        ADD_FAILURE() << "the screen stood still: the transfer stalled\n" << screen();
        breakpush();
        return;
      }
    }
    stepkeys::pump(wait);
  }
};

// The k-th file of a batch, as the batch names it: the first variable's name, then -2, -3
// and so on.
std::string batchname(const fixture &m, int k) { return "FIRST" + (k > 1 ? "-" + std::to_string(k) : "") + m.ext(); }

// The folder sub of pc holds the files of a batch and nothing else, each of them the
// calculator's memory: one for each press of SEND where the test is the calculator's user;
// where the calculator presses SEND by itself, the PC listened for a person's pause after
// each save before the next transfer began.
void expectbatch(const place &p, const std::string &sub, const fixture &m, const farend &far,
                 const std::vector<clk::duration> &pauses) {
  std::vector<std::string> got = p.names(sub), want;
  ASSERT_GE(got.size(), size_t{BATCHFILES});
  for (int k = 1; k <= static_cast<int>(got.size()); k++) want.push_back(batchname(m, k));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << "nothing but the files of the batch";
  std::string dir = p.pc + (sub.empty() ? "" : "/" + sub) + "/";
  for (const std::string &f : got) expectgroup(dir + f, m, m.mem);
  if (!far.pressesitself()) {
    EXPECT_EQ(static_cast<int>(got.size()), far.pressed()) << "a file for each press of SEND";
    return;
  }
  ASSERT_FALSE(pauses.empty()) << "no transfer seen after a save";
  for (clk::duration d : pauses) EXPECT_GE(d, SENDPAUSE) << "SEND pressed again with no pause";
}

void fullscreen(const transfer &t, farend &far, const place &p) {
  const fixture &m = far.m;
  std::vector<std::string> args = far.start();
  if (::testing::Test::HasFailure()) return;
  std::string got = "got" + m.ext(), bgot = "got" + m.bext(), snd = p.fix + "/snd" + m.ext();
  if (t.t == op::X) writegroup(snd, m.cm, m.sent);
  auto saveprompt = showing("Save to file?");
  auto pause = showing("shows the next rows of the picture");
  std::vector<stepkeys::step> steps;
  switch (t.t) {
  case op::R:
  case op::Rbackup:
    far.listening = [&](int n) { return n == 0 && shows("Waiting..."); };
    steps = {{"r"}, {(t.t == op::R ? got : bgot) + "\r", saveprompt}};
    break;
  case op::X:
    far.listening = [&](int n) { return n == 0 && shows("Waiting..."); };
    steps = {{"x"}, {snd + "\r"}, {"r", showing("Data transfered successfully.")}, {got + "\r", saveprompt}};
    break;
  case op::Sdump:
  case op::Spng:
    steps = {{"s"}, {" ", pause}, {" ", pause}, {t.t == op::Spng ? "scr.png\r" : "scr.dmp\r", saveprompt}};
    break;
  case op::B:
    far.listening = [&](int n) {
      return n < BATCHFILES && shows("Waiting...") && p.saved() == n;
    };
    steps = {{"b"}, {"\x03", [&] { return p.saved() >= BATCHFILES; }}};
    break;
  default:
    FAIL() << "not a full-screen transfer";
  }

  std::optional<ptysonly> devices; // the GrayLink reaches pseudo-terminals only
  if (far.c == cable::gray) devices.emplace();
  headless hd;
  cellkeys keys(far, std::move(steps));
  pausewatch pw;
  tilink L; // the program's link
  // The buffer's fill level: 0 once the next receive has begun, and up again at its first byte.
  if (t.t == op::B) keys.watch = [&](clk::time_point now) { pw.look(now, p.saved(), L.hl == 0, L.hl > 0); };
  setkeys(&keys);
  std::vector<const char *> argv;
  for (auto &a : args) argv.push_back(a.c_str());
  int status = runprogram(L, argv);
  std::string shown = screen();
  L.settransport(nullptr); // the cable goes, as it does when the program ends
  EXPECT_EQ(status, -1) << "the program ended\n" << shown;
  EXPECT_TRUE(keys.done()) << "not every key was typed\n" << shown;

  switch (t.t) {
  case op::R:
    EXPECT_TRUE(shows("Done!")) << shown;
    expectgroup(p.pc + "/" + got, m, m.mem);
    break;
  case op::Rbackup:
    EXPECT_TRUE(shows("Done!")) << shown;
    expectbackup(p.pc + "/" + bgot, m);
    break;
  case op::X: {
    EXPECT_TRUE(shows("Done!")) << shown;
    std::vector<var> both = m.mem;
    both.insert(both.end(), m.sent.begin(), m.sent.end());
    expectgroup(p.pc + "/" + got, m, both);
    break;
  }
  case op::Sdump:
    EXPECT_TRUE(shows("Done!")) << shown;
    expectdump(p.pc + "/scr.dmp", m);
    break;
  case op::Spng:
    EXPECT_TRUE(shows("Done!")) << shown;
    expectpicture(p.pc + "/scr.png", m, 4);
    break;
  case op::B:
    EXPECT_TRUE(shows("User break.")) << shown;
    expectbatch(p, "", m, far, pw.pauses);
    break;
  default:
    break;
  }
}

// ---- the transfers for scripts: the real binary with no terminal --------------------------

struct ran {
  int status = -1;
  std::string err;
};

// Runs the binary (in pc, standard input and output /dev/null, standard error into a file)
// until it ends; stop says when to send it SIGTERM. A run that stalls is killed.
ran runbinary(const place &p, farend &far, const std::vector<std::string> &args, const std::function<bool()> &stop,
              const std::function<void(clk::time_point, const std::string &err)> &watch) {
  std::string errpath = p.dir + "/err";
  calcproc::process pc(args, errpath);
  ran o;
  if (pc.pid <= 0) {
    ADD_FAILURE() << "cannot start " << MARQIL_BIN;
    return o;
  }
  bool stopped = false;
  std::string seen;
  auto changed = clk::now();
  while ((o.status = pc.wait(10)) == -1) {
    far.user();
    if (!stopped && stop && stop()) stopped = true, kill(pc.pid, SIGTERM);
    std::string err = slurptext(errpath);
    if (watch) watch(clk::now(), err);
    std::string now = err + std::to_string(p.names().size());
    if (now != seen) seen = now, changed = clk::now();
    if (clk::now() - changed > STALLED) {
      ADD_FAILURE() << "the run stalled: killed\n" << slurptext(errpath);
      pc.stop(SIGKILL);
      break;
    }
  }
  o.err = slurptext(errpath);
  return o;
}

// The same through the binary's own script path in this process, for the cable whose seam
// lives here: standard error goes into a file meanwhile; stop raises SIGTERM, which the
// script path takes as it does in the binary.
ran runhere(const place &p, farend &far, const std::vector<std::string> &args, const std::function<bool()> &stop) {
  std::string errpath = p.dir + "/err";
  fflush(stderr);
  int saved = dup(2);
  int fd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  bool raised = false;
  auto listening = far.listening;
  // Asked by the seam, in the middle of the run, while the PC reads.
  far.listening = [&](int n) {
    if (!raised && stop && stop()) {
      raised = true;
      far.usb->afterstop = 0;
      raise(SIGTERM);
      return false;
    }
    return listening && listening(n);
  };
  std::vector<std::string> a{"marqil"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  ran o;
  o.status = runscript(static_cast<int>(a.size()), argv.data());
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  far.listening = listening;
  o.err = slurptext(errpath);
  return o;
}

bool has(const ran &r, const std::string &line) { return r.err.find(line + "\n") != std::string::npos; }

void script(const transfer &t, farend &far, const place &p) {
  const fixture &m = far.m;
  std::vector<std::string> args = far.start();
  if (::testing::Test::HasFailure()) return;
  std::string got = "got" + m.ext(), bgot = "got" + m.bext(), snd = p.fix + "/snd" + m.ext();
  const std::string waiting = "Waiting for the calculator to send...";
  std::function<bool()> stop;
  auto errhas = [&](const std::string &s) { return slurptext(p.dir + "/err").find(s) != std::string::npos; };
  switch (t.t) {
  case op::recv:
  case op::recvbackup:
    args.push_back("--recv=" + (t.t == op::recv ? got : bgot));
    far.listening = [&](int n) { return n == 0 && errhas(waiting); };
    break;
  case op::send:
    writegroup(snd, m.cm, m.sent);
    args.push_back("--send=" + snd);
    args.push_back("--recv=" + got);
    far.listening = [&](int n) { return n == 0 && errhas(waiting); };
    break;
  case op::screendump: args.push_back("--screen=scr.dmp"); break;
  case op::screenpng: args.push_back("--screen=scr.png"); break;
  case op::batch:
    args.push_back("--batch=saved");
    far.listening = [&](int n) {
      return n < BATCHFILES && errhas("Saving every transfer into saved until stopped...") &&
             p.saved("saved") == n;
    };
    stop = [&] { return p.saved("saved") >= BATCHFILES; };
    break;
  default:
    FAIL() << "not a transfer for scripts";
  }
  // In standard error a save ends with "... into saved/NAME.", and the next transfer's first
  // variable begins its lines with "Received FIRST,"; on the cable file the next transfer
  // shows sooner, as the calculator's first pull of a line (the PC pulls none while it listens).
  pausewatch pw;
  std::function<void(clk::time_point, const std::string &)> watch;
  if (t.t == op::batch)
    watch = [&](clk::time_point now, const std::string &err) {
      size_t saves = count(err, " into saved/"), last = err.rfind(" into saved/");
      bool next = last != std::string::npos && err.find("Received FIRST,", last) != std::string::npos;
      if (far.c == cable::file) next = next || calcproc::cablepulls(p.cablefile) != 0;
      pw.look(now, static_cast<int>(saves), true, next);
    };
  ran r = far.c == cable::silver ? runhere(p, far, args, stop) : runbinary(p, far, args, stop, watch);
  SCOPED_TRACE("standard error:\n" + r.err);
  if (far.usb) {
    EXPECT_FALSE(far.usb->stalled) << "the run stood still until its cable was taken away";
    EXPECT_FALSE(far.usb->ignored) << "SIGTERM did not end the wait on the cable";
  }
  std::string tm = m.n == 85 ? "TI-85" : "TI-82";
  switch (t.t) {
  case op::recv:
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "Received " + std::to_string(m.mem.size()) + " variables into " + got + "."));
    expectgroup(p.pc + "/" + got, m, m.mem);
    break;
  case op::recvbackup:
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "Received a backup into " + bgot + "."));
    expectbackup(p.pc + "/" + bgot, m);
    break;
  case op::send: {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "Sent " + std::to_string(m.sent.size()) + " variables from " + snd + "."));
    std::vector<var> both = m.mem;
    both.insert(both.end(), m.sent.begin(), m.sent.end());
    EXPECT_TRUE(has(r, "Received " + std::to_string(both.size()) + " variables into " + got + "."));
    expectgroup(p.pc + "/" + got, m, both);
    break;
  }
  case op::screendump:
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "Saved the " + tm + " screen as scr.dmp."));
    expectdump(p.pc + "/scr.dmp", m);
    break;
  case op::screenpng: {
    EXPECT_EQ(r.status, 0);
    std::string size = std::to_string(m.perrow() * 8 * 4) + "x256";
    EXPECT_TRUE(has(r, "Saved the " + tm + " screen as scr.png (" + size + " pixels)."));
    expectpicture(p.pc + "/scr.png", m, 4);
    break;
  }
  case op::batch: {
    EXPECT_EQ(r.status, 143);
    size_t n = p.names("saved").size();
    EXPECT_NE(r.err.find("Interrupted by SIGTERM"), std::string::npos);
    EXPECT_NE(r.err.find(std::to_string(n) + " files saved.\n"), std::string::npos);
    expectbatch(p, "saved", m, far, pw.pauses);
    break;
  }
  default:
    break;
  }
}

// ---- the cells ----------------------------------------------------------------------------

struct cellcase {
  const transfer *t;
  cable c;
  int model;
};

std::vector<cellcase> cells() {
  std::vector<cellcase> v;
  for (const transfer &t : table)
    for (cable c : cables)
      for (int m : models) v.push_back({&t, c, m});
  return v;
}

// The cell's name in gtest's messages, in place of its bytes.
void PrintTo(const cellcase &k, std::ostream *os) {
  *os << k.t->name << " on " << cablenames[static_cast<int>(k.c)] << ", TI-" << k.model;
}

struct Matrix : ::testing::TestWithParam<cellcase> {
  static void SetUpTestSuite() { tifiles_library_init(); }
  static void TearDownTestSuite() { tifiles_library_exit(); }
};

TEST_P(Matrix, SavesExactlyWhatTheCalculatorHeldOrWasSent) {
  const cellcase &k = GetParam();
  if (const char *why = k.t->cannot[static_cast<int>(k.c)]) GTEST_SKIP() << why;
  place p;
  ASSERT_FALSE(p.dir.empty());
  fixture m = modelof(k.model);
  farend far(k.c, m, p);
  far.sendsbackup = k.t->t == op::Rbackup || k.t->t == op::recvbackup;
  if (k.t->how == side::fullscreen) fullscreen(*k.t, far, p);
  else script(*k.t, far, p);
}

INSTANTIATE_TEST_SUITE_P(Cells, Matrix, ::testing::ValuesIn(cells()), [](const auto &info) {
  const cellcase &k = info.param;
  return std::string(k.t->name) + "_" + cablenames[static_cast<int>(k.c)] + "_" + std::to_string(k.model);
});

} // namespace
