// The shared-file cable: two processes map one small file and pull its two lines.
#include "cable/filecable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "clock.h"
#include "cable/transport.h"

namespace {

// Steps of the far end that prove three of its reads done (see setpulls).
enum : uint32_t { OFFER_STEPS = 4 };

using aref = std::atomic_ref<uint32_t>;
static_assert(aref::is_always_lock_free);

long futex(uint32_t *word, int op, uint32_t val, const timespec *ts) {
  return syscall(SYS_futex, word, op, val, ts, nullptr, 0);
}

// The largest process id the system hands out.
uint32_t pidmax() {
  static const uint32_t m = [] {
    unsigned long v = 0;
    if (FILE *f = fopen("/proc/sys/kernel/pid_max", "re")) {
      if (fscanf(f, "%lu", &v) != 1) v = 0;
      fclose(f);
    }
    return v >= 1 && v <= 4194304 ? static_cast<uint32_t>(v) : 4194304u;
  }();
  return m;
}

// A slot's pid that can name a process: anything else (0 included) is a free slot, and
// never reaches kill (kill(-1, 0) would ask about every process there is).
bool validpid(uint32_t pid) { return pid >= 1 && pid <= pidmax(); }

bool alive(uint32_t pid) {
  return validpid(pid) && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The lines word with the pulls of end e replaced; line D's change count follows.
uint32_t withpulls(uint32_t old, int e, uint32_t pulls) {
  uint32_t w = (old & ~(3u << (2 * e))) | (pulls << (2 * e));
  if (cablefile::dhigh(old) != cablefile::dhigh(w)) w += 1u << CABLE_DCOUNT_SHIFT;
  return w;
}

} // namespace

// ---- a file cut short ---------------------------------------------------------------------

// A cable file truncated under us takes its pages with it, and the next access to them raises
// SIGBUS. Each mapping has an entry here; the handler replaces a mapping that faulted with
// private zeros (so the access, retried, succeeds) and marks it lost, which the end notices
// at its next step. Faults anywhere else go to whoever had SIGBUS before.
struct busguard {
  std::atomic<bool> used{false};
  std::atomic<char *> base{nullptr};
  std::atomic<bool> lost{false};
};

namespace {

busguard guards[16];
struct sigaction prevbus;
std::mutex guardlock; // installing the handler, taking an entry

// Puts private memory where the mapping at base was: no access to it can fault any more.
bool unmapfile(char *base) {
  void *m = mmap(base, CABLE_SIZE, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return m != MAP_FAILED;
}

void onbus(int sig, siginfo_t *si, void *ctx) {
  if (si->si_code > 0) { // a fault, not a signal someone sent
    char *a = static_cast<char *>(si->si_addr);
    for (busguard &g : guards) {
      char *b = g.base.load();
      if (b && a >= b && a < b + CABLE_SIZE) {
        int e = errno;
        bool ok = unmapfile(b);
        errno = e;
        if (ok) {
          g.lost.store(true);
          return;
        }
        break; // cannot replace it: the fault ends the program as it would have
      }
    }
  }
  if (prevbus.sa_flags & SA_SIGINFO) {
    prevbus.sa_sigaction(sig, si, ctx);
    return;
  }
  if (prevbus.sa_handler == SIG_IGN && si->si_code <= 0) return;
  if (prevbus.sa_handler == SIG_DFL || prevbus.sa_handler == SIG_IGN) {
    // The default action, once this handler returns (a fault retried faults again).
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  prevbus.sa_handler(sig);
}

// An entry for the mapping at base, with the handler in place (again, if someone replaced
// it since). nullptr when every entry is taken.
busguard *guardmap(char *base) {
  std::lock_guard<std::mutex> hold(guardlock);
  struct sigaction cur;
  if (sigaction(SIGBUS, nullptr, &cur) != 0) return nullptr;
  if (!(cur.sa_flags & SA_SIGINFO) || cur.sa_sigaction != onbus) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onbus;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &prevbus) != 0) return nullptr;
  }
  for (busguard &g : guards) {
    if (g.used.exchange(true)) continue;
    g.lost.store(false);
    g.base.store(base);
    return &g;
  }
  return nullptr;
}

void unguard(busguard *g) {
  g->base.store(nullptr);
  g->lost.store(false);
  g->used.store(false);
}

// Makes a new cable file at path: 192 zero bytes, mode 0600, made under a name of its own
// and then linked to path, so that nobody finds it there shorter than a cable and nothing
// that is at path already (a symbolic link included) is followed or replaced. The
// descriptor, or -1 and errno (EEXIST: something is at path).
int makecablefile(const std::string &path) {
  std::string tmp = path + ".newXXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  int e = 0;
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, CABLE_SIZE) != 0 || link(tmp.c_str(), path.c_str()) != 0)
    e = errno;
  unlink(tmp.c_str());
  if (e != 0) {
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

} // namespace

