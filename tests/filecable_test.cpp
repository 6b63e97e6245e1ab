// The shared-file cable: the line rules between two ends, joining and leaving, the files it
// trusts and the ones it refuses, a file cut short under a running end, the wait that keeps
// a slow far end from making zero samples, and a transfer between two processes on a
// machine whose every core is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "cable/filecable.h"
#include "console/headless.h"
#include "cable/line.h"
#include "cable/twowire.h"
#include "link/link.h"
#include "calcproc.h"

namespace {

using clk = std::chrono::steady_clock;
long msince(clk::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count();
}

// A fresh path for a cable file, removed afterwards.
struct cablepath {
  std::string path;
  cablepath() {
    char t[] = "/tmp/marqil-cable-XXXXXX";
    int fd = mkstemp(t);
    close(fd);
    unlink(t); // the cable makes the file itself
    path = t;
  }
  ~cablepath() { unlink(path.c_str()); }
};

// One end of the cable at path. In one thread the far end never looks while this one
// waits, so by default a bit offered does not wait for it.
cabletiming quick() {
  cabletiming t;
  t.offerms = 0;
  return t;
}
std::unique_ptr<cableline> cableend(const std::string &path, cabletiming t = quick()) {
  std::string err;
  auto c = cablefile::open(path, err, t);
  EXPECT_TRUE(c) << err;
  if (!c) return nullptr;
  return std::make_unique<cableline>(std::move(c));
}

constexpr uint8_t LEVELS = MSR_DSR | MSR_CTS;

// One look at the lines through a link's two-wire handshake: where the link hears of a cable
// that went away, and tells its user.
void look(tilink &l) { (void)static_cast<twowire &>(l.transport()).getbit(); }

// A file of these bytes at path, with exactly this mode (the umask aside).
void putfile(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}
std::string getfile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// A cable's bytes: the magic, the version, the lines word and the two slots' pids.
std::string cablebytes(uint32_t lines, uint32_t pid0, uint32_t pid1) {
  cablelayout l{};
  l.magic = CABLE_MAGIC, l.version = CABLE_VERSION, l.lines = lines;
  l.end[0].pid = pid0, l.end[1].pid = pid1;
  return std::string(reinterpret_cast<const char *>(&l), sizeof l);
}
bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }
// Runs body in a child process: its exit status (0 when every check held), or 128 plus
// the signal that ended it.
template <class F> int inchild(F body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(body());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// ---- the line rules -------------------------------------------------------------------------

TEST(FileCable, ALineReadsLowWhileEitherEndPullsIt) {
  cablepath p;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->cable().slot(), 0);
  EXPECT_EQ(b->cable().slot(), 1);
  for (uint8_t ma : {1, 2, 3})
    for (uint8_t mb : {1, 2, 3}) {
      a->setmcr(ma);
      b->setmcr(mb);
      // DTR released by both: line D high (DSR); RTS released by both: line R high (CTS).
      uint8_t want = ((ma & mb & MCR_DTR) ? MSR_DSR : 0) | ((ma & mb & MCR_RTS) ? MSR_CTS : 0);
      EXPECT_EQ(a->getmsr() & LEVELS, want) << "a=" << int(ma) << " b=" << int(mb);
      EXPECT_EQ(b->getmsr() & LEVELS, want) << "a=" << int(ma) << " b=" << int(mb);
    }
}

