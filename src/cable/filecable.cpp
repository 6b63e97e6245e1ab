// The shared-file cable: two processes map one small file and pull its two lines.
#include "cable/filecable.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "clock.h"
#include "console/console.h"

namespace {

// Steps of the far end that prove three of its reads done (see setpulls).
enum : uint32_t { OFFER_STEPS = 4 };

using aref = std::atomic_ref<uint32_t>;
static_assert(aref::is_always_lock_free);

long futex(uint32_t *word, int op, uint32_t val, const timespec *ts) {
  return syscall(SYS_futex, word, op, val, ts, nullptr, 0);
}

bool alive(uint32_t pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

inline void cpurelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The lines word with the pulls of end e replaced; line D's change count follows.
uint32_t withpulls(uint32_t old, int e, uint32_t pulls) {
  uint32_t w = (old & ~(3u << (2 * e))) | (pulls << (2 * e));
  if (cablefile::dhigh(old) != cablefile::dhigh(w)) w += 1u << CABLE_DCOUNT_SHIFT;
  return w;
}

} // namespace

// ---- one end ------------------------------------------------------------------------------

std::unique_ptr<cablefile> cablefile::open(const std::string &path, std::string &err,
                                           cabletiming t) {
  std::unique_ptr<cablefile> c(new cablefile);
  c->tm = t;
  auto cannot = [&] {
    err = " Cannot open the cable " + path + ": " + strerror(errno) + " ";
    return nullptr;
  };
  c->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (c->fd < 0) return cannot();
  struct stat st;
  if (fstat(c->fd, &st) != 0) return cannot();
  if (st.st_size == 0 && ftruncate(c->fd, CABLE_SIZE) != 0) return cannot();
  if (st.st_size != 0 && st.st_size != CABLE_SIZE) {
    err = " " + path + " is not a cable file. ";
    return nullptr;
  }
  void *m = mmap(nullptr, CABLE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, c->fd, 0);
  if (m == MAP_FAILED) {
    err = " Cannot map the cable " + path + ": " + strerror(errno) + " ";
    return nullptr;
  }
  c->map = static_cast<cablelayout *>(m);

  // A new file is all zeros: whoever comes first writes the magic, then the version (a
  // second end that comes in between writes the same version). Nothing is written into a
  // file whose magic is another.
  uint32_t zero = 0;
  aref(c->map->magic).compare_exchange_strong(zero, CABLE_MAGIC);
  if (aref(c->map->magic).load() != CABLE_MAGIC) {
    err = " " + path + " is not a cable file. ";
    return nullptr;
  }
  zero = 0;
  aref(c->map->version).compare_exchange_strong(zero, CABLE_VERSION);
  if (aref(c->map->version).load() != CABLE_VERSION) {
    err = " " + path + " is a cable file of another version. ";
    return nullptr;
  }

  uint32_t pid = static_cast<uint32_t>(getpid());
  for (int round = 0; round < 2 && c->me < 0; round++) {
    for (int e = 0; e < 2 && c->me < 0; e++) {
      uint32_t free = 0;
      if (aref(c->map->end[e].pid).compare_exchange_strong(free, pid)) c->me = e;
    }
    if (c->me < 0) { // both taken: free the slots of ended processes and try again
      for (int e = 0; e < 2; e++) {
        uint32_t p = aref(c->map->end[e].pid).load();
        if (p != 0 && p != pid && !alive(p)) {
          c->me = 1 - e; // reclaimfar frees the other end's slot
          c->reclaimfar();
          c->me = -1;
        }
      }
    }
  }
  if (c->me < 0) {
    err = " The cable " + path + " already joins two running programs. ";
    return nullptr;
  }
  // A slot taken over from an ended process may still hold its pulls.
  aref(c->map->end[c->me].wants).store(0);
  aref lines(c->map->lines);
  uint32_t old = lines.load();
  while (!lines.compare_exchange_weak(old, withpulls(old, c->me, 0))) {}
  c->farmark = c->farsteps();
  c->bump();
  return c;
}

void cablefile::leave() {
  if (!map) return;
  setpulls(0);
  aref(map->end[me].wants).store(0);
  uint32_t pid = static_cast<uint32_t>(getpid());
  aref(map->end[me].pid).compare_exchange_strong(pid, 0);
  bump();
}

cablefile::~cablefile() {
  if (map && me >= 0) leave();
  if (map) munmap(map, CABLE_SIZE);
  if (fd >= 0) close(fd);
}

void cablefile::bump() {
  aref(map->seq).fetch_add(1);
  if (aref(map->end[1 - me].wants).load() & (WANT_CHANGE | WANT_STEP))
    futex(&map->seq, FUTEX_WAKE, INT_MAX, nullptr);
}

void cablefile::busy(bool on) { aref(map->end[me].wants).store(on ? uint32_t{WANT_BUSY} : 0u); }

bool cablefile::setpulls(uint32_t pulls) {
  pulls &= CABLE_D | CABLE_R;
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
    long deadline = nowms() + tm.offerms;
    for (;;) {
      old = lines.load();
      if (pullbits(old) != 0 || farsteps() - farmark >= OFFER_STEPS || !farpresent()) break;
      long left = deadline - nowms();
      if (left <= 0) break;
      waitfar(farsteps(), old, static_cast<int>(left), LOOK_WHILE | FAR_BUSY);
    }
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
  farmark = farsteps();
  bump();
  return true;
}

uint32_t cablefile::look(uint32_t *seqseen) {
  // The step is counted before the read, and the read follows at once: the wake below is a
  // system call, and a read after it would see lines the far end changed meanwhile.
  aref(map->end[me].steps).fetch_add(1);
  if (seqseen) *seqseen = aref(map->seq).load();
  uint32_t w = aref(map->lines).load();
  if (aref(map->end[1 - me].wants).load() & WANT_STEP) {
    aref(map->seq).fetch_add(1);
    futex(&map->seq, FUTEX_WAKE, INT_MAX, nullptr);
  }
  return w;
}

uint32_t cablefile::peeklines() const { return aref(map->lines).load(); }
uint32_t cablefile::farsteps() const { return aref(map->end[1 - me].steps).load(); }
uint32_t cablefile::farwants() const { return aref(map->end[1 - me].wants).load(); }
bool cablefile::farpresent() const { return aref(map->end[1 - me].pid).load() != 0; }
uint32_t cablefile::seq() const { return aref(map->seq).load(); }

void cablefile::waitchange(uint32_t seen, uint32_t want, int ms) {
  aref(map->end[me].wants).store(want);
  if (aref(map->seq).load() == seen) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    futex(&map->seq, FUTEX_WAIT, seen, &ts);
  }
  aref(map->end[me].wants).store(0);
}