// ---- one end ------------------------------------------------------------------------------

namespace {
struct effectiveuser : cableowner {
  uid_t uid() override { return geteuid(); }
};
effectiveuser euser;
cableowner *owner = &euser;
} // namespace

cableowner *setcableowner(cableowner *o) {
  cableowner *old = owner;
  owner = o ? o : &euser;
  return old;
}

namespace {
// The messages of open: the system's reason for what could not be done, or what the file is.
std::string cannot(const char *what, const std::string &path) {
  return std::string(" Cannot ") + what + " the cable " + path + ": " + strerror(errno) + " ";
}
std::string refuse(const std::string &path, const char *why) { return " The cable " + path + " " + why + " "; }
const char *const SYMLINK = "is a symbolic link: not followed.";
const char *const SPECIAL = "is not a regular file.";
} // namespace

std::unique_ptr<cablefile> cablefile::open(const std::string &path, std::string &err,
                                           cabletiming t, cablemaking making) {
  std::unique_ptr<cablefile> c(new cablefile);
  c->tm = t;
  std::string why = c->openfile(path, making);
  if (why.empty()) why = c->mapfile(path);
  if (why.empty()) why = c->initialize(path);
  if (why.empty()) why = c->join(path);
  if (why.empty()) return c;
  err = why;
  return nullptr;
}

// The file at path if there is one (refused unless it is a plain file), else a new one.
// What is at path may change meanwhile: the file opened must be the one looked at.
std::string cablefile::openfile(const std::string &path, cablemaking making) {
  for (int tries = 0; fd < 0; tries++) {
    if (tries == 8) return refuse(path, "keeps changing.");
    struct stat ls;
    if (lstat(path.c_str(), &ls) == 0) {
      if (S_ISLNK(ls.st_mode)) return refuse(path, SYMLINK);
      if (!S_ISREG(ls.st_mode)) return refuse(path, SPECIAL);
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        if (errno == ENOENT) continue;
        if (errno == ELOOP) return refuse(path, SYMLINK);
        return cannot("open", path);
      }
      struct stat st;
      if (fstat(fd, &st) != 0) return cannot("open", path);
      if (st.st_dev != ls.st_dev || st.st_ino != ls.st_ino) {
        close(fd);
        fd = -1;
      }
    } else if (errno == ENOENT) {
      if (making == ONLY_EXISTING) return cannot("open", path);
      fd = makecablefile(path);
      if (fd < 0 && errno != EEXIST) return cannot("make", path);
    } else {
      return cannot("open", path);
    }
  }
  return {};
}

