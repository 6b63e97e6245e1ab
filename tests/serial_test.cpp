// The serial-device backend against a fake set of system calls: the modem bits both ways,
// delta-DSR from the transition count and from the level, a device that goes away, the
// device found by its I/O address, open failures, idle sleeps, and the choice of backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <string>
#include <sys/ioctl.h>

#include "commands/cablechoice.h"
#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/line.h"
#include "cable/serial.h"
#include "cable/twowire.h"
#include "link/link.h"
#include "options.h"
#include "testutil.h"

#ifndef TIOCM_OUT2
// The fake's modem word and the expected control writes both use this bit, so it needs a value
// even where the headers leave it undefined.
#define TIOCM_OUT2 0x4000
#endif

namespace {

// No test in this program may reach a real serial port (one of them is this machine's
// console): until a test installs its own fake, every device is absent.
noserialdevices guard;
// guard is declared above the seam, so it is constructed before it and destroyed after it.
serialseam guarded{guard};

// Stands in for the system calls. Tests set the machine fields, the calls answer from them, and
// log keeps the names of the open, close, ioctl and termios calls in order. File reads, directory
// listings and sleeps stay out of log. A successful open gives descriptor 7, which close and ioctl
// then insist on.
struct fakesys : serialsys {
  // the machine
  std::map<std::string, std::string> files;            // sysfs attributes
  std::map<std::string, std::vector<std::string>> dirs;
  std::map<std::string, int> openerr;                  // path -> errno of open
  // An entry fails every later call of that request until it is erased. TCGETS may be a key too:
  // tcgetattr looks it up here.
  std::map<unsigned long, int> fail;                   // ioctl request -> errno
  int modem = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2 | TIOCM_DSR | TIOCM_CTS; // inputs set by the test
  bool counts = true;                                  // the driver keeps transition counts
  // Independent of the DSR level in modem, so a test can let the count run ahead of the level or
  // lag behind it.
  int dsrcount = 0;
  termios tio{};
  // what the backend did
  std::vector<std::string> log;
  // Set before the failure check, so it names the last path tried even when that open failed.
  std::string opened;
  int openflags = 0;
  std::vector<int> msets;
  std::vector<termios> tiosets;
  // Nanoseconds asked for; the fake returns at once.
  std::vector<long> sleeps;

  // Hardware flow control and hang-up on close start out set, so a test can see the backend clear
  // them and put them back.
  fakesys() { tio.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS | B9600; }
  int open(const char *path, int flags) override {
    log.push_back("open");
    opened = path, openflags = flags;
    if (openerr.count(path)) return errno = openerr[path], -1;
    return 7;
  }
  int close(int fd) override {
    log.push_back("close");
    EXPECT_EQ(fd, 7);
    return 0;
  }
  int ioctl(int fd, unsigned long req, void *arg) override {
    EXPECT_EQ(fd, 7);
    const char *names[] = {"excl", "nxcl", "mget", "mset", "icount"};
    unsigned long reqs[] = {TIOCEXCL, TIOCNXCL, TIOCMGET, TIOCMSET, TIOCGICOUNT};
    // Logged before the failure check below, so failed requests are counted as well.
    for (int i = 0; i < 5; i++)
      if (req == reqs[i]) log.push_back(names[i]);
    // Checked ahead of the switch: a TIOCMSET made to fail changes neither modem nor msets.
    if (fail.count(req)) return errno = fail[req], -1;
    switch (req) {
    case TIOCEXCL:
    case TIOCNXCL: return 0;
    case TIOCMGET: *static_cast<int *>(arg) = modem; return 0;
    case TIOCMSET: {
      int v = *static_cast<int *>(arg);
      msets.push_back(v);
      // Only the three outputs are taken from the argument; the inputs stay as the test set them.
      // With modem at DTR | DSR, writing RTS leaves RTS | DSR.
      modem = (modem & ~(TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2)) | (v & (TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2));
      return 0;
    }
    case TIOCGICOUNT:
      if (!counts) return errno = EINVAL, -1;
      static_cast<serial_icounter_struct *>(arg)->dsr = dsrcount;
      return 0;
    }
    ADD_FAILURE() << "unexpected ioctl " << req;
    return errno = ENOTTY, -1;
  }
  int tcgetattr(int, termios *t) override {
    log.push_back("tcget");
    if (fail.count(TCGETS)) return errno = fail[TCGETS], -1;
    *t = tio;
    return 0;
  }
  int tcsetattr(int, const termios *t) override {
    log.push_back("tcset");
    tiosets.push_back(*t);
    tio = *t;
    return 0;
  }
  bool readfile(const std::string &path, std::string &out) override {
    if (!files.count(path)) return errno = ENOENT, false;
    out = files[path];
    return true;
  }
  std::vector<std::string> listdir(const std::string &path) override { return dirs[path]; }
  void sleep(long ns) override { sleeps.push_back(ns); }

