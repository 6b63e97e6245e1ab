// The virtual calculator driven by an independent PC: TiLP's libticalcs2, written against
// real calculators by other people. Its cable layer is bridged to the program's own link
// procedures (a link's sendbyt, recvbyt) over the in-process simulated cable, so every byte
// crosses the same four-step handshake a real link would, in lock-step and deterministically.
#include <gtest/gtest.h>

// The libraries' headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <ticalcs.h>
#include <cmdz80.h>
#include <tifiles.h>
#undef restrict

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calcproc.h"
#include "console/headless.h"
#include "cable/simcable.h"
#include "vcalc/vcalc.h"
#include "records.h"
#include "link/link.h"
#include "testutil.h"
#include "tibackup.h"

namespace {

using recs::bytes;

// ---- the bridge -----------------------------------------------------------------------

// libticables2 sends every byte of every cable through its handle's table of cable
// operations. A handle made for the null cable gets this table in its place: its send and
// receive run the bytes through the sendbyt and recvbyt of a link, and report a time-out as a
// real cable does (the library's event hook could only watch the bytes, not deliver them or
// fail).

// Status reads one byte may wait before the cable reports a time-out: far more than a
// calculator that answers ever needs (a byte is some 32 reads, SEND is pressed after a few
// hundred idle ones), and counted, not timed, so that a busy machine changes nothing.
enum : long { BYTEREADS = 200000 };

tilink *bridge;       // the link whose procedures carry the bridge's bytes
guardedline *bridged; // the simulated cable under it (none: the cable file, whose waits a
                      // watchdog of the test's bounds)

void arm() {
  if (bridged) bridged->budget = bridged->reads + BYTEREADS;
}

int brg_ok(CableHandle *) { return 0; }
int brg_timeout(CableHandle *) { return 0; }
int brg_probe(CableHandle *) { return 0; }
int brg_check(CableHandle *, int *status) {
  *status = STATUS_NONE;
  return 0;
}
int brg_setline(CableHandle *, int) { return 0; }
int brg_getline(CableHandle *) { return 1; }
int brg_getraw(CableHandle *, int *state) {
  *state = 3;
  return 0;
}
int brg_setdevice(CableHandle *, const char *) { return 0; }
int brg_info(CableHandle *, CableDeviceInfo *info) {
  info->family = CABLE_FAMILY_DBUS;
  info->variant = CABLE_VARIANT_UNKNOWN;
  return 0;
}

// Every byte through the PC's own link procedures; a wait that runs out of reads is the
// cable's time-out, as a real cable reports one.
int brg_send(CableHandle *, uint8_t *data, uint32_t len) {
  try {
    for (uint32_t i = 0; i < len; i++) {
      arm();
      bridge->sendbyt(data[i]);
    }
  } catch (linebreak &) {
    bridge->release();
    return ERROR_WRITE_TIMEOUT;
  }
  return 0;
}
int brg_recv(CableHandle *, uint8_t *data, uint32_t len) {
  try {
    for (uint32_t i = 0; i < len; i++) {
      arm();
      data[i] = bridge->recvbyt();
    }
  } catch (linebreak &) {
    bridge->release();
    return ERROR_READ_TIMEOUT;
  }
  return 0;
}

CableFncts bridgecable = {
    CABLE_NUL, "BRG", "Bridge", "the program's link procedures on the simulated cable", 0,
    brg_ok, brg_ok, brg_ok, brg_ok, brg_probe, brg_timeout,
    brg_send, brg_recv, brg_check,
    brg_setline, brg_setline, brg_getline, brg_getline, brg_setline, brg_getraw,
    brg_setdevice, brg_info,
};

// What the libraries log (glib's messages, criticals included: the library asks its cable
// for 0 bytes after a packet without data, and complains of it), kept for a failure's report
// instead of filling the test's output.
std::string liblog;
void keeplog(const gchar *domain, GLogLevelFlags, const gchar *msg, gpointer) {
  liblog += std::string(domain ? domain : "") + ": " + msg + "\n";
  if (liblog.size() > 20000) liblog.erase(0, liblog.size() - 10000);
}

std::string errtext(int e) {
  char *m = nullptr;
  if (ticalcs_error_get(e, &m) == 0 && m) {
    std::string s = m;
    ticalcs_error_free(m);
    return s;
  }
  return "error " + std::to_string(e);
}

std::string packets(const vcalc &c) {
  std::string s;
  char b[64];
  for (const vcalc::pkt &p : c.log) {
    snprintf(b, sizeof b, "%s %02x %02x len %u data %zu\n", p.out ? "calc>" : "pc>  ", p.id, p.cmd, p.len, p.data.size());
    s += b;
  }
  return s;
}

// ---- what goes across ---------------------------------------------------------------

struct var {
  std::string name; // raw, as the calculator spells it
  uint8_t type;
  bytes data;
  bool operator==(const var &) const = default;
};

std::ostream &operator<<(std::ostream &o, const var &v) {
  return o << "{" << ::testing::PrintToString(v.name) << " type " << int(v.type) << ", " << v.data.size() << " bytes}";
}

std::vector<var> held(const vcalc &c) {
  std::vector<var> v;
  for (const vvar &x : c.vars) {
    bytes n = c.name(x);
    v.push_back({std::string(n.begin(), n.end()), x.type(), x.data});
  }
  return v;
}

std::vector<var> entries(const FileContent *fc) {
  std::vector<var> v;
  for (unsigned i = 0; i < fc->num_entries; i++) {
    const VarEntry *e = fc->entries[i];
    v.push_back({e->name, e->type, bytes(e->data, e->data + e->size)});
  }
  return v;
}

FileContent *content(CalcModel cm, const std::vector<var> &vars) {
  FileContent *fc = tifiles_content_create_regular(cm);
  for (const var &v : vars) {
    VarEntry *e = tifiles_ve_create_alloc_data(static_cast<uint32_t>(v.data.size()));
    strcpy(e->name, v.name.c_str());
    e->type = v.type;
    e->size = static_cast<uint32_t>(v.data.size());
    memcpy(e->data, v.data.data(), v.data.size());
    tifiles_content_add_entry(fc, e);
  }
  return fc;
}

bytes counted(size_t n, uint8_t first) {
  bytes b = recs::pattern(n + 2, first);
  b[0] = static_cast<uint8_t>(n), b[1] = static_cast<uint8_t>(n >> 8);
  return b;
}

// Variables of common types in each model's layouts (TI-82 names are tokens: L1 0x5D 0x00,
// [A] 0x5C 0x00, Y1 0x5E 0x10, Pic1 0x60 0x00).
std::vector<var> sample(int model) {
  if (model == 85)
    return {
        {"X", 0x00, {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}},
        {"Z", 0x01, recs::pattern(20, 40)},
        {"LIST1", 0x04, [] { bytes b = recs::pattern(2 + 4 * 10, 9); b[0] = 4, b[1] = 0; return b; }()},
        {"GREETING", 0x0C, {5, 0, 'H', 'e', 'l', 'l', 'o'}},
        {"PROG", 0x12, counted(3000, 3)},
    };
  return {
      {"A", 0x00, {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}},
      {"\x5D", 0x01, [] { bytes b = recs::pattern(2 + 3 * 9, 4); b[0] = 3, b[1] = 0; return b; }()},
      {"\x5E\x10", 0x03, {2, 0, 0xC2, 0x58}},
      {"PRGM1234", 0x05, counted(2500, 77)},
      {"\x60", 0x07, counted(756, 2)},
  };
}

bk heldbackup(const vcalc &c) {
  const vbackup &b = c.backup;
  bk r{b.hdr.at(2), recs::word(b.hdr, 7), {b.part[0], b.part[1], b.part[2]}};
  return r;
}

// The model and quirks of every case.
struct kind {
  int model;
  bool quirks;
};
const kind kinds[] = {{85, false}, {85, true}, {82, false}, {82, true}};
std::string name(const kind &k) { return "TI-" + std::to_string(k.model) + (k.quirks ? " with quirks" : ""); }

// ---- the fixture ----------------------------------------------------------------------

struct Ticalcs : ::testing::Test {
  static void SetUpTestSuite() {
    g_log_set_default_handler(keeplog, nullptr);
    ticables_library_init();
    tifiles_library_init();
    ticalcs_library_init();
  }
  static void TearDownTestSuite() {
    ticalcs_library_exit();
    tifiles_library_exit();
    ticables_library_exit();
  }