TEST(FileCable, DeltaDsrAtEachEnd) {
  cablepath p;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  struct move {
    const char *what;
    char who;  // 'a' or 'b' writes mcr, or '-' for none
    uint8_t mcr;
    bool ddsr; // what a's next read shows
  };
  const move moves[] = {
      {"nothing changed", '-', 0, false},
      {"far end pulls D", 'b', 2, true},
      {"read again: cleared", '-', 0, false},
      {"far end releases D", 'b', 3, true},
      {"far end pulls R: not D", 'b', 1, false},
      {"far end releases R", 'b', 3, false},
      {"own pull of D counts too", 'a', 2, true},
      {"own release of D", 'a', 3, true},
  };
  a->getmsr();
  for (const auto &m : moves) {
    if (m.who == 'a') a->setmcr(m.mcr);
    if (m.who == 'b') b->setmcr(m.mcr);
    EXPECT_EQ((a->getmsr() & MSR_DDSR) != 0, m.ddsr) << m.what;
  }
  // D pulled and released again between two reads still shows a change; the far end's own
  // bit is its own, cleared only by its reads.
  b->getmsr();
  a->setmcr(2);
  a->setmcr(3);
  EXPECT_TRUE(a->getmsr() & MSR_DDSR);
  EXPECT_TRUE(b->getmsr() & MSR_DDSR);
  EXPECT_FALSE(b->getmsr() & MSR_DDSR);
  // Both ends pull D; one lets go: the line stays low, so nothing changed.
  a->setmcr(2);
  b->setmcr(2);
  a->getmsr();
  b->setmcr(3);
  EXPECT_FALSE(a->getmsr() & MSR_DDSR);
  EXPECT_EQ(a->getmsr() & LEVELS, MSR_CTS);
}

// ---- joining and leaving --------------------------------------------------------------------

TEST(FileCable, TwoEndsAtMostAndAFreedSlotIsTakenAgain) {
  cablepath p;
  std::string err;
  auto a = cablefile::open(p.path, err, quick());
  auto b = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(a && b);
  auto c = cablefile::open(p.path, err, quick());
  EXPECT_FALSE(c);
  EXPECT_NE(err.find("already joins two running programs"), std::string::npos) << err;
  a->setpulls(CABLE_D);
  EXPECT_FALSE(cablefile::dhigh(b->peeklines()));
  a.reset(); // leaving releases the pulls and the slot
  EXPECT_TRUE(cablefile::dhigh(b->peeklines()));
  c = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->slot(), 0);
}

TEST(FileCable, TheSlotOfAnEndedProcessIsReclaimedWithItsPulls) {
  cablepath p;
  std::string err;
  auto a = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(a) << err;
  pid_t child = fork();
  if (child == 0) {
    auto c = cablefile::open(p.path, err, quick());
    if (!c || c->slot() != 1) _exit(3);
    c->setpulls(CABLE_D | CABLE_R);
    _exit(0); // ends without leaving: the slot and the pulls stay behind
  }
  int st;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_FALSE(cablefile::dhigh(a->peeklines()));
  auto b = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->slot(), 1);
  EXPECT_TRUE(cablefile::dhigh(a->peeklines()));
  EXPECT_TRUE(cablefile::rhigh(a->peeklines()));
}

// A pull that the far end made before this end joined (a bit it offered to the end before, or
// to nobody, and may drop once it sees that end gone) is no bit: it reads as released, and its
// going is no change of line D, until the far end has looked at the lines twice since the join
// (a pull it still holds then is meant for this end) or its pulls change.
TEST(FileCable, APullFromBeforeAnEndJoinedIsNoBitForIt) {
  enum after { RELEASES, LOOKS_TWICE, NOTHING };
  struct row { const char *what; uint32_t pull; after then; uint8_t levels; };
  const row rows[] = {
      {"dropped by the far end", CABLE_D, RELEASES, LEVELS},
      {"held once the far end has seen this end", CABLE_R, LOOKS_TWICE, MSR_DSR},
      {"held by a far end that looks no more", CABLE_D, NOTHING, LEVELS},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    cablepath p;
    std::string err;
    auto far = cablefile::open(p.path, err, quick());
    ASSERT_TRUE(far) << err;
    far->setpulls(r.pull);
    auto pc = cableend(p.path);
    ASSERT_TRUE(pc);
    for (int i = 0; i < 100; i++) ASSERT_EQ(pc->getmsr() & (LEVELS | MSR_DDSR), LEVELS) << "read " << i;
    if (r.then == RELEASES) far->setpulls(0);
    if (r.then == LOOKS_TWICE) far->look(), far->look();
    EXPECT_EQ(pc->getmsr() & (LEVELS | MSR_DDSR), r.levels);
    // From then on the lines read as they are: a bit offered now is one.
    far->setpulls(0);
    far->setpulls(CABLE_D);
    EXPECT_EQ(pc->getmsr() & (LEVELS | MSR_DDSR), MSR_CTS | MSR_DDSR);
  }
}