// The file opened is to be trusted, and as long as a cable: then it is mapped.
std::string cablefile::mapfile(const std::string &path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return cannot("open", path);
  if (!S_ISREG(st.st_mode)) return refuse(path, SPECIAL);
  if (st.st_uid != owner->uid()) return refuse(path, "belongs to another user.");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse(path, "can be written by its group or by others.");
  if (st.st_size != CABLE_SIZE) return " " + path + " is not a cable file. ";
  dev = st.st_dev;
  ino = st.st_ino;
  void *m = mmap(nullptr, CABLE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return cannot("map", path);
  map = static_cast<cablelayout *>(m);
  guard = guardmap(reinterpret_cast<char *>(m));
  if (!guard) return " Too many cables open. ";
  return {};
}

// A new file is all zeros: whoever comes first writes the magic, then the version (a second
// end that comes in between writes the same version). Nothing is written into a file that is
// neither a cable nor all zeros.
std::string cablefile::initialize(const std::string &path) {
  uint32_t zero = 0;
  if (aref(map->magic).load() == 0) {
    uint32_t *w = reinterpret_cast<uint32_t *>(map);
    bool zeros = true;
    for (size_t i = 1; i < CABLE_SIZE / 4 && zeros; i++) zeros = aref(w[i]).load() == 0;
    if (zeros) aref(map->magic).compare_exchange_strong(zero, CABLE_MAGIC);
  }
  if (aref(map->magic).load() != CABLE_MAGIC) return " " + path + " is not a cable file. ";
  zero = 0;
  aref(map->version).compare_exchange_strong(zero, CABLE_VERSION);
  if (aref(map->version).load() != CABLE_VERSION) return " " + path + " is a cable file of another version. ";
  return {};
}

// Takes a free slot (end 0 first), or one whose process has ended, and clears what an ended
// end may have left in it and in the other slot.
std::string cablefile::join(const std::string &path) {
  uint32_t pid = static_cast<uint32_t>(getpid());
  for (int round = 0; round < 2 && me < 0; round++) {
    for (int e = 0; e < 2 && me < 0; e++) {
      uint32_t p = aref(map->end[e].pid).load(); // free: 0, or what is no process id
      if (validpid(p)) continue;
      // The count first: whoever sees the new pid sees a new count with it. A try that
      // fails only moves the count of a slot nobody holds.
      aref(map->end[e].joins).fetch_add(1);
      if (aref(map->end[e].pid).compare_exchange_strong(p, pid)) me = e;
    }
    if (me < 0) { // both taken: free the slots of ended processes and try again
      for (int e = 0; e < 2; e++) {
        uint32_t p = aref(map->end[e].pid).load();
        if (p != 0 && p != pid && !alive(p)) {
          me = 1 - e; // reclaimfar frees the other end's slot
          reclaimfar();
          me = -1;
        }
      }
    }
  }
  if (me < 0) return " The cable " + path + " already joins two running programs. ";
  // A slot taken over from an ended process may still hold its pulls.
  aref(map->wants[me]).store(0);
  aref lines(map->lines);
  uint32_t old = lines.load();
  while (!lines.compare_exchange_weak(old, withpulls(old, me, 0))) {}
  // The other slot may hold what is no process id, and pulls with it: free it now.
  if (!validpid(aref(map->end[1 - me].pid).load())) reclaimfar();
  seenlines = lines.load();
  farmark = farsteps();
  announce();
  return {};
}

void cablefile::leave() {
  if (!map) return;
  setpulls(0);
  aref(map->wants[me]).store(0);
  uint32_t pid = static_cast<uint32_t>(getpid());
  aref(map->end[me].pid).compare_exchange_strong(pid, 0);
  announce();
}

cablefile::~cablefile() {
  if (map && me >= 0 && !lost()) leave();
  if (guard) unguard(guard);
  if (map) munmap(map, CABLE_SIZE);
  if (fd >= 0) close(fd);
}

bool cablefile::lost() const {
  if (gone) return true;
  if (!guard || !guard->lost.load()) return false;
  // Line D goes high with the pulls, if it was low: the count says so once.
  gone = true;
  idlelines = seenlines & ~0xFu;
  if (!dhigh(seenlines)) idlelines += 1u << CABLE_DCOUNT_SHIFT;
  return true;
}

void cablefile::checksize() {
  struct stat st;
  if (lost() || fstat(fd, &st) != 0 || st.st_size >= CABLE_SIZE) return;
  if (unmapfile(reinterpret_cast<char *>(map))) guard->lost.store(true);
}

uint32_t cablefile::linesword() const {
  if (lost()) return idlelines;
  uint32_t w = aref(map->lines).load();
  if (lost()) return idlelines; // the read met the file cut short
  seenlines = w;
  return w;
}

// The other end's wants are read after the change: a sleeper sets them before it looks at
// seq and lines for the last time, so either it sees the change or the change sees it.
void cablefile::bump() {
  if (aref(map->wants[1 - me]).load() & (WANT_CHANGE | WANT_STEP)) announce();
}

void cablefile::announce() {
  aref(map->seq).fetch_add(1);
  futex(&map->seq, FUTEX_WAKE, INT_MAX, nullptr);
}

bool cablefile::setpulls(uint32_t pulls, farid_t onlyfor) {
  pulls &= CABLE_D | CABLE_R;
  if (lost()) { // nothing at the other end any more
    mine = pulls;
    return false;
  }
  // A line newly pulled for one far end: not once that end has gone (or another has come).
  auto farleft = [&] { return onlyfor != ANYFAR && (pulls & ~mine) != 0 && (farid() != onlyfor || !farpresent()); };
  if (farleft()) return false;
  aref lines(map->lines);
  uint32_t old = lines.load();
  if (mine == 0 && pulls != 0 && pullbits(old) == 0 && turned && tm.offerms > 0) {
    // A bit offered on idle lines just after we acknowledged one of the far end's: the far
    // end, which sent that bit, waits for the idle link before it turns to receive, so it
    // first reads the lines idle, three times since our last change (its sample is two
    // agreeing reads, and the first read after our change may be the second of a pair that
    // disagreed). An end counts a step just before each read, so the count proves a read done
    // only once the next one has begun: three reads are done at the fourth step. The next
    // bits of the same sender need no wait: a receiver looks for the next bit at once.
    offerwait();
    if (farleft()) return false; // it left (or was replaced) while we waited for its looks
    old = lines.load();
  }
  uint32_t w;
  do {
    w = withpulls(old, me, pulls);
    if (w == old) {
      mine = pulls;
      return false;
    }
  } while (!lines.compare_exchange_weak(old, w));
  if (mine == 0 && pulls != 0) turned = (pullbits(old) & (3u << 2 * (1 - me))) != 0;
  mine = pulls;
  // Only a release after an acknowledgment can be followed by a bit offered after the turn,
  // the one wait that counts the far end's steps since our last change. Their count is read
  // when that wait begins: later than the change, so the steps it waits for come after it
  // all the same. The far end's steps, on a cache line of its own that it writes at each of
  // its looks, stay out of the phases of a bit.
  markdue = pulls == 0 && turned;
  bump();
  return true;
}

// The wait of a bit offered just after the direction turned (see setpulls): until the far end
// has read the lines idle, or pulls a line itself.
void cablefile::offerwait() {
  if (markdue) farmark = farsteps(), markdue = false;
  long deadline = nowms() + tm.offerms;
  for (;;) {
    uint32_t old = aref(map->lines).load();
    if (pullbits(old) != 0 || farsteps() - farmark >= OFFER_STEPS || !farpresent()) break;
    long left = deadline - nowms();
    if (left <= 0) break;
    waitfar(farsteps(), old, static_cast<int>(left), LOOK_WHILE | FAR_BUSY);
  }
}

void cablefile::awaitturn() {
  if (!lost() && mine == 0 && turned && tm.offerms > 0 && pullbits(linesword()) == 0) offerwait();
}

uint32_t cablefile::look(uint32_t *seqseen) {
  // The step is counted before the read, and the read follows at once: the wake below is a
  // system call, and a read after it would see lines the far end changed meanwhile.
  aref(map->end[me].steps).fetch_add(1);
  uint32_t seen;
  uint32_t w = glance(seen);
  stepped(seen);
  if (seqseen) *seqseen = seen;
  return w;
}

uint32_t cablefile::glance(uint32_t &seqseen) {
  if ((++looks & 1023) == 0) checksize();
  seqseen = aref(map->seq).load();
  return linesword();
}

void cablefile::step(uint32_t &seqseen) {
  aref(map->end[me].steps).fetch_add(1);
  stepped(seqseen);
}

// After a step: a far end that wants our steps is woken. Our own wake is no news for us:
// seqseen follows it, unless seq moved meanwhile.
void cablefile::stepped(uint32_t &seqseen) {
  if (!(aref(map->wants[1 - me]).load() & WANT_STEP)) return;
  uint32_t s = seqseen;
  if (aref(map->seq).compare_exchange_strong(s, s + 1)) seqseen = s + 1;
  else aref(map->seq).fetch_add(1);
  futex(&map->seq, FUTEX_WAKE, INT_MAX, nullptr);
}

uint32_t cablefile::peeklines() const { return linesword(); }
uint32_t cablefile::farsteps() const { return aref(map->end[1 - me].steps).load(); }
uint32_t cablefile::farwants() const { return aref(map->wants[1 - me]).load(); }
uint32_t cablefile::farpid() const { return aref(map->end[1 - me].pid).load(); }
farid_t cablefile::farid() const {
  cableslot &f = map->end[1 - me];
  uint32_t pid = aref(f.pid).load();
  return farid_t{pid} << 32 | aref(f.joins).load();
}

cablepath cablefile::at(const std::string &path) const {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PATH_NONE : PATH_SAME;
  return st.st_dev == dev && st.st_ino == ino ? PATH_SAME : PATH_OTHER;
}
bool cablefile::farpresent() const { return validpid(aref(map->end[1 - me].pid).load()); }
uint32_t cablefile::seq() const { return aref(map->seq).load(); }

void cablefile::waitchange(uint32_t seen, uint32_t sawlines, uint32_t want, int ms) {
  checksize();
  aref(map->wants[me]).store(want);
  if (aref(map->seq).load() == seen && linesword() == sawlines) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    futex(&map->seq, FUTEX_WAIT, seen, &ts);
  }
  aref(map->wants[me]).store(0);
}