  recs::scratchdir dir;
  headless hd;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> link; // the PC's link over line, which the bridge drives
  vcalc *calc = nullptr;
  CableHandle *cable = nullptr;
  CalcHandle *pc = nullptr;
  CalcModel cm = CALC_TI85;

  void TearDown() override { unplug(); }
  std::vector<var> recvvars(int &e);
  int sendvars(const std::vector<var> &vars);

  // The exchange so far, for a failure's report: the packets either way, and the log.
  std::string report(int e) const {
    return errtext(e) + "\n" + (calc ? packets(*calc) : "") + liblog;
  }

  void plug(int model, bool quirks, bool empty = false) {
    unplug();
    liblog.clear();
    auto c = std::make_unique<vcalc>(model);
    c->quirks = quirks;
    if (empty) c->clear();
    calc = c.get();
    line = std::make_unique<guardedline>(std::move(c));
    bridged = line.get();
    link = std::make_unique<screenlink>(*line);
    bridge = link.get();
    link->release();
    cm = model == 85 ? CALC_TI85 : CALC_TI82;
    cable = ticables_handle_new(CABLE_NUL, PORT_1);
    ASSERT_NE(cable, nullptr);
    cable->cable = &bridgecable;
    pc = ticalcs_handle_new(cm);
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(ticalcs_cable_attach(pc, cable), 0);
  }
  void unplug() {
    if (pc) {
      ticalcs_cable_detach(pc);
      ticalcs_handle_del(pc);
      pc = nullptr;
    }
    if (cable) {
      ticables_handle_del(cable);
      cable = nullptr;
    }
    bridge = nullptr, bridged = nullptr;
    link.reset();
    line.reset();
    calc = nullptr;
  }
};

// libticalcs2's receive of what the user sends from the calculator (its non-silent receive,
// as the TI-82 and TI-85 only send when their user presses SEND).
std::vector<var> Ticalcs::recvvars(int &e) {
  FileContent *fc = tifiles_content_create_regular(cm);
  VarEntry *ve = nullptr;
  e = ticalcs_calc_recv_var_ns(pc, MODE_NORMAL, fc, &ve);
  if (ve) tifiles_ve_delete(ve); // a copy of the variable, when there is only one
  std::vector<var> got = entries(fc);
  // Saved by libtifiles, the group is one the calculator loads as the same variables.
  if (e == 0 && !got.empty()) {
    std::string f = std::string("got.") + (cm == CALC_TI85 ? "85g" : "82g");
    EXPECT_EQ(tifiles_file_write_regular(f.c_str(), fc, nullptr), 0);
    vcalc other(cm == CALC_TI85 ? 85 : 82);
    other.clear();
    std::string err;
    EXPECT_TRUE(other.load(f, err)) << err;
    EXPECT_EQ(held(other), got);
  }
  tifiles_content_delete_regular(fc);
  return got;
}

int Ticalcs::sendvars(const std::vector<var> &vars) {
  FileContent *fc = content(cm, vars);
  int e = ticalcs_calc_send_var(pc, MODE_SEND_ONE_VAR, fc);
  tifiles_content_delete_regular(fc);
  return e;
}

TEST_F(Ticalcs, ReceivesTheCalculatorsMemory) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks);
    int e;
    std::vector<var> got = recvvars(e);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(got, held(*calc));
    EXPECT_GE(got.size(), 5u);
    line->getmsr(); // the calculator sees the last bit completed
    EXPECT_TRUE(calc->idle());

    // Filled from a group file that libtifiles wrote, as --sim-load fills it, it sends
    // the very variables of the file.
    std::vector<var> vars = sample(k.model);
    FileContent *fc = content(cm, vars);
    std::string f = std::string("load.") + (k.model == 85 ? "85g" : "82g");
    ASSERT_EQ(tifiles_file_write_regular(f.c_str(), fc, nullptr), 0);
    tifiles_content_delete_regular(fc);
    calc->clear();
    std::string err;
    ASSERT_TRUE(calc->load(f, err)) << err;
    got = recvvars(e);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(got, vars);
  }
}