// The calculator pulls a line only for the far end it saw: once that end has left, or another
// has taken its place (the same process again included), the pull is not made; a release
// always is.
TEST(FileCable, ALinePulledForOneFarEndIsNotPulledForAnother) {
  cablepath p;
  std::string err;
  auto calc = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(calc) << err;
  EXPECT_FALSE(calc->setpulls(CABLE_D, calc->farid())) << "nobody there";
  auto pc = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(pc) << err;
  farid_t first = calc->farid();
  EXPECT_TRUE(calc->setpulls(CABLE_D, first));
  EXPECT_TRUE(calc->setpulls(0, first));
  pc.reset();
  EXPECT_FALSE(calc->setpulls(CABLE_D, first)) << "the PC has left";
  pc = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(pc) << err;
  EXPECT_EQ(pc->slot(), 1);
  EXPECT_NE(calc->farid(), first) << "the same pid, another join";
  EXPECT_FALSE(calc->setpulls(CABLE_R, first)) << "not for the next PC";
  EXPECT_EQ(cablefile::pullbits(pc->look()), 0u);
  EXPECT_TRUE(calc->setpulls(CABLE_R, calc->farid()));
  EXPECT_EQ(cablefile::pullbits(pc->look()), CABLE_R);
  EXPECT_TRUE(calc->setpulls(0, first)) << "a release goes whoever is there";
}

TEST(FileCable, AFileThatIsNotACableIsLeftAlone) {
  struct fcase {
    const char *name;
    std::string contents;
    const char *says = "not a cable file";
  };
  std::string wrongmagic(CABLE_SIZE, '\0');
  wrongmagic[0] = 'X';
  std::string notallzeros(CABLE_SIZE, '\0'); // no magic, and something in a slot
  notallzeros[70] = 1;
  cablelayout v1{}; // the first version: its slots held the wants
  v1.magic = CABLE_MAGIC, v1.version = 1;
  std::string oldversion(reinterpret_cast<const char *>(&v1), sizeof v1);
  const fcase cases[] = {
      {"text", "hello, world\n"},
      {"right size, other magic", wrongmagic},
      {"empty", ""},
      {"right size, no magic, not all zeros", notallzeros},
      {"zeros, one byte short", std::string(CABLE_SIZE - 1, '\0')},
      {"zeros, one byte more", std::string(CABLE_SIZE + 1, '\0')},
      {"a cable of the first version", oldversion, "is a cable file of another version"},
  };
  for (const auto &c : cases) {
    cablepath p;
    putfile(p.path, c.contents);
    std::string err;
    EXPECT_FALSE(cablefile::open(p.path, err)) << c.name;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    FILE *f = fopen(p.path.c_str(), "rb");
    std::string back(c.contents.size() + 8, '\0');
    back.resize(fread(back.data(), 1, back.size(), f));
    fclose(f);
    EXPECT_EQ(back, c.contents) << c.name;
  }
}

TEST(FileCable, ANewCableIsMadeForThisUserAloneWhateverTheUmask) {
  calcproc::scratch dir;
  std::string path = dir.path("cable");
  mode_t old = umask(0);
  std::string err;
  auto a = cablefile::open(path, err, quick());
  umask(old);
  ASSERT_TRUE(a) << err;
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, CABLE_SIZE);
  // Made under a name of its own: nothing of it is left beside the cable.
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{"cable"});
}

TEST(FileCable, TwoEndsMakingTheCableAtOnceBothJoinIt) {
  // Whichever makes the file, the other never finds it shorter than a cable.
  for (int round = 0; round < 100; round++) {
    cablepath p;
    std::atomic<int> ready{0};
    std::unique_ptr<cablefile> ends[2];
    std::string errs[2];
    auto join = [&](int i) {
      ready++;
      while (ready < 2) {}
      ends[i] = cablefile::open(p.path, errs[i], quick());
    };
    std::thread t0(join, 0), t1(join, 1);
    t0.join();
    t1.join();
    ASSERT_TRUE(ends[0] && ends[1]) << "round " << round << ": " << errs[0] << errs[1];
    EXPECT_EQ(ends[0]->slot() + ends[1]->slot(), 1);
  }
}