bool cablefile::waitfar(uint32_t since, uint32_t lines, int ms, int flags) {
  uint32_t now = 0; // the lines as moved() last read them
  auto moved = [&] {
    now = peeklines();
    return farsteps() != since || pullbits(now) != pullbits(lines);
  };
  // With FAR_BUSY the far end knows from the start that we wait for its steps (it takes one
  // at once, rather than first watching the lines for news).
  const uint32_t busy = flags & FAR_BUSY ? uint32_t{WANT_BUSY} : 0u;
  aref wants(map->wants[me]);
  if (busy) wants.store(busy);
  bool done = false;
  // A far end that is running answers within a few hundred checks; only then sleep.
  for (int i = 0; i < 256 && !done; i++) {
    if (flags & LOOK_WHILE) look();
    done = moved();
    if (!done) cpurelax();
  }
  long deadline = nowms() + ms;
  while (!done) {
    if (farwants() & WANT_CHANGE) bump(); // it sleeps: wake it to take its step
    uint32_t s = seq();
    if (flags & LOOK_WHILE) look();
    if ((done = moved())) break;
    long left = deadline - nowms();
    if (left <= 0) break;
    waitchange(s, now, WANT_CHANGE | WANT_STEP | busy, left < 10 ? static_cast<int>(left) : 10);
    if (busy) wants.store(busy);
  }
  if (busy) wants.store(0);
  return done;
}