TEST_F(Ticalcs, SendsAGroupAndReceivesItBack) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks, true);
    std::vector<var> vars = sample(k.model);
    int e = sendvars(vars);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(held(*calc), vars);
    // The group ended with an end of transmission, acknowledged.
    ASSERT_GE(calc->log.size(), 2u);
    EXPECT_EQ(calc->log[calc->log.size() - 2].cmd, C_EOT);
    EXPECT_EQ(calc->log.back().cmd, C_ACK);
    // Sent again with one changed, it replaces that one in place.
    vars[1].data.back() ^= 0xFF;
    e = sendvars({vars[1]});
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(held(*calc), vars);

    std::vector<var> got = recvvars(e);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(got, vars);
  }
}

TEST_F(Ticalcs, ReceivesTheScreen) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks);
    for (int round = 0; round < 2; round++) { // and the calculator is ready for the next
      CalcScreenCoord sc{};
      sc.format = SCREEN_FULL;
      uint8_t *bitmap = nullptr;
      int e = ticalcs_calc_recv_screen(pc, &sc, &bitmap);
      EXPECT_EQ(e, 0) << report(e);
      if (e == 0) {
        EXPECT_EQ(sc.width, k.model == 85 ? 128u : 96u);
        EXPECT_EQ(sc.height, 64u);
        EXPECT_EQ(bytes(bitmap, bitmap + sc.width * sc.height / 8), calc->screen);
      }
      ticalcs_free_screen(bitmap);
      calc->screen[static_cast<size_t>(round) * 7] ^= 0x81;
    }
  }
}

