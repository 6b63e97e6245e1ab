// The SilverLink through a seam at the libticables2 calls: a fake library with the virtual
// calculator behind it (every byte sent is fed to it, what it answers comes back through the
// reads). Opening fails for each reason a user meets, reads and writes time out, and the
// cable goes away in the middle of a transfer.
#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <unistd.h>

#include "commands/commands.h"
#include "commands/commandline.h"
#include "cable/bytecable.h"
#include "cable/ticables.h"
#include "console/headless.h"
#include "graypty.h"
#include "records.h"
#include "testutil.h"
#include "vcalc/vcalc.h"

namespace {

using recs::bytes;

struct fakeusb : ticablesys {
  ticablesys *real = &ticablesseam::real();
  CableHandle handle{}; // handed out, never looked into
  // the machine
  std::vector<int> pids{PID_TIGLUSB};
  int usbret = 0, openret = 0;
  vcalc calc{85};
  long pressafter = -1;     // SEND is pressed once this many reads have found nothing
  long readfailafter = -1;  // after this many bytes read, reads fail with readfail
  int readfail = TC_READ_ERROR;
  long writefailafter = -1; // after this many bytes written, writes fail with writefail
  int writefail = TC_WRITE_ERROR;
  long writetimeouts = 0;   // this many writes, every other one, time out first
  // what the backend did
  CableModel model = CABLE_NUL;
  int port = -1;
  unsigned timeout = 0;
  bool made = false, opened = false, closed = false, deleted = false;
  long reads = 0, emptyreads = 0, bytesin = 0, bytesout = 0, writes = 0;
  std::deque<uint8_t> pending; // the calculator's answers not yet read
  std::vector<std::string> calls; // the handle's set-up, in order

  ticablesseam use{*this};
  void answers() {
    for (uint8_t b : calc.take()) pending.push_back(b);
  }