TEST(FileCable, ASymbolicLinkIsNeverFollowed) {
  calcproc::scratch dir;
  std::string cable = dir.path("cable"), absent = dir.path("absent");
  { // a cable of this user's, left behind by an end
    std::string err;
    ASSERT_TRUE(cablefile::open(cable, err, quick())) << err;
  }
  std::string before = getfile(cable);
  struct lcase {
    const char *name;
    std::string target;
  };
  const lcase cases[] = {{"to nothing", absent}, {"to a cable", cable}};
  for (const auto &c : cases) {
    std::string link = dir.path(std::string("link ") + c.name);
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
    std::string err;
    EXPECT_FALSE(cablefile::open(link, err, quick())) << c.name;
    EXPECT_TRUE(has(err, "is a symbolic link")) << c.name << ": " << err;
  }
  EXPECT_NE(access(absent.c_str(), F_OK), 0) << "nothing made at the target";
  EXPECT_EQ(getfile(cable), before);
}

// Another user must own a cable file, for as long as it lives.
struct otherowner : cableowner {
  uid_t uid() override { return geteuid() + 1; }
  cableownerseam use{*this};
};

TEST(FileCable, AFileNotToBeTrustedIsRefusedWithTheReason) {
  // Each is a cable but for one thing; root passes every permission check itself, so the
  // owner is put through the seam.
  std::string zeros(CABLE_SIZE, '\0');
  struct tcase {
    const char *name;
    mode_t mode;   // a file of zeros with this mode; 0: made by make instead
    bool otheruser;
    int make;      // 1 a FIFO, 2 a directory
    const char *why;
  };
  const tcase cases[] = {
      {"another user's", 0600, true, 0, "belongs to another user"},
      {"writable by its group", 0620, false, 0, "can be written by its group or by others"},
      {"writable by others", 0602, false, 0, "can be written by its group or by others"},
      {"a FIFO", 0, false, 1, "is not a regular file"},
      {"a directory", 0, false, 2, "is not a regular file"},
  };
  for (const auto &c : cases) {
    cablepath p;
    if (c.make == 1) ASSERT_EQ(mkfifo(p.path.c_str(), 0600), 0);
    else if (c.make == 2) ASSERT_EQ(mkdir(p.path.c_str(), 0700), 0);
    else putfile(p.path, zeros, c.mode);
    std::string err;
    {
      std::unique_ptr<otherowner> owner;
      if (c.otheruser) owner = std::make_unique<otherowner>();
      EXPECT_FALSE(cablefile::open(p.path, err, quick())) << c.name;
    }
    EXPECT_TRUE(has(err, c.why)) << c.name << ": " << err;
    if (c.make == 0) {
      EXPECT_EQ(getfile(p.path), zeros) << c.name << ": left as it was";
    }
    if (c.make == 2) rmdir(p.path.c_str());
  }
}

