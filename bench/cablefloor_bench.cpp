// The cable file against a floor of its own, in the same run and on the same two cores: a
// minimal two-process four-phase handshake (two processes spinning on a shared mapping, four
// phases a bit) beside R and X across the cable file to the virtual calculator in its own
// process (`marqil --calc --cable`). Each pair of processes is pinned to two cores; each
// round of R and X runs between two floors on the same cores, and its ratios are to their
// mean; the rounds are grouped by the kind of pair their floor shows (this host moves its
// virtual cores between core complexes), and the medians are printed with the PC's status
// reads a bit (bits counted from the file's own count of line D's flips: two a bit).
// Then the CPU that waiting costs, with the wall time: a receive waiting for SEND on the cable
// file and on --sim, and talk's idle wait (a look at the lines and a rest, over and over).
//
//   cablefloor_bench [ROUNDS [IDLESECONDS]]   5 rounds and 5 s idle waits by default
//   MARQIL_BENCH_PAIRS="2,3 2,9"              the pairs of cores (else: the nearest and the
//                                             farthest partner of the first core, by the floor)
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "calcproc.h"
#include "idlecpu.h"

namespace {

using namespace calcproc;
using clk = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double minof(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double maxof(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

bool pin(pid_t pid, int cpu) {
  cpu_set_t s;
  CPU_ZERO(&s);
  CPU_SET(cpu, &s);
  return sched_setaffinity(pid, sizeof s, &s) == 0;
}

// ---- the floor ------------------------------------------------------------------------------

// Two words on lines of their own, each written by one process: the sender offers (1), the
// receiver acknowledges (1), the sender releases (0), the receiver releases (0): one bit.
struct alignas(64) floorword {
  std::atomic<uint32_t> v;
  char pad[60];
};
struct floormap {
  floorword go, snd, rcv;
};

// Microseconds a bit of `bits` bits, sender on core a, receiver on core b; < 0 on failure.
double floorbits(int a, int b, long bits) {
  void *m = mmap(nullptr, sizeof(floormap), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return -1;
  floormap *f = new (m) floormap{};
  pid_t child = fork();
  if (child == 0) {
    pin(0, b);
    f->go.v.store(1);
    for (long i = 0; i < bits; i++) {
      while (f->snd.v.load(std::memory_order_acquire) == 0) cpurelax();
      f->rcv.v.store(1, std::memory_order_release);
      while (f->snd.v.load(std::memory_order_acquire) != 0) cpurelax();
      f->rcv.v.store(0, std::memory_order_release);
    }
    _exit(0);
  }
  cpu_set_t old;
  sched_getaffinity(0, sizeof old, &old);
  pin(0, a);
  while (f->go.v.load() == 0) cpurelax();
  auto t0 = clk::now();
  for (long i = 0; i < bits; i++) {
    f->snd.v.store(1, std::memory_order_release);
    while (f->rcv.v.load(std::memory_order_acquire) == 0) cpurelax();
    f->snd.v.store(0, std::memory_order_release);
    while (f->rcv.v.load(std::memory_order_acquire) != 0) cpurelax();
  }
  double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count();
  waitpid(child, nullptr, 0);
  sched_setaffinity(0, sizeof old, &old);
  munmap(m, sizeof(floormap));
  return us / bits;
}

// ---- the cable file ------------------------------------------------------------------------

// The one PC end of a cable, kept across runs, counting its status reads and the time from
// the first flip of line D (the wait for SEND before it is no part of the transfer). The
// count costs the transfer next to nothing: the clock is read at the first flip, and then
// only at the PC's own pulls once 64 more flips have come (a flip of the file's own count
// of line D's changes), and the bits are those up to the last such reading.
struct counted : linedev {
  cableline *l;
  bool began = false;
  uint32_t d0 = 0, dtimed = 0;
  long reads = 0, readstimed = 0;
  clk::time_point t0, tlast;
  explicit counted(cableline *c) : l(c) { restart(); }
  void restart() {
    began = false;
    reads = readstimed = 0;
    d0 = dtimed = cablefile::dcount(l->cable().peeklines());
  }
  void setmcr(uint8_t v) override {
    l->setmcr(v);
    uint32_t d = cablefile::dcount(l->cable().peeklines());
    if (!began) begin(d);
    else if (((d - dtimed) & 0xFFFFFF) >= 64) dtimed = d, readstimed = reads, tlast = clk::now();
  }
  uint8_t getmsr() override {
    l->watch = watch;
    uint8_t v = l->getmsr();
    l->watch = nullptr;
    if (began) reads++;
    else begin(cablefile::dcount(l->cable().peeklines()));
    return v;
  }
  void begin(uint32_t d) {
    if (d == d0) return;
    began = true, t0 = tlast = clk::now(), d0 = dtimed = d;
  }
  void idlewait() override { l->idlewait(); }
  void stillwait() override { l->stillwait(); }
  void turnwait() override { l->turnwait(); }
  bool farreads(unsigned long &n) override { return l->farreads(n); }
  double bits() const { return ((dtimed - d0) & 0xFFFFFF) / 2.0; }
  double usperbit() const {
    double b = bits();
    return b > 0 ? std::chrono::duration<double, std::micro>(tlast - t0).count() / b : 0;
  }
  double readsperbit() const {
    double b = bits();
    return b > 0 ? readstimed / b : 0;
  }
};

// The figures of one group on one kind of pair: for each round, the floor (the mean of the
// floors measured just before and just after the round) and R's and X's times, ratios and
// reads a bit.
struct figures {
  std::vector<double> floor, rx, tx, rratio, xratio, rxreads, txreads;
};
// The rounds go by the kind of pair their own floor shows: this host moves its virtual cores
// between core complexes, so the same two cores can be near in one round and far in the next.
// A floor under NEARFLOOR microseconds a bit is a pair within one complex.
constexpr double NEARFLOOR = 0.5;
using bykind = figures[2]; // near, far

// One calculator, loaded with a group, on a cable of its own; the PC end joined once.
struct calcline {
  std::string group, dir, cable;
  std::unique_ptr<calcprocess> calc;
  std::unique_ptr<cableline> pc;
  std::unique_ptr<counted> line;
  calcline(const std::string &g, const scratch &s, const std::string &name) : group(g), dir(s.dir), cable(s.path(name)) {
    calc = std::make_unique<calcprocess>(cable, std::vector<std::string>{"--sim-load=" + group, "--sim-memory=200000"});
    std::string err;
    pc = pcend(cable, err);
    if (!pc) fprintf(stderr, "%s\n", err.c_str());
    else line = std::make_unique<counted>(pc.get());
  }
  // R then X with the calculator on core a and this process on core b, between two floors;
  // the figures go to the kind of pair the floors show.
  bool round(int a, int b, bykind &kinds) {
    if (!line) return false;
    double before = floorbits(a, b, FLOORBITS);
    pin(calc->pid, a);
    cpu_set_t old;
    sched_getaffinity(0, sizeof old, &old);
    pin(0, b);
    std::vector<uint8_t> want = slurp(group);
    std::string got = dir + "/got.85g";
    screenlink L(*line);
    L.release();
    line->restart();
    outcome rx = receive(L, got);
    double rus = line->usperbit(), rreads = line->readsperbit();
    line->restart();
    outcome tx = rx.ok ? send(L, got) : outcome{};
    double tus = line->usperbit(), treads = line->readsperbit();
    sched_setaffinity(0, sizeof old, &old);
    double fl = (before + floorbits(a, b, FLOORBITS)) / 2;
    if (!rx.ok || !tx.ok || slurp(got) != want) {
      fprintf(stderr, "cablefloor: a transfer failed:\n%s\n%s\n", rx.text.c_str(), tx.text.c_str());
      return false;
    }
    figures &f = kinds[fl >= NEARFLOOR];
    f.floor.push_back(fl), f.rx.push_back(rus), f.tx.push_back(tus);
    f.rratio.push_back(rus / fl), f.xratio.push_back(tus / fl);
    f.rxreads.push_back(rreads), f.txreads.push_back(treads);
    return true;
  }
  enum { FLOORBITS = 100000 };
};

std::vector<std::pair<int, int>> choosepairs() {
  std::vector<std::pair<int, int>> pairs;
  if (const char *e = getenv("MARQIL_BENCH_PAIRS")) {
    int a, b, n;
    for (const char *p = e; sscanf(p, "%d,%d%n", &a, &b, &n) == 2; p += n) pairs.push_back({a, b});
    if (!pairs.empty()) return pairs;
  }
  cpu_set_t s;
  sched_getaffinity(0, sizeof s, &s);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &s)) cpus.push_back(c);
  if (cpus.size() < 2) return {};
  int a = cpus[0];
  double best = 1e9, worst = -1;
  int near = cpus[1], far = cpus[1];
  for (size_t i = 1; i < cpus.size(); i++) {
    std::vector<double> v;
    for (int k = 0; k < 3; k++) v.push_back(floorbits(a, cpus[i], 20000));
    double m = median(v);
    if (m < best) best = m, near = cpus[i];
    if (m > worst) worst = m, far = cpus[i];
  }
  pairs.push_back({a, near});
  if (far != near) pairs.push_back({a, far});
  return pairs;
}

// ---- waits ---------------------------------------------------------------------------------

// The cost of a wait until the break, and how late the break ended it.
template <class W> void showidle(const char *what, double seconds, W wait) {
  idlefigures f = idlecpu(seconds, wait);
  printf("cablefloor: %-44s %5.2f s wall (break kind %d, %.0f ms after it), %.3f s CPU: %.2f%% of one core\n", what,
         f.wall, f.kind, (f.wall - seconds) * 1000, f.cpu, f.share);
}

// A far end that holds its slot of the cable and never moves (a calculator whose user does
// not press SEND): a process of its own, until killed. With calc, it is the virtual
// calculator in its own process, serving the cable as --calc does, idle all the while.
struct holder {
  pid_t pid = -1;
  holder(const std::string &path, bool calc) {
    pid = fork();
    if (pid == 0) {
      std::string err;
      auto c = cablefile::open(path, err);
      if (!c) _exit(1);
      if (calc) {
        vcalc v(85, 200000);
        v.sendafter = LONG_MAX;
        static volatile sig_atomic_t never = 0;
        freopen("/dev/null", "w", stderr);
        servecalc(v, std::move(c), path, never);
      }
      for (;;) pause();
    }
  }
  ~holder() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }
  double cpu() const { // its CPU so far, in seconds
    char name[64];
    snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(name, "re");
    if (!f) return 0;
    unsigned long ut = 0, st = 0;
    int n = fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
    fclose(f);
    return n == 2 ? static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
  }
};

void waits(const scratch &s, double seconds) {
  for (bool calc : {false, true}) {
    std::string path = s.path(calc ? "idlecalc" : "idle");
    holder far(path, calc);
    std::string err;
    auto pc = pcend(path, err);
    if (!pc) return (void)fprintf(stderr, "%s\n", err.c_str());
    screenlink L(*pc);
    const char *who = calc ? "cable file, idle --calc" : "cable file, still far end";
    std::string what = std::string("receive waiting for SEND, ") + who + ":";
    double far0 = far.cpu();
    showidle(what.c_str(), seconds, [&] { L.recvbyt(); });
    what = std::string("talk's idle wait, ") + who + ":";
    showidle(what.c_str(), seconds, [&] {
      for (;;) {
        if (L.peerbegan()) break;
        L.rest();
        if (keybreak()) throw linebreak{BREAK_USER};
      }
    });
    if (calc)
      printf("cablefloor: %-44s %.3f s CPU over both waits: %.2f%% of one core\n", "the idle --calc itself:",
             far.cpu() - far0, 100 * (far.cpu() - far0) / (2 * seconds));
  }
  {
    auto c = std::make_unique<vcalc>(85, 200000);
    c->sendafter = LONG_MAX; // its user never presses SEND
    simcable sim(std::move(c));
    screenlink L(sim);
    showidle("receive waiting for SEND, --sim:", seconds, [&] { L.recvbyt(); });
    showidle("talk's idle wait, --sim echo:", seconds, [&] {
      simcable echo(std::make_unique<vecho>());
      screenlink E(echo);
      for (;;) {
        if (E.peerbegan()) break;
        E.rest();
        if (keybreak()) throw linebreak{BREAK_USER};
      }
    });
  }
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  double seconds = argc > 2 ? atof(argv[2]) : 5;
  if (rounds < 1) rounds = 1;
  if (seconds < 0.5) seconds = 0.5;
  headless hd;
  scratch s;
  std::string many = s.path("many.85g"), big = s.path("big.85g");
  if (!makegroup(many, 300) || !makegroup(big, 6, 5000)) return fprintf(stderr, "cannot make the groups\n"), 1;
  auto pairs = choosepairs();
  if (pairs.empty()) return fprintf(stderr, "cablefloor: two cores are needed\n"), 1;
  calcline cmany(many, s, "cable-many"), cbig(big, s, "cable-big");
  bykind kinds[2]; // the 30 KB group, the 300 variables
  bool ok = true;
  for (int r = 0; r < rounds && ok; r++)
    for (auto p : pairs)
      for (int g = 0; g < 2 && ok; g++) ok = (g == 0 ? cbig : cmany).round(p.first, p.second, kinds[g]);
  printf("cablefloor: the cable file against a two-process four-phase floor, %d alternated rounds on", rounds);
  for (auto p : pairs) printf(" %d,%d", p.first, p.second);
  printf(",\ncablefloor: each round between two floors; by the kind of pair its floor shows; min/median/max:\n");
  printf("cablefloor: %-5s %-13s %-6s %-20s %-20s %-17s %-20s %-17s %s\n", "pair", "group", "rounds", "floor us/bit",
         "R us/bit", "R ratio", "X us/bit", "X ratio", "reads a bit R / X");
  for (int far = 0; far < 2; far++)
    for (int g = 0; g < 2; g++) {
      figures &f = kinds[g][far];
      if (f.floor.empty()) continue;
      printf("cablefloor: %-5s %-13s %-6zu %5.3f/%5.3f/%5.3f  %5.3f/%5.3f/%5.3f  %4.2f/%4.2f/%4.2f  "
             "%5.3f/%5.3f/%5.3f  %4.2f/%4.2f/%4.2f  %.2f / %.2f\n",
             far ? "far" : "near", g == 0 ? "30 KB" : "300 variables", f.floor.size(), minof(f.floor),
             median(f.floor), maxof(f.floor), minof(f.rx), median(f.rx), maxof(f.rx), minof(f.rratio),
             median(f.rratio), maxof(f.rratio), minof(f.tx), median(f.tx), maxof(f.tx), minof(f.xratio),
             median(f.xratio), maxof(f.xratio), median(f.rxreads), median(f.txreads));
    }
  waits(s, seconds);
  return ok ? 0 : 1;
}