  // Moves the level only; a test that wants the transition counted changes dsrcount itself.
  void setdsr(bool high) { modem = high ? modem | TIOCM_DSR : modem & ~TIOCM_DSR; }
  size_t calls(const std::string &what) const { return std::count(log.begin(), log.end(), what); }
};

// The line under a link's two-wire handshake.
linedev &lineof(tilink &L) { return wireof(L).line(); }

// The fixture puts its own fake in place of the file-wide guard. fake precedes use, so it outlives
// the seam built on it.
struct serialtest : ::testing::Test {
  headless hd;
  fakesys fake;
  serialseam use{fake};
  std::unique_ptr<linedev> open(const std::string &dev = "/dev/ttyUSB0") {
    options o;
    o.device = dev;
    std::string err;
    auto l = makeserialline(o, 0x3F8, err);
    EXPECT_TRUE(l) << err;
    EXPECT_EQ(err, "");
    return l;
  }
};

// ---- opening and closing ------------------------------------------------------------------

TEST_F(serialtest, OpensExclusivelyForModemLinesOnlyAndRestoresAtClose) {
  // Copied before the open, because the backend's tcsetattr overwrites fake.tio.
  const termios original = fake.tio;
  const int bits = fake.modem;
  auto l = open();
  EXPECT_EQ(fake.opened, "/dev/ttyUSB0");
  EXPECT_EQ(fake.openflags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(fake.openflags & O_NONBLOCK);
  EXPECT_TRUE(fake.openflags & O_NOCTTY);
  ASSERT_GE(fake.log.size(), 2u);
  EXPECT_EQ(fake.log[0], "open");
  // Exclusive use is claimed straight after the open, before any setting or modem line is touched.
  EXPECT_EQ(fake.log[1], "excl");
  ASSERT_EQ(fake.tiosets.size(), 1u);
  const termios &t = fake.tiosets[0];
  EXPECT_FALSE(t.c_cflag & CRTSCTS); // the driver must not drive RTS itself
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_TRUE(t.c_cflag & CLOCAL);

  // Drops RTS, so the modem word differs from the one found at opening and the restoring write can
  // be told apart.
  l->setmcr(1);
  fake.log.clear();
  l.reset();
  // The modem lines and terminal settings go back while the device is still held exclusively; the
  // claim is released next, since that needs the open descriptor, and the close comes last.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"mset", "tcset", "nxcl", "close"}));
  EXPECT_EQ(fake.msets.back(), bits);
  EXPECT_EQ(fake.tiosets.back().c_cflag, original.c_cflag);
}

// One way for opening to fail: either openerrno stops the open itself, or failing names a request
// that fails on the descriptor already obtained.
struct openfail {
  const char *name;
  std::string device;
  int openerrno;
  unsigned long failing; // ioctl that fails after the open, 0 for none
  int ioerrno;
  const char *message;
};

// A refused exclusive claim is worded as "Can't open", like a failed open, although a descriptor
// was obtained; failures of the later requests say "Can't use".
TEST_F(serialtest, DevicesThatCannotBeUsedSayWhy) {
  const openfail cases[] = {
      {"no permission", "/dev/ttyS0", EACCES, 0, 0, " Can't open /dev/ttyS0: Permission denied. "},
      {"missing", "/nonexistent", ENOENT, 0, 0, " Can't open /nonexistent: No such file or directory. "},
      {"held by another program", "/dev/ttyUSB0", 0, TIOCEXCL, EBUSY,
       " Can't open /dev/ttyUSB0: Device or resource busy. "},
      {"not a terminal", "/dev/null", 0, TCGETS, ENOTTY, " Can't use /dev/null: Inappropriate ioctl for device. "},
      {"no modem lines", "/dev/pts/3", 0, TIOCMGET, EINVAL, " Can't use /dev/pts/3: Invalid argument. "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fakesys f;
    serialseam usef(f);
    if (c.openerrno) f.openerr[c.device] = c.openerrno;
    if (c.failing) f.fail[c.failing] = c.ioerrno;
    options o;
    o.device = c.device;
    std::string err;
    EXPECT_FALSE(makeserialline(o, 0x3F8, err));
    EXPECT_EQ(err, c.message);
    // A failed open leaves nothing to close; a failure after it must give the descriptor back
    // exactly once.
    EXPECT_EQ(f.calls("close"), c.openerrno ? 0u : 1u);
    EXPECT_EQ(f.calls("open"), 1u);
  }
}

// ---- the bits -------------------------------------------------------------------------------

TEST_F(serialtest, ControlBitsBecomeDtrAndRts) {
  struct {
    uint8_t mcr;
    int bits;
  } cases[] = {{1, TIOCM_DTR}, {2, TIOCM_RTS}, {3, TIOCM_DTR | TIOCM_RTS}};
  auto l = open();
  for (const auto &c : cases) {
    l->setmcr(c.mcr);
    ASSERT_FALSE(fake.msets.empty());
    EXPECT_EQ(fake.msets.back(), c.bits | TIOCM_OUT2) << int(c.mcr); // the UART's interrupt gate kept
  }
}

TEST_F(serialtest, DsrAndCtsBecomeStatusBits) {
  struct {
    int inputs;
    uint8_t msr;
  } cases[] = {
      {TIOCM_DSR | TIOCM_CTS, 0x30},
      {TIOCM_DSR, 0x20},
      {TIOCM_CTS, 0x10},
      {0, 0x00},
      {TIOCM_CAR | TIOCM_RNG | TIOCM_DSR, 0x20},
      {TIOCM_CAR | TIOCM_RNG, 0x00},
  };
  // Without counts a delta can come only from the level, and the comparison below masks that bit
  // out, since DSR moves between cases.
  fake.counts = false;
  auto l = open();
  l->getmsr();
  for (const auto &c : cases) {
    // Replaces all the inputs at once. Carrier and ring are set in two cases to show that they do
    // not leak into the status byte.
    fake.modem = (fake.modem & (TIOCM_DTR | TIOCM_RTS)) | c.inputs;
    EXPECT_EQ(l->getmsr() & ~MSR_DDSR, c.msr) << c.inputs;
  }
}

// The reads form one sequence. From 5 to 7 with DSR still high is a pulse, so delta is set. DSR
// then falls with the count still 7: delta again. The count reaching 8 belongs to that same fall
// and must not be reported twice. At 9 level and count move together, which is one change.
TEST_F(serialtest, DeltaDsrFromTheTransitionCount) {
  struct {
    bool dsr;
    int count;
    bool delta;
    const char *why;
  } reads[] = {
      {true, 5, false, "as at open"},
      {true, 7, true, "a pulse between two reads"},
      {true, 7, false, "cleared by the read"},
      {false, 7, true, "the level changed before the count"},
      {false, 8, false, "the count catching up is not a second change"},
      {false, 8, false, "steady"},
      {true, 9, true, "level and count together"},
      {true, 9, false, "steady"},
  };
  // Set before the open, so a driver that has already counted transitions does not show a delta on
  // the first read.
  fake.dsrcount = 5;
  auto l = open();
  for (const auto &r : reads) {
    fake.setdsr(r.dsr);
    fake.dsrcount = r.count;
    uint8_t s = l->getmsr();
    EXPECT_EQ((s & MSR_DDSR) != 0, r.delta) << r.why;
    EXPECT_EQ((s & MSR_DSR) != 0, r.dsr) << r.why;
  }
}

TEST_F(serialtest, DeltaDsrFromTheLevelWithoutCounts) {
  struct {
    bool dsr;
    bool delta;
  } reads[] = {{true, false}, {false, true}, {false, false}, {true, true}, {true, false}};
  fake.counts = false;
  auto l = open();
  // Drops what opening logged; the check after the loop then proves that the reads do not keep
  // asking a driver without counts for them.
  fake.log.clear();
  for (const auto &r : reads) {
    fake.setdsr(r.dsr);
    EXPECT_EQ((l->getmsr() & MSR_DDSR) != 0, r.delta);
  }
  EXPECT_EQ(fake.log, std::vector<std::string>(5, "mget")); // one call per read
}

// ---- a device that goes away ----------------------------------------------------------------

TEST_F(serialtest, DeviceThatVanishesBecomesAnUnpluggedLink) {
  struct {
    unsigned long failing;
    int err;
    bool onwrite; // the failure shows on a control write rather than a status read
    const char *message;
  } cases[] = {
      {TIOCMGET, EIO, false, " Lost /dev/ttyUSB0: Input/output error.|"},
      {TIOCGICOUNT, EIO, false, " Lost /dev/ttyUSB0: Input/output error.|"},
      {TIOCMSET, ENXIO, true, " Lost /dev/ttyUSB0: No such device or address.|"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // The whole screen is compared below, so the message of the previous case must be gone.
    conreset();
    fakesys f;
    serialseam usef(f);
    {
      options o;
      o.device = "/dev/ttyUSB0";
      std::string err;
      auto l = makeserialline(o, 0x3F8, err);
      ASSERT_TRUE(l);
      screenlink L(*l); // its samples tell the user once that the line has gone
      twowire &w = wireof(L);
      // Both inputs go low first, so the 0x30 read after the failure cannot be the device's last
      // state.
      f.setdsr(false);
      f.modem &= ~TIOCM_CTS;
      EXPECT_EQ(l->getmsr() & 0x30, 0x00);
      f.fail[c.failing] = c.err;
      if (c.onwrite) l->setmcr(2);
      // In the read cases this very call meets the error and already answers with both lines high;
      // in the write case setmcr met it before.
      EXPECT_EQ(l->getmsr(), 0x30);
      size_t calls = f.log.size();
      for (int i = 0; i < 3; i++) {
        l->setmcr(1);
        EXPECT_EQ(l->getmsr(), 0x30);
        EXPECT_EQ(w.getbit(), 3); // both lines read high
      }
      l->idlewait();
      EXPECT_EQ(f.log.size(), calls + 0); // nothing more reaches the device
      // The descriptor is closed as soon as the loss is noticed, not when the line is destroyed.
      EXPECT_EQ(f.calls("close"), 1u);
      ASSERT_EQ(f.sleeps.size(), 1u);
      EXPECT_GE(f.sleeps[0], 1000000); // an unplugged link waits without burning a core
      EXPECT_EQ(screen('|'), std::string(c.message)); // said once
    }
    // The line has been destroyed by now and must not close the descriptor a second time.
    EXPECT_EQ(f.calls("close"), 1u);
  }
}

// ---- finding the device -----------------------------------------------------------------------

TEST_F(serialtest, DeviceFoundByItsAddress) {
  // The names are out of order, and ttyUSB0 has no port attribute. tty0 claims 0x2E8, yet a
  // request for that address must not settle on it.
  fake.dirs["/sys/class/tty"] = {"tty0", "ttyS10", "ttyS1", "console", "ttyS0", "ttyUSB0", "ttyS2", "ttyS3"};
  fake.files["/sys/class/tty/ttyS0/port"] = "0x3F8\n";
  fake.files["/sys/class/tty/ttyS1/port"] = "0x2F8\n";
  // Lower-case digits must match too: 0x3e8 is found as 0x3E8.
  fake.files["/sys/class/tty/ttyS2/port"] = "0x3e8\n";
  fake.files["/sys/class/tty/ttyS3/port"] = "0x0\n";
  fake.files["/sys/class/tty/ttyS10/port"] = "0x0\n";
  fake.files["/sys/class/tty/tty0/port"] = "0x2E8\n"; // not a serial port
  struct {
    uint16_t port;
    const char *device;
  } cases[] = {{0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}, {0x3E8, "/dev/ttyS2"}, {0x2E8, ""}, {0, ""}};
  for (const auto &c : cases) EXPECT_EQ(findserialdevice(c.port), c.device) << c.port;

  options o;
  std::string err;
  auto l = makeserialline(o, 0x2F8, err);
  EXPECT_TRUE(l);
  EXPECT_EQ(fake.opened, "/dev/ttyS1");
  l.reset();
  fake.log.clear();
  EXPECT_FALSE(makeserialline(o, 0x2E8, err));
  EXPECT_EQ(err, " No serial device at 0x02E8. ");
  // The search fails before any device is opened.
  EXPECT_TRUE(fake.log.empty());
  o.device = "/dev/ttyUSB3"; // a device named on the command line wins over the address
  l = makeserialline(o, 0x3F8, err);
  EXPECT_EQ(fake.opened, "/dev/ttyUSB3");
}

// ---- idle sleeps -------------------------------------------------------------------------------

TEST_F(serialtest, IdleSleepsGrowToAFewMillisecondsAndShrinkAtAChange) {
  auto l = open();
  l->getmsr();
  // Each wait is followed by a read that finds nothing new, which lets the sleeps lengthen: at
  // most 0.1 ms at first, between 1 and 5 ms by the tenth.
  for (int i = 0; i < 10; i++) {
    l->idlewait();
    l->getmsr();
  }
  ASSERT_EQ(fake.sleeps.size(), 10u);
  for (size_t i = 1; i < fake.sleeps.size(); i++) EXPECT_GE(fake.sleeps[i], fake.sleeps[i - 1]);
  EXPECT_LE(fake.sleeps[0], 100000);
  EXPECT_GE(fake.sleeps.back(), 1000000);
  EXPECT_LE(fake.sleeps.back(), 5000000);
  fake.modem &= ~TIOCM_CTS; // the calculator starts
  // It is this read that notices the change; the next wait is then as short as the first.
  l->getmsr();
  l->idlewait();
  EXPECT_EQ(fake.sleeps.back(), fake.sleeps[0]);
}

// ---- the backend chosen at start-up --------------------------------------------------------------

TEST_F(serialtest, OpenlineInstallsTheSerialDeviceOrLeavesTheLinkUnplugged) {
  tilink L;
  options opt;
  uint16_t port = 0x3F8;
  opt.device = "/dev/ttyUSB0";
  lineopen r = openline(opt, port, L);
  EXPECT_EQ(r.how, lineopen::READY);
  EXPECT_EQ(r.text, "");
  fake.msets.clear();
  lineof(L).setmcr(2);
  EXPECT_EQ(fake.msets, std::vector<int>{TIOCM_RTS | TIOCM_OUT2});

  // The next one replaces it: the first device is given back.
  fake.log.clear();
  fake.openerr["/dev/ttyUSB1"] = EACCES;
  opt.device = "/dev/ttyUSB1";
  r = openline(opt, port, L);
  EXPECT_EQ(r.how, lineopen::FAILED);
  EXPECT_EQ(r.text, " Can't open /dev/ttyUSB1: Permission denied. ");
  // The new device is tried first; only then is the old one restored and closed. The failed open
  // adds no close of its own.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"open", "mset", "tcset", "nxcl", "close"}));
  lineof(L).setmcr(1);
  EXPECT_EQ(lineof(L).getmsr(), 0x30); // unplugged
  // The one mset is the restoring write above; setmcr on the unplugged line sent nothing.
  EXPECT_EQ(fake.calls("mset"), 1u);

  // The simulated and the file cables never touch a serial device.
  fake.log.clear();
  // Fresh options, so the device named earlier does not carry over.
  opt = options{};
  opt.sim = 85;
  openline(opt, port, L);
  opt = options{};
  opt.cable = "/nonexistent-dir/cable";
  openline(opt, port, L);
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(serialtest, StartUpSaysWhyTheDeviceCannotBeUsed) {
  fake.openerr["/nonexistent"] = ENOENT;
  tilink L;
  const char *argv[] = {"marqil", "--device=/nonexistent"};
  try {
    // Start-up may end this way when the headless console has no more keys; the screen keeps what
    // was written until then.
    tistart(2, const_cast<char **>(argv), L);
  } catch (scriptend &) {
  }
  std::string s = screen('|');
  EXPECT_NE(s.find("| Serial-port address: 0x03F8| Can't open /nonexistent: No such file or directory.|"
                   " Hit both SHIFT keys"),
            std::string::npos)
      << s;
  // After the failed open the link has the unplugged line, which reads both lines high.
  EXPECT_EQ(lineof(L).getmsr(), 0x30);
}

} // namespace