bool cablefile::reclaimfar() {
  int far = 1 - me;
  uint32_t p = aref(map->end[far].pid).load();
  if (p == 0 || p == static_cast<uint32_t>(getpid()) || alive(p)) return false;
  aref lines(map->lines);
  uint32_t old = lines.load();
  while (!lines.compare_exchange_weak(old, withpulls(old, far, 0))) {}
  aref(map->wants[far]).store(0);
  aref(map->end[far].pid).compare_exchange_strong(p, 0);
  announce();
  return true;
}

// ---- the PC end ---------------------------------------------------------------------------

cableline::cableline(std::unique_ptr<cablefile> c) : cf(std::move(c)) {
  lastdcount = cablefile::dcount(cf->peeklines());
  seqseen = cf->seq();
  // What the far end pulled as this end came (see unseen).
  uint32_t w = cf->peeklines();
  joinpulls = w & (3u << 2 * (1 - cf->slot()));
  joindcount = cablefile::dcount(w);
  joinfar = cf->farid();
  joinsteps = cf->farsteps();
  joining = joinpulls != 0 && cf->farpresent();
}

cableline::~cableline() = default; // the cable file releases the pulls and leaves its slot

void cableline::setmcr(uint8_t v) {
  // A cleared DTR pulls line D, a cleared RTS line R.
  cf->setpulls((v & MCR_DTR ? 0u : uint32_t{CABLE_D}) | (v & MCR_RTS ? 0u : uint32_t{CABLE_R}));
  // What our own pull made is known without a look: the next read waits for the far end's
  // answer to it.
  uint32_t w = cf->peeklines();
  if (joining) w = unseen(w);
  if (w != known) known = w, knownreads = 2, answerdue = true;
}