bk samplebackup(int model) {
  return model == 85 ? bk{0x1D, 0x8BF7, {recs::pattern(1000, 1), recs::pattern(3000, 2), recs::pattern(77, 3)}}
                     : bk{0x0F, 0x9D0A, {recs::pattern(900, 4), recs::pattern(5, 5), recs::pattern(2600, 6)}};
}

TEST_F(Ticalcs, SendsABackupAndReceivesItBack) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks, true);
    bk want = samplebackup(k.model);
    BackupContent *bc = backupcontent(cm, want);
    int e = ticalcs_calc_send_backup(pc, bc);
    EXPECT_EQ(e, 0) << report(e);
    tifiles_content_delete_backup(bc);
    ASSERT_TRUE(calc->hasbackup);
    EXPECT_EQ(heldbackup(*calc), want);
    if (k.model == 85) {
      // The library ends a TI-85 backup with an end of transmission and does not wait for
      // an answer: the calculator's acknowledge waits on the line until the calculator gives
      // the exchange up, and the next transfer starts on idle lines.
      ASSERT_GE(calc->log.size(), 2u);
      EXPECT_EQ(calc->log[calc->log.size() - 2].cmd, C_EOT);
      EXPECT_TRUE(calc->link.busy());
      calc->giveupms = 50; // only now: a transfer slowed by a busy machine is not given up
      usleep(200 * 1000);
      line->getmsr();
      EXPECT_EQ(calc->giveups, 1);
      EXPECT_EQ(line->farpulls(), 0);
      calc->giveupms = 2000;
      // The PC has read the lines since the give-up and then paused (its user starts the
      // next transfer): it has visibly left that exchange, and SEND comes at once.
      usleep(static_cast<useconds_t>(2 * calc->rearmms) * 1000);
    }

    calc->sendbackup = true;
    bc = tifiles_content_create_backup(cm);
    e = ticalcs_calc_recv_backup(pc, bc);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(frombackup(bc), want);
    tifiles_content_delete_backup(bc);
  }
}