bool cablefile::waitfar(uint32_t since, uint32_t lines, int ms, int flags) {
  auto moved = [&] {
    return farsteps() != since || pullbits(peeklines()) != pullbits(lines);
  };
  // A far end that is running answers within a few hundred checks; only then sleep.
  for (int i = 0; i < 256; i++) {
    if (flags & LOOK_WHILE) look();
    if (moved()) return true;
    cpurelax();
  }
  long deadline = nowms() + ms;
  uint32_t want = WANT_CHANGE | WANT_STEP | (flags & FAR_BUSY ? uint32_t{WANT_BUSY} : 0u);
  for (;;) {
    if (farwants() & WANT_CHANGE) bump(); // it sleeps: wake it to take its step
    uint32_t s = seq();
    if (flags & LOOK_WHILE) look();
    if (moved()) return true;
    long left = deadline - nowms();
    if (left <= 0) return false;
    waitchange(s, want, left < 10 ? static_cast<int>(left) : 10);
  }
}

bool cablefile::reclaimfar() {
  int far = 1 - me;
  uint32_t p = aref(map->end[far].pid).load();
  if (p == 0 || p == static_cast<uint32_t>(getpid()) || alive(p)) return false;
  aref lines(map->lines);
  uint32_t old = lines.load();
  while (!lines.compare_exchange_weak(old, withpulls(old, far, 0))) {}
  aref(map->end[far].wants).store(0);
  aref(map->end[far].pid).compare_exchange_strong(p, 0);
  aref(map->seq).fetch_add(1);
  futex(&map->seq, FUTEX_WAKE, INT_MAX, nullptr);
  return true;
}