  CableHandle *handle_new(CableModel m, CablePort p) override {
    made = true, model = m, port = p;
    calls.push_back("new");
    return &handle;
  }
  void handle_del(CableHandle *) override { deleted = true; }
  int set_device(CableHandle *, const char *d) override { return calls.push_back(std::string("device ") + d), 0; }
  void set_timeout(CableHandle *, unsigned t) override {
    timeout = t;
    calls.push_back("timeout " + std::to_string(t));
  }
  int open(CableHandle *) override {
    calls.push_back("open");
    opened = openret == 0;
    return openret;
  }
  int close(CableHandle *) override { return closed = true, 0; }
  int send(CableHandle *, uint8_t *data, uint32_t len) override {
    writes++;
    if (writetimeouts > 0 && writes % 2) return writetimeouts--, TC_WRITE_TIMEOUT;
    for (uint32_t i = 0; i < len; i++) {
      if (writefailafter >= 0 && bytesout >= writefailafter) return writefail;
      bytesout++;
      calc.feed(data[i]);
      answers();
    }
    return 0;
  }
  int recv(CableHandle *, uint8_t *data, uint32_t len) override {
    reads++;
    for (uint32_t i = 0; i < len; i++) {
      if (readfailafter >= 0 && bytesin >= readfailafter) return readfail;
      if (pending.empty()) {
        if (++emptyreads == pressafter && calc.presssend()) answers();
        return TC_READ_TIMEOUT;
      }
      data[i] = pending.front();
      pending.pop_front();
      bytesin++;
    }
    return 0;
  }
  int check(CableHandle *, CableStatus *s) override {
    *s = pending.empty() ? STATUS_NONE : STATUS_RX;
    return 0;
  }
  int usbdevices(std::vector<int> &p) override { return p = pids, usbret; }
  std::string error(int code) override { return real->error(code); }
  int anytty(CableHandle *) override { return calls.push_back("anytty"), 0; }
};

// The program on a link of the session's, which keeps the cable it opened until the session
// ends (before the library's seam, made first, goes).
struct usbsession {
  headless hd;
  stepkeys keys;
  tilink L;
  int status;
  usbsession(const char *option, std::vector<stepkeys::step> steps) : keys(std::move(steps)) {
    setkeys(&keys);
    status = runprogram(L, {option});
  }
};

TEST(SilverLink, OpeningFailsWithAMessageThatSaysWhatToDo) {
  struct kase {
    const char *option;
    std::vector<int> pids;
    int usbret, openret;
    std::string says;
  } cases[] = {
      {"--silver", {}, TC_NO_USBFS, 0, " No USB devices can be seen here (/dev/bus/usb is missing or unreadable)."},
      {"--silver", {}, 0, 0, " No SilverLink is plugged in (USB 0451:e001)."},
      {"--silver", {PID_TI84P}, 0, 0, " No SilverLink is plugged in (USB 0451:e001)."},
      {"--silver=2", {PID_TIGLUSB}, 0, 0, " There is no SilverLink 2: 1 is plugged in."},
      {"--silver=3", {PID_TIGLUSB, PID_TI84P, PID_TIGLUSB}, 0, 0, " There is no SilverLink 3: 2 are plugged in."},
      {"--silver=7", {PID_TIGLUSB}, 0, 0, " There is no SilverLink 7: 1 is plugged in."},
      {"--silver", {PID_TI84P, PID_TI89TM, PID_NSPIRE, PID_TIGLUSB}, 0, 0,
       " SilverLink 1 is TI USB device 4: libticables2 reaches the first 3 only."},
      {"--silver", {PID_TIGLUSB}, 0, TC_USB_OPEN,
       " No permission on the SilverLink's USB device: add a udev rule for 0451:e001 with GROUP=\"plugdev\" (see "
       "the README) and join plugdev."},
      {"--silver=2", {PID_TIGLUSB, PID_TIGLUSB}, 0, TC_USB_CLAIM, " SilverLink 2 is busy: another program (TiLP?) is using it."},
      {"--silver", {PID_TIGLUSB}, 0, TC_NO_CABLE, " No SilverLink is plugged in (USB 0451:e001)."},
  };
  for (const kase &c : cases) {
    SCOPED_TRACE(c.says);
    fakeusb lib;
    lib.pids = c.pids, lib.usbret = c.usbret, lib.openret = c.openret;
    // The program carries on as unplugged: R waits until the break.
    usbsession s(c.option, {{"r"}, {"\x03", showing("Waiting...")}});
    EXPECT_TRUE(shows(c.says)) << screen();
    EXPECT_EQ(cableof(s.L), nullptr);
    EXPECT_TRUE(shows("User break.")) << screen();
    EXPECT_EQ(lib.made, lib.deleted); // a handle that was made is given back
  }
}

TEST(SilverLink, ReceiveSendAndScreenGoThroughTheLibrarysCalls) {
  fakeusb lib;
  lib.pressafter = 3;
  recs::scratchdir dir;
  bytes d = recs::pattern(200, 3);
  d[0] = 198, d[1] = 0;
  recs::writeall("new.85g", groupfile(5, "VIASLV", 0x12, d));
  bool received = false; // R's Done!, before later commands scroll it away
  usbsession s("--silver", {{"r"},
                            {"mem.85g\r"},
                            {"x", [&] { return received = shows("Done!"); }},
                            {"new.85g\r"},
                            {"s", showing("Data transfered successfully")},
                            {"  scr.85g\r"}});
  EXPECT_EQ(lib.model, CABLE_SLV);
  EXPECT_EQ(lib.port, PORT_1);
  EXPECT_EQ(lib.timeout, 1u); // a tenth of a second for each try
  EXPECT_TRUE(received);
  EXPECT_TRUE(shows("Done!")) << screen();
  EXPECT_TRUE(recs::readall(dir.path + "/mem.85g").size() > 53);
  EXPECT_GT(recs::readall(dir.path + "/scr.85g").size(), 1024u);
  ASSERT_NE(lib.calc.find({'V', 'I', 'A', 'S', 'L', 'V'}), nullptr);
  EXPECT_EQ(lib.calc.find({'V', 'I', 'A', 'S', 'L', 'V'})->data, d);
}

// The library numbers every TI USB device; the N-th SilverLink is where it stands among them.
TEST(SilverLink, TheNthSilverLinkIsFoundAmongTheTIUSBDevices) {
  struct kase {
    const char *option;
    std::vector<int> pids;
    int port;
    std::string name;
  } cases[] = {
      {"--silver", {PID_TIGLUSB}, PORT_1, "the SilverLink"},
      {"--silver", {PID_TI84P, PID_TIGLUSB}, PORT_2, "the SilverLink"},
      {"--silver=2", {PID_TIGLUSB, PID_TI84P, PID_TIGLUSB}, PORT_3, "SilverLink 2"},
  };
  for (const kase &c : cases) {
    SCOPED_TRACE(c.option);
    fakeusb lib;
    lib.pids = c.pids;
    usbsession s(c.option, {});
    EXPECT_EQ(lib.port, c.port);
    EXPECT_TRUE(shows(" Cable: " + c.name + ".")) << screen();
  }
}

TEST(SilverLink, ReadTimeoutsAreNoTimeLimit) {
  fakeusb lib;
  lib.pressafter = 3000; // three thousand tries: five minutes of a real SilverLink's timeouts
  recs::scratchdir dir;
  usbsession s("--silver", {{"r"}, {"late.85g\r"}});
  EXPECT_GE(lib.emptyreads, 3000);
  EXPECT_TRUE(shows("Done!")) << screen();
}

TEST(SilverLink, WriteTimeoutsAreTriedAgainWithoutSendingAByteTwice) {
  fakeusb lib;
  lib.writetimeouts = 40;
  recs::scratchdir dir;
  bytes d = recs::pattern(50, 9);
  d[0] = 48, d[1] = 0;
  recs::writeall("t.85g", groupfile(5, "SLOW", 0x12, d));
  usbsession s("--silver", {{"x"}, {"t.85g\r"}});
  EXPECT_EQ(lib.writetimeouts, 0);
  EXPECT_TRUE(shows("Data transfered successfully.")) << screen();
  ASSERT_NE(lib.calc.find({'S', 'L', 'O', 'W'}), nullptr);
  EXPECT_EQ(lib.calc.find({'S', 'L', 'O', 'W'})->data, d);
}

TEST(SilverLink, TheBreakComesAtTheNextTry) {
  fakeusb lib;
  long at = 0;
  usbsession s("--silver", {{"r"},
                            {"\x03", [&] { return lib.emptyreads >= 50; }, [&] { at = lib.reads; }}});
  EXPECT_TRUE(shows("User break.")) << screen();
  EXPECT_LE(lib.reads - at, 1); // the break is looked at before every try
  EXPECT_NE(cableof(s.L), nullptr); // the cable stays for the next command
}

TEST(SilverLink, UnpluggedMidTransferEndsItWithoutDoneAndTheLinkIsUnplugged) {
  struct kase {
    const char *keys;
    long readafter, writeafter;
    std::string says;
  } cases[] = {
      {"r", 30, -1, " Lost the SilverLink: error occurred while reading from the device (unplugged?). Plug it in, start marqil again."},
      {"x", -1, 20, " Lost the SilverLink: error occurred while writing to the device (unplugged?). Plug it in, start marqil again."},
  };
  for (const kase &c : cases) {
    SCOPED_TRACE(c.keys);
    fakeusb lib;
    lib.pressafter = 2;
    lib.readfailafter = c.readafter, lib.writefailafter = c.writeafter;
    recs::scratchdir dir;
    bytes d = recs::pattern(100, 1);
    d[0] = 98, d[1] = 0;
    recs::writeall("t.85g", groupfile(5, "GONE", 0x12, d));
    std::string first = std::string(c.keys) == "r" ? "r" : "x";
    std::string name = first == "r" ? "got.85g\r" : "t.85g\r";
    usbsession s("--silver", {{first},
                              {first == "x" ? name : ""},
                              {"r", showing("Lost the SilverLink")},
                              {"\x03", [&] { return count(screen(), "Waiting...") >= (first == "r" ? 2u : 1u); }}});
    EXPECT_TRUE(shows(c.says)) << screen();
    EXPECT_FALSE(shows("Done!"));
    EXPECT_FALSE(shows("Data transfered successfully"));
    EXPECT_EQ(cableof(s.L), nullptr);
    EXPECT_TRUE(lib.closed && lib.deleted);
    EXPECT_TRUE(shows("User break.")) << screen(); // the next R waited on the unplugged link
    EXPECT_TRUE(dir.names() == std::vector<std::string>{"t.85g"});
  }
}

// The GrayLink's handle is given its device before anything else, so that the library never
// falls back on the port number's /dev/ttyS device; the library's own refusal is passed on.
TEST(GrayLinkCalls, TheDeviceIsSetFirstAndTheLibrarysRefusalIsPassedOn) {
  ptysonly devices;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master) | unlockpt(master), 0);
  std::string path = ptsname(master);
  for (int openret : {0, 35}) {
    SCOPED_TRACE(openret);
    fakeusb lib;
    lib.openret = openret;
    std::string err;
    std::unique_ptr<bytecable> c = makegraylink(path, err);
    EXPECT_EQ(lib.model, CABLE_GRY);
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"new", "device " + path, "anytty", "timeout 1", "open"}));
    if (openret == 0) {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->name(), "the GrayLink on " + path);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(err, " Can't open the GrayLink on " + path + ": unable to open serial device. ");
      EXPECT_TRUE(lib.deleted);
    }
  }
  close(master);
}