TEST_F(Ticalcs, ReceivesTheBackupItMakesOfItsMemory) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks);
    calc->sendbackup = true;
    BackupContent *bc = tifiles_content_create_backup(cm);
    int e = ticalcs_calc_recv_backup(pc, bc);
    EXPECT_EQ(e, 0) << report(e);
    vbackup made = calc->makebackup();
    bk want{made.hdr.at(2), recs::word(made.hdr, 7), {made.part[0], made.part[1], made.part[2]}};
    EXPECT_EQ(frombackup(bc), want);
    // Saved by libtifiles, it is a backup the calculator loads.
    std::string f = std::string("got.") + (k.model == 85 ? "85b" : "82b");
    EXPECT_EQ(tifiles_file_write_backup(f.c_str(), bc), 0);
    tifiles_content_delete_backup(bc);
    vcalc other(k.model);
    std::string err;
    EXPECT_TRUE(other.load(f, err)) << err;
    EXPECT_TRUE(other.hasbackup);
    EXPECT_EQ(heldbackup(other), want);
  }
}

size_t headersin(const vcalc &c) {
  size_t n = 0;
  for (const vcalc::pkt &p : c.log) n += !p.out && p.cmd == C_VAR;
  return n;
}

// The reasons of a skip packet as the library reads them: 2 skips the variable and goes on
// with the next, 3 (out of memory) ends the transfer there. (1, exit, ends it too.)
TEST_F(Ticalcs, ARefusedVariableIsSkippedOrEndsTheTransferForWantOfMemory) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    std::vector<var> vars = sample(k.model);
    // The big program second.
    auto big = std::max_element(vars.begin(), vars.end(), [](const var &a, const var &b) { return a.data.size() < b.data.size(); });
    std::iter_swap(vars.begin() + 1, big);
    // No room for the program: it is refused, and nothing after it is sent.
    plug(k.model, k.quirks, true);
    calc->memory = 1000;
    int e = sendvars(vars);
    EXPECT_EQ(e, 0) << report(e); // the library takes it as the end, not as a failure
    EXPECT_EQ(held(*calc), std::vector<var>{vars[0]});
    EXPECT_EQ(headersin(*calc), 2u);
    std::vector<uint8_t> tail;
    for (size_t i = calc->log.size() >= 4 ? calc->log.size() - 4 : 0; i < calc->log.size(); i++)
      tail.push_back(calc->log[i].cmd);
    EXPECT_EQ(tail, (std::vector<uint8_t>{C_SKIP, C_ACK, C_EOT, C_ACK})) << report(e);

    // Every header skipped: the library goes on to the next one each time, and ends with
    // an end of transmission.
    plug(k.model, k.quirks, true);
    calc->faults.nocts = C_SKIP;
    e = sendvars(vars);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_TRUE(calc->vars.empty());
    EXPECT_EQ(headersin(*calc), vars.size());
    ASSERT_GE(calc->log.size(), 2u);
    EXPECT_EQ(calc->log[calc->log.size() - 2].cmd, C_EOT);
  }
}

// Room is checked against the data that comes, not only against the size its header
// announced: a data packet far larger than announced, sent packet by packet with the
// library's own commands, is refused with skip (out of memory) and nothing is kept.
TEST_F(Ticalcs, DataLargerThanAnnouncedAndThanTheMemoryIsRefused) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks, true);
    calc->memory = 1000;
    bytes big = counted(3000, 9);
    uint16_t status = 0;
    uint8_t why = 0xFF;
    int e = k.model == 85 ? ti85_send_VAR(pc, 12, 0x12, "BIG") : ti82_send_VAR(pc, 12, 0x05, "BIG");
    if (!e) e = tiz80_recv_ACK(pc, &status);
    if (!e) e = tiz80_recv_SKP(pc, &why); // 0: clear to send
    ASSERT_EQ(e, 0) << report(e);
    ASSERT_EQ(why, 0);
    e = tiz80_send_ACK(pc, k.model == 85 ? 0x05 : 0x02);
    if (!e) e = tiz80_send_XDP(pc, static_cast<uint16_t>(big.size()), big.data(), k.model == 85 ? 0x05 : 0x02);
    ASSERT_EQ(e, 0) << report(e);
    e = tiz80_recv_SKP(pc, &why);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(why, 3) << report(e);
    EXPECT_TRUE(calc->vars.empty());
    EXPECT_EQ(calc->freemem(), 1000);
    // The calculator is ready for the next transfer, which fits.
    std::vector<var> small = sample(k.model);
    small.resize(2);
    e = sendvars(small);
    EXPECT_EQ(e, 0) << report(e);
    EXPECT_EQ(held(*calc), small);
  }
}