TEST(FileCable, ASlotPidThatIsNoProcessIsAFreeSlot) {
  // kill(-1, 0) succeeds wherever there is a process to signal: 0xFFFFFFFF read as a pid
  // would hold its slot, and its pulls, for ever.
  const uint32_t nopid = 0xFFFFFFFF, toobig = 0x80000000;
  struct pcase {
    const char *name;
    uint32_t pid0, pid1;
    int slot; // the one the new end takes
  };
  const pcase cases[] = {
      {"both slots", nopid, nopid, 0},
      {"the second slot, the first free", 0, nopid, 0},
      {"the first slot, the second free", nopid, 0, 0},
      {"a number past pid_max", toobig, nopid, 0},
  };
  for (const auto &c : cases) {
    cablepath p;
    // Each slot that is not free pulls a line.
    uint32_t pulls = (c.pid0 ? uint32_t{CABLE_D} : 0u) | (c.pid1 ? uint32_t{CABLE_R} << 2 : 0u);
    putfile(p.path, cablebytes(pulls, c.pid0, c.pid1));
    std::string err;
    auto a = cablefile::open(p.path, err, quick());
    ASSERT_TRUE(a) << c.name << ": " << err;
    EXPECT_EQ(a->slot(), c.slot) << c.name;
    EXPECT_FALSE(a->farpresent()) << c.name;
    uint32_t w = a->look();
    EXPECT_TRUE(cablefile::dhigh(w) && cablefile::rhigh(w)) << c.name << ": the pulls went with it";
    auto b = cablefile::open(p.path, err, quick());
    ASSERT_TRUE(b) << c.name << ": " << err;
    EXPECT_EQ(b->slot(), 1 - c.slot) << c.name;
    EXPECT_TRUE(a->farpresent()) << c.name;
  }
}

// ---- a file cut short ------------------------------------------------------------------------

TEST(FileCable, ACableFileCutToNothingLosesTheCableNotTheProgram) {
  // Its pages are gone: the next access to the mapping would raise SIGBUS.
  cablepath p;
  int st = inchild([&] {
    headless hd;
    auto a = cableend(p.path), b = cableend(p.path);
    if (!a || !b) return 1;
    // Each end's link, as the program has it: it tells its user when the cable goes.
    screenlink la(*a), lb(*b);
    b->setmcr(2); // pulls D
    a->getmsr();
    if (a->getmsr() & MSR_DSR) return 2;
    if (truncate(p.path.c_str(), 0) != 0) return 3;
    uint8_t v = a->getmsr();
    if ((v & LEVELS) != LEVELS) return 4;      // unplugged: both lines high
    if (!(v & MSR_DDSR)) return 5;             // line D went high
    if (!a->cable().lost()) return 6;
    a->setmcr(1); // our own pull shows nowhere either
    for (int i = 0; i < 3; i++)
      if (a->getmsr() != LEVELS) return 7;
    if ((b->getmsr() & LEVELS) != LEVELS) return 8;
    look(la), look(lb);
    std::string shown = screentext();
    if (count(shown, "The cable is lost: its file was cut short.") != 2) return 9; // one from each end
    a.reset();
    b.reset();
    return 0;
  });
  EXPECT_EQ(st, 0) << "128+" << SIGBUS << ": killed by SIGBUS";
}

TEST(FileCable, ACableFileCutShortIsNoticedByItsSize) {
  // Cut to less than a cable but not to nothing: no access faults, the file is no cable any
  // more all the same.
  cablepath p;
  headless hd;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  screenlink la(*a); // tells its user when the cable goes, as the program's link does
  b->setmcr(2);
  a->getmsr();
  ASSERT_EQ(a->getmsr() & LEVELS, MSR_CTS);
  ASSERT_EQ(truncate(p.path.c_str(), 100), 0);
  int n = 0;
  while (n < 100000 && (a->getmsr() & LEVELS) != LEVELS) n++;
  EXPECT_LT(n, 100000) << "the lines still read the file";
  EXPECT_TRUE(a->cable().lost());
  for (int i = 0; i < 5000; i++) EXPECT_EQ(a->getmsr(), LEVELS);
  for (int i = 0; i < 5; i++) look(la);
  EXPECT_EQ(count(screentext(), "The cable is lost"), 1u) << screentext();
  // A wait checks the size too.
  b->idlewait();
  EXPECT_TRUE(b->cable().lost());
}