TEST(SilverLink, ABadIndexIsABadOption) {
  for (const char *o : {"--silver=0", "--silver=x", "--silver=", "--silver=-1"}) {
    SCOPED_TRACE(o);
    std::vector<char *> argv{const_cast<char *>("marqil"), const_cast<char *>(o)};
    headless hd(std::string(3, ' '));
    options got;
    uint16_t port = 0x3F8;
    int st = -2;
    try {
      getcmdline(2, argv.data(), got, port);
    } catch (progexit &e) {
      st = e.status;
    } catch (scriptend &) {
    }
    EXPECT_EQ(st, 1);
    EXPECT_EQ(got.silver, 0);
  }
}

// ---- the transfers for scripts on a SilverLink ----------------------------------------------------

// The transfers for scripts with these arguments; what they said on standard error in said.
int runscripted(std::vector<const char *> args, std::string &said) {
  std::vector<char *> argv{const_cast<char *>("marqil")};
  for (auto *a : args) argv.push_back(const_cast<char *>(a));
  fflush(stderr);
  FILE *t = tmpfile();
  int saved = dup(2);
  dup2(fileno(t), 2);
  int st = runscript(static_cast<int>(argv.size()), argv.data());
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  said.clear();
  rewind(t);
  for (int c; (c = fgetc(t)) != EOF;) said += static_cast<char>(c);
  fclose(t);
  return st;
}