// A calculator that falls silent in the middle of a transfer: the library gets its cable's
// time-out, as from a real cable, and does not hang.
TEST_F(Ticalcs, ACalculatorThatFallsSilentIsATimeOut) {
  for (const kind &k : kinds) {
    SCOPED_TRACE(name(k));
    plug(k.model, k.quirks);
    calc->link.faults.silentafter = 30;
    int e;
    std::vector<var> got = recvvars(e);
    EXPECT_EQ(e, ERROR_READ_TIMEOUT) << report(e);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(calc->link.silent());
  }
}

// ---- across the cable file, to the calculator in a process of its own --------------------

// The library on the bridge over the cable file at path, as one PC process would be: joined
// while it lives, gone (its slot freed) with it.
struct cablepc {
  std::unique_ptr<cableline> line;
  std::unique_ptr<screenlink> link; // its waits ended by the watchdog's break (both Shift keys)
  CableHandle *cable = nullptr;
  CalcHandle *pc = nullptr;
  cablepc(const std::string &path, CalcModel cm) {
    std::string err;
    line = calcproc::pcend(path, err);
    EXPECT_TRUE(line) << err;
    if (!line) return;
    bridged = nullptr;
    link = std::make_unique<screenlink>(*line);
    bridge = link.get();
    link->release();
    cable = ticables_handle_new(CABLE_NUL, PORT_1);
    cable->cable = &bridgecable;
    pc = ticalcs_handle_new(cm);
    ticalcs_cable_attach(pc, cable);
  }
  ~cablepc() {
    if (pc) ticalcs_cable_detach(pc), ticalcs_handle_del(pc);
    if (cable) ticables_handle_del(cable);
    bridge = nullptr;
  }
};

// A TI-85 backup sent by one PC (the library ends it with an end of transmission whose answer
// it does not read, and goes), then received by the next PC, which joins at once: the
// calculator offers its answer to nobody, nor to the next PC, and the next PC takes no pull
// from before it came for a bit. Every round, with every core busy.
TEST_F(Ticalcs, ABackupSentThenReceivedByTheNextPcAcrossTheCableUnderLoad) {
  calcproc::scratch s;
  std::string path = s.path("cable");
  calcproc::calcprocess calc(path, {"--sim-send=backup"});
  ASSERT_GT(calc.pid, 0);
  calcproc::cpuload load;
  int rounds = calcproc::rounds(2, 8);
  for (int r = 0; r < rounds; r++) {
    SCOPED_TRACE(r);
    // A small backup of its own each round: what goes wrong, goes wrong at its header.
    bk want{0x1D, 0x8BF7, {recs::pattern(20, 1), recs::pattern(30, static_cast<uint8_t>(r)), recs::pattern(10, 3)}};
    {
      cablepc one(path, CALC_TI85);
      ASSERT_TRUE(one.pc);
      BackupContent *bc = backupcontent(CALC_TI85, want);
      int e;
      {
        calcproc::watchdog w(20000, path);
        e = ticalcs_calc_send_backup(one.pc, bc);
      }
      tifiles_content_delete_backup(bc);
      ASSERT_EQ(e, 0) << errtext(e) << liblog;
    }
    cablepc next(path, CALC_TI85);
    ASSERT_TRUE(next.pc);
    BackupContent *bc = tifiles_content_create_backup(CALC_TI85);
    int e;
    {
      calcproc::watchdog w(20000, path);
      e = ticalcs_calc_recv_backup(next.pc, bc);
    }
    EXPECT_EQ(e, 0) << errtext(e) << liblog;
    if (e == 0) {
      EXPECT_EQ(frombackup(bc), want);
    }
    tifiles_content_delete_backup(bc);
    if (e) break;
  }
}

} // namespace