TEST(FileCable, TheCalculatorAtACableCutShortGoesOnAlone) {
  calcproc::scratch dir;
  std::string path = dir.path("cable");
  calcproc::calcprocess calc(path, {});
  ASSERT_GT(calc.pid, 0);
  bool joined = false;
  for (int i = 0; i < 3000 && !joined; i++) {
    std::string b = getfile(path);
    joined = b.size() == CABLE_SIZE && (b[64] | b[65] | b[66] | b[67]) != 0;
    if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(joined);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  // It touches the cable within a fraction of a second; once it has, it maps the file no more.
  std::string maps = "/proc/" + std::to_string(calc.pid) + "/maps";
  bool letgo = false;
  for (int i = 0; i < 6000 && !letgo; i++) {
    letgo = !has(getfile(maps), path);
    if (!letgo) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(letgo);
  EXPECT_EQ(calc.stop(), 0) << "128+" << SIGBUS << ": killed by SIGBUS";
}

// How SIGBUS ends a process: by the signal, or, under AddressSanitizer, by its report.
#if defined(__SANITIZE_ADDRESS__)
constexpr int BUSDEATH = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int BUSDEATH = 1;
#else
constexpr int BUSDEATH = 128 + SIGBUS;
#endif
#else
constexpr int BUSDEATH = 128 + SIGBUS;
#endif

TEST(FileCable, AFaultOutsideTheCableStillEndsTheProgram) {
  // The cable's handler takes only the faults in its own mappings, and passes the rest on.
  cablepath p, other;
  struct fcase {
    const char *name;
    bool sent; // raised, not a fault
  };
  const fcase cases[] = {{"a fault in another file's mapping", false}, {"SIGBUS sent", true}};
  for (const auto &c : cases) {
    int st = inchild([&] {
      auto a = cableend(p.path);
      if (!a) return 20;
      if (c.sent) {
        raise(SIGBUS);
        return 21;
      }
      putfile(other.path, std::string(4096, 'x'));
      int fd = ::open(other.path.c_str(), O_RDWR);
      auto *m = static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      if (m == MAP_FAILED || ftruncate(fd, 0) != 0) return 22;
      m[0] = 1;
      return 23;
    });
    EXPECT_EQ(st, BUSDEATH) << c.name;
  }
}

// ---- both lines low: the far end's chance to move -------------------------------------------

// What a wait of the link answers to, for a line read directly: nothing stops it.
struct nostop : waitwatch {
  int stopnow() override { return 0; }
  void moved() override {}
  void idle() override {}
  bool lost(const std::string &) override { return false; }
};

// Inside a wait, a read of lines that this end has read twice already (a whole sample) waits
// for the far end's news; the two reads of a sample never wait.
TEST(FileCable, ARereadWaitsForTheFarEndToMoveOrLook) {
  headless hd;
  nostop w;
  {
    cablepath p;
    auto a = cableend(p.path), b = cableend(p.path);
    ASSERT_TRUE(a && b);
    a->watch = &w;
    a->setmcr(1);
    b->setmcr(2);
    EXPECT_EQ(a->getmsr() & LEVELS, 0); // a sample of the new lines: two reads, at once
    EXPECT_EQ(a->getmsr() & LEVELS, 0);
    // The far end releases its line 100 ms later: the reads meanwhile wait, and few of them
    // show the zeros again before the release.
    std::thread far([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      b->setmcr(3);
    });
    auto t0 = clk::now();
    uint8_t s = 0;
    int reads = 0;
    while ((s & LEVELS) == 0 && reads < 1000) s = a->getmsr(), reads++;
    long waited = msince(t0);
    far.join();
    EXPECT_EQ(s & LEVELS, MSR_DSR);
    EXPECT_GE(waited, 80);
    EXPECT_LT(reads, 100) << "the reads waited";
  }
  // A far end that takes no step for haltms has halted: the reads wait until then, and come
  // at once after, as from a calculator stopped with its line pulled.
  cablepath p;
  cabletiming t = quick();
  t.haltms = 300;
  auto a = cableend(p.path, t), b = cableend(p.path, t);
  ASSERT_TRUE(a && b);
  a->watch = &w;
  a->setmcr(1);
  b->setmcr(2);
  b->cable().look(); // its last look
  auto t0 = clk::now();
  for (int i = 0; i < 1000; i++) EXPECT_EQ(a->getmsr() & LEVELS, 0);
  EXPECT_GE(msince(t0), 250);
  t0 = clk::now();
  int fast = 0;
  for (int i = 0; i < 1000; i++) fast += (a->getmsr() & LEVELS) == 0;
  EXPECT_EQ(fast, 1000);
  EXPECT_LT(msince(t0), 2000) << "a thousand reads that do not wait";
  // Outside a wait nothing waits.
  a->watch = nullptr;
  b->cable().look();
  t0 = clk::now();
  for (int i = 0; i < 1000; i++) EXPECT_EQ(a->getmsr() & LEVELS, 0);
  EXPECT_LT(msince(t0), 2000);
}

TEST(FileCable, ZeroSamplesCountAtTheFarEndsPaceWhileItLooks) {
  // Both ends keep their lines pulled and both keep looking, as two ends stuck low do: the
  // zero samples come one per look of the other end, so a real stuck-low run still ends in
  // the break, and quickly.
  cablepath p;
  headless hd;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  nostop w;
  a->watch = &w;
  a->setmcr(1);
  b->setmcr(2);
  std::atomic<bool> stop{false};
  std::atomic<long> farlooks{0};
  std::thread far([&] {
    while (!stop) {
      b->getmsr();
      farlooks++;
    }
  });
  auto t0 = clk::now();
  int zeros = 0;
  for (int i = 0; i < 10000; i++) zeros += (a->getmsr() & LEVELS) == 0;
  long took = msince(t0);
  stop = true;
  far.join();
  EXPECT_EQ(zeros, 10000);
  EXPECT_LT(took, 30000);
  EXPECT_GE(farlooks.load(), 9999);
}

// ---- sleeping -------------------------------------------------------------------------------

TEST(FileCable, IdleWaitSleepsAndWakesOnAChange) {
  cablepath p;
  cabletiming t = quick();
  t.idlems = 1000;
  auto a = cableend(p.path, t), b = cableend(p.path, t);
  ASSERT_TRUE(a && b);
  a->getmsr();
  std::thread far([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    b->setmcr(2);
  });
  timespec c0, c1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  auto t0 = clk::now();
  a->idlewait();
  long waited = msince(t0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  far.join();
  EXPECT_GE(waited, 80);
  EXPECT_LT(waited, 800);
  double cpums = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
  EXPECT_LT(cpums, 20.0); // slept, did not spin
  EXPECT_EQ(a->getmsr() & LEVELS, MSR_CTS);
  // With nothing changing it sleeps its whole time.
  t.idlems = 50;
  cablepath p2;
  auto c = cableend(p2.path, t);
  ASSERT_TRUE(c);
  c->getmsr();
  t0 = clk::now();
  c->idlewait();
  EXPECT_GE(msince(t0), 40);
}

// A change writes the lines alone unless the other end sleeps for it. So a sleeper looks at
// the lines once more after it has said what it sleeps for: a change that came after its
// last look ends the wait though seq never moved, and a change while it sleeps wakes it.
TEST(FileCable, AChangeWakesOnlyAnEndThatSleepsForIt) {
  cablepath p;
  std::string err;
  auto a = cablefile::open(p.path, err), b = cablefile::open(p.path, err);
  ASSERT_TRUE(a && b) << err;
  uint32_t s = b->seq(), before = b->peeklines();
  EXPECT_TRUE(a->setpulls(CABLE_D));
  EXPECT_EQ(b->seq(), s) << "nobody sleeps: nothing but lines is written";
  auto t0 = clk::now();
  b->waitchange(s, before, WANT_CHANGE, 5000);
  EXPECT_LT(msince(t0), 2500) << "a change since the sleeper's last look ends its wait at once";
  std::atomic<bool> slept{false};
  std::thread far([&] {
    uint32_t s2 = b->seq();
    b->waitchange(s2, b->peeklines(), WANT_CHANGE, 20000);
    slept = true;
  });
  while (!(a->farwants() & WANT_CHANGE)) std::this_thread::yield(); // it sleeps now
  t0 = clk::now();
  EXPECT_TRUE(a->setpulls(0));
  far.join();
  EXPECT_TRUE(slept.load());
  EXPECT_LT(msince(t0), 10000) << "the change woke it";
  EXPECT_NE(b->seq(), s) << "the change that woke it moved seq";
}

// The far end idle as a calculator is: asleep, woken at each of our looks, which it counts.
// The wake our look gives it is no news for us: the idle wait after it sleeps its whole time.
TEST(FileCable, OurOwnWakeOfAFarEndThatCountsOurLooksEndsNoIdleWait) {
  cablepath p;
  cabletiming t = quick();
  t.idlems = 40;
  auto a = cableend(p.path, t), b = cableend(p.path, t);
  ASSERT_TRUE(a && b);
  std::atomic<bool> done{false};
  std::atomic<long> woken{0};
  std::thread far([&] {
    cablefile &c = b->cable();
    while (!done) {
      uint32_t s = c.seq();
      c.waitchange(s, c.peeklines(), WANT_CHANGE | WANT_STEP, 200);
      c.look();
      woken++;
    }
  });
  a->getmsr();
  auto t0 = clk::now();
  const int rounds = 5;
  for (int i = 0; i < rounds; i++) {
    a->getmsr(); // wakes the far end, if it sleeps
    a->idlewait();
  }
  long took = msince(t0);
  done = true;
  a->getmsr(); // the far end's last wait
  far.join();
  EXPECT_GE(took, rounds * 40 - 10) << "each idle wait slept";
  EXPECT_GE(woken.load(), 1) << "the far end was woken by our looks";
}

// ---- two processes on a loaded machine ------------------------------------------------------

// Busy loops on every core for as long as it lives.
using calcproc::cpuload;

uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8)); }