// The cable's opening line ("Cable: the SilverLink ...") is information, not a failure.
TEST(SilverLink, TransfersForScriptsRunOnIt) {
  recs::scratchdir dir;
  fakeusb lib;
  lib.pressafter = 2; // SEND, once the receive listens
  std::string said;
  EXPECT_EQ(runscripted({"--silver", "--recv", "r.85g", "--screen=s.dmp"}, said), 0) << said;
  EXPECT_EQ(lib.model, CABLE_SLV);
  EXPECT_NE(said.find("marqil: Received 5 variables into r.85g.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("marqil: Saved the TI-85 screen as s.dmp.\n"), std::string::npos) << said;
  bytes r = recs::readall("r.85g");
  ASSERT_GE(r.size(), 57u);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 8), "**TI85**");
  EXPECT_EQ(r.size(), 55u + recs::word(r, 53) + 2);
  EXPECT_EQ(recs::readall("s.dmp").size(), 1081u);
}

// A calculator whose every data packet arrives with a checksum that fails: nothing is saved,
// and the status says the receive failed.
struct damagingusb : fakeusb {
  int send(CableHandle *h, uint8_t *data, uint32_t len) override {
    size_t from = pending.size(); // the answers to these bytes come after what waits already
    int r = fakeusb::send(h, data, len);
    for (size_t j = from; j + 4 <= pending.size();) {
      uint8_t cmd = pending[j + 1];
      size_t n = dataless(cmd) ? 4 : 4 + static_cast<size_t>(pending[j + 2] | pending[j + 3] << 8) + 2;
      if (cmd == C_DATA && j + n <= pending.size()) pending[j + n - 2] ^= 0x01;
      j += n;
    }
    return r;
  }
};

TEST(SilverLink, AScriptReceiveWithFailedChecksumsSavesNothing) {
  recs::scratchdir dir;
  damagingusb lib;
  lib.pressafter = 2;
  std::string said;
  EXPECT_EQ(runscripted({"--silver", "--recv=bad.85g"}, said), 1) << said;
  EXPECT_TRUE(dir.names().empty()) << said;
  EXPECT_EQ(said.find("Received 5 variables"), std::string::npos) << said;
}

} // namespace