// ---- the PC end ---------------------------------------------------------------------------

cableline::cableline(std::unique_ptr<cablefile> c) : cf(std::move(c)) {
  lastdcount = cablefile::dcount(cf->peeklines());
  seqseen = cf->seq();
}

cableline::~cableline() = default; // the cable file releases the pulls and leaves its slot

void cableline::setmcr(uint8_t v) {
  // A cleared DTR pulls line D, a cleared RTS line R.
  cf->setpulls((v & MCR_DTR ? 0u : uint32_t{CABLE_D}) | (v & MCR_RTS ? 0u : uint32_t{CABLE_R}));
}

uint8_t cableline::msr(uint32_t lines) {
  uint32_t dc = cablefile::dcount(lines);
  uint8_t v = (cablefile::dhigh(lines) ? MSR_DSR : 0) | (cablefile::rhigh(lines) ? MSR_CTS : 0) |
              (dc != lastdcount ? MSR_DDSR : 0);
  lastdcount = dc;
  return v;
}

static bool bothlow(uint32_t lines) { return !cablefile::dhigh(lines) && !cablefile::rhigh(lines); }

uint8_t cableline::getmsr() {
  uint32_t w = cf->look(&seqseen);
  if (!bothlow(w)) {
    inrun = halted = false;
    return msr(w);
  }
  uint32_t f = cf->farsteps();
  if (!inrun || f != runfar || halted || !cf->farpresent()) {
    inrun = true;
    runfar = f;
    return msr(w);
  }
  return zerowait(w);
}

// The lines read both low again, and the far end has not looked at them since the previous
// such sample: it may be about to release its line but not running. Wait for it to take a
// step (or to change the lines), so that a zero sample is one the far end has had its
// chance to answer. A far end that does not move for haltms has halted, as a calculator
// that stops with its line pulled would: from then on the zero samples count at once.
uint8_t cableline::zerowait(uint32_t w) {
  long deadline = nowms() + cf->timing().haltms;
  for (;;) {
    long left = deadline - nowms();
    int slice = left < 50 ? static_cast<int>(left) : 50; // the Shift keys are looked at between
    if (slice > 0 && cf->waitfar(runfar, w, slice, cablefile::FAR_BUSY)) break;
    if ((shiftflags() & 3) == 3) break; // the user break comes at the next sample
    if (nowms() >= deadline) {
      if (cf->reclaimfar()) break; // its process had ended: its pulls are gone
      halted = true;
      break;
    }
  }
  w = cf->peeklines();
  runfar = cf->farsteps();
  if (!bothlow(w)) inrun = false;
  return msr(w);
}

void cableline::stillwait() {
  if (cf->farwants() & WANT_BUSY) return; // the far end waits for our next look
  cf->waitchange(seqseen, WANT_CHANGE, cf->timing().idlems);
}

void cableline::idlewait() {
  if (cf->farwants() & WANT_BUSY) return; // the far end waits for our next look
  cf->waitchange(seqseen, WANT_CHANGE, cf->timing().idlems);
}

std::unique_ptr<linedev> makecableline(const std::string &path, std::string &err) {
  auto c = cablefile::open(path, err);
  if (!c) return nullptr;
  return std::make_unique<cableline>(std::move(c));
}