uint8_t cableline::msr(uint32_t lines) {
  uint32_t dc = cablefile::dcount(lines);
  uint8_t v = (cablefile::dhigh(lines) ? MSR_DSR : 0) | (cablefile::rhigh(lines) ? MSR_CTS : 0) |
              (dc != lastdcount ? MSR_DDSR : 0);
  lastdcount = dc;
  return v;
}

uint32_t cableline::read() {
  uint32_t w = lineseen = cf->glance(seqseen);
  return joining ? unseen(w) : w;
}

// A far end that has taken no step for a while may have ended without leaving (killed): its
// pulls would read as a bit that no one sends. Whether its process still runs is asked at
// most every CHECKMS, and only by a read that finds nothing new (a far end that moves the
// lines runs). True when its slot was freed, and its pulls with it.
bool cableline::checkalive() {
  long now = coarsems();
  if (now - checkms < CHECKMS) return false;
  uint32_t f = cf->farsteps();
  bool freed = f == checkfar && cf->farpresent() && cf->reclaimfar();
  if (f != checkfar || checkms == 0) stillfrom = now;
  checkfar = f;
  checkms = now;
  return freed;
}

uint8_t cableline::getmsr() {
  uint32_t w = read();
  // The lines as they were, read twice already (a sample of them is complete) or made so by
  // our own pull: this read is a wait for the far end's next move, inside a wait; elsewhere,
  // or once the far end has halted, a step at once (a far end that moves only at our looks
  // may be waiting for one).
  if (w == known && knownreads >= 2) {
    if (checkalive()) w = read(); // without the pulls of a far end that had ended
    if (halted && cf->farsteps() != haltfar) halted = false;
    if (w == known) {
      if (watch && !halted && !resting) w = awaitnews(w);
      else cf->step(seqseen);
    }
  }
  if (w == known) knownreads++;
  else known = w, knownreads = 1, resting = false;
  if (!toldlost && cf->lost()) {
    toldlost = true;
    lostwhy = "The cable is lost: its file was cut short";
    lostline = "\r\n The cable is lost: its file was cut short. Going on unplugged. \r\n";
  }
  return msr(w);
}