TEST(FileCable, TransferBetweenTwoProcessesUnderLoadHasNoSpuriousBreak) {
  const size_t N = calcproc::rounds(3, 30) * size_t{1024}; // rounds of 1 KB
  cablepath p;
  headless hd;
  auto a = cableend(p.path, cabletiming{});
  ASSERT_TRUE(a);
  screenlink L(*a); // the watchdog's break is both Shift keys
  cpuload load;

  pid_t child = fork();
  if (child == 0) {
    // The far end: receives N bytes with the link procedures, answers with their sum.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(800); // never outlives a run that has gone wrong (CTest gives up at 900 s)
    a.release(); // the parent's end: not ours to leave
    std::string err;
    auto c = cablefile::open(p.path, err);
    if (!c) _exit(3);
    cableline line(std::move(c));
    tilink far(line);
    int status = 0;
    try {
      uint16_t sum = 0;
      for (size_t i = 0; i < N; i++) {
        uint8_t b = far.recvbyt();
        if (b != pattern(i)) status = 1;
        sum = static_cast<uint16_t>(sum + b);
      }
      far.sendbyt(sum & 0xFF);
      far.sendbyt(sum >> 8);
    } catch (linebreak &b) {
      status = 10 + b.kind;
    }
    _exit(status);
  }

  int brk = 0;
  uint16_t sum = 0, back = 0;
  auto t0 = clk::now();
  {
    // On a loaded machine the transfer may be slow, and is no failure for that: it is
    // given up (as the user would, with both Shift keys) only once the lines stand still,
    // as they do when the far end has ended.
    calcproc::watchdog w(30000, p.path);
    try {
      for (size_t i = 0; i < N; i++) {
        L.sendbyt(pattern(i));
        sum = static_cast<uint16_t>(sum + pattern(i));
      }
      back = L.recvbyt();
      back = static_cast<uint16_t>(back | L.recvbyt() << 8);
    } catch (linebreak &b) {
      brk = b.kind;
    }
  }
  long took = msince(t0);
  int st = 0;
  if (brk) kill(child, SIGKILL);
  waitpid(child, &st, 0);
  EXPECT_EQ(brk, 0) << "break in the sender (1: given up)";
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "receiver: 1 wrong bytes, 11 user break, 12 stuck-low break";
  EXPECT_EQ(back, sum);
  std::printf("[          ] %zu bytes under load in %ld ms\n", N, took);
}

} // namespace