// Just after joining: a pull that the far end made before this end came (a bit offered to the
// end before, or to nobody, which it may drop once it sees that end gone) reads as released,
// and its going is no change of line D either, until the far end has looked at the lines
// twice since (it has seen this end: a pull it still holds then is meant for it) or its pulls
// change (a release, the other line, line D moving), or another far end comes.
uint32_t cableline::unseen(uint32_t w) {
  uint32_t farbits = 3u << 2 * (1 - cf->slot());
  uint32_t dc = cablefile::dcount(w);
  if ((w & farbits) != joinpulls || dc != joindcount || cf->farid() != joinfar || cf->farsteps() - joinsteps >= 2) {
    // Line D has changed for this end only if it reads otherwise than it read masked.
    joining = false;
    lastdcount = cablefile::dhigh(w) == cablefile::dhigh(w & ~farbits) ? dc : dc + 1;
    return w;
  }
  w &= ~farbits;
  lastdcount = dc;
  return w;
}

// A read of lines that this end knows already waits for news: a change of the lines, or a
// look of the far end's. A far end at work answers within a few hundred reads of the lines
// word alone, which write nothing; only then does this end count a step (a far end that
// moves at this end's looks gets one) and wait for the far end to look, sleeping if that
// takes long, for WAITMS at most in one read. A far end that has taken no step for haltms
// has halted, as a calculator that stops with its line pulled would: from then on the reads
// come at once, until it steps again.
uint32_t cableline::awaitnews(uint32_t w) {
  for (int i = 0; i < QUIETSPINS && !(cf->farwants() & WANT_BUSY); i++) {
    cpurelax();
    uint32_t n = read();
    if (n != w) return n;
  }
  uint32_t f = cf->farsteps();
  cf->step(seqseen);
  long now = nowms(), until = now + WAITMS;
  // The far end is given haltms from its last step; a far end that has stepped since we came
  // is also given them to answer our own last change, which it may not have seen before it
  // stopped: a watched wait, which counts its time from that change, gives up first. (One
  // that has never stepped, a process that holds its slot and pulls, halted long ago.)
  if (f != checkfar || (answerdue && f != joinsteps)) stillfrom = now, checkfar = f;
  answerdue = false;
  for (;;) {
    long left = std::min(until, stillfrom + cf->timing().haltms) - nowms();
    int slice = left < 50 ? static_cast<int>(left) : 50; // the Shift keys are looked at between
    if (slice > 0 && cf->waitfar(f, w, slice, cablefile::PLAIN)) break;
    if (watch && watch->stopnow()) break; // the stop comes at the next sample
    now = nowms();
    if (now >= stillfrom + cf->timing().haltms) {
      if (cf->reclaimfar()) break; // its process had ended: its pulls are gone
      halted = true;
      haltfar = cf->farsteps();
      break;
    }
    if (now >= until) break;
  }
  uint32_t n = read();
  if (cf->farsteps() != f) stillfrom = nowms(), checkfar = cf->farsteps();
  return n;
}

void cableline::turnwait() { cf->awaitturn(); }

bool cableline::farreads(unsigned long &n) {
  n = cf->farsteps();
  return true;
}

void cableline::stillwait() {
  if (cf->farwants() & WANT_BUSY) return; // the far end waits for our next look
  cf->waitchange(seqseen, lineseen, WANT_CHANGE, cf->timing().stillms);
}

void cableline::idlewait() {
  resting = true; // the wait is this sleep: the reads between are looks, until the lines change
  if (cf->farwants() & WANT_BUSY) return; // the far end waits for our next look
  cf->waitchange(seqseen, lineseen, WANT_CHANGE, cf->timing().idlems);
}

std::unique_ptr<linedev> makecableline(const std::string &path, std::string &err) {
  auto c = cablefile::open(path, err);
  if (!c) return nullptr;
  return std::make_unique<cableline>(std::move(c));
}
