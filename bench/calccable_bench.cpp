// R and X across the shared-file cable to the virtual calculator in its own process
// (`marqil --calc`), against the same transfers on the simulated cable in this process: wall
// time, median of five runs each, and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "calcproc.h"

namespace {

using namespace calcproc;
using clk = std::chrono::steady_clock;
enum { RUNS = 5 };

double ms(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct times {
  std::vector<double> rx, tx;
};

// R then X of group, RUNS times, on a link over the line that line() makes (anew for each run).
bool run(const std::string &group, const std::string &dir, times &t,
         const std::function<std::unique_ptr<linedev>()> &line) {
  std::vector<uint8_t> want = slurp(group);
  for (int i = 0; i < RUNS; i++) {
    auto l = line();
    if (!l) return false;
    screenlink L(*l);
    L.release();
    std::string got = dir + "/got.8xg";
    auto t0 = clk::now();
    outcome rx = receive(L, got);
    auto t1 = clk::now();
    outcome tx = rx.ok ? send(L, got) : outcome{};
    auto t2 = clk::now();
    if (!rx.ok || !tx.ok || slurp(got) != want) {
      fprintf(stderr, "run %d failed:\n%s\n%s\n", i, rx.text.c_str(), tx.text.c_str());
      return false;
    }
    t.rx.push_back(ms(t0, t1));
    t.tx.push_back(ms(t1, t2));
  }
  return true;
}

bool compare(const char *what, const std::string &group, const scratch &s, long memory) {
  times sim, cab;
  // On the simulated cable the user presses SEND after the same idle steps as across the cable.
  auto simline = [&]() -> std::unique_ptr<linedev> {
    auto c = std::make_unique<vcalc>(85, memory);
    std::string err;
    c->clear();
    if (!c->load(group, err)) return fprintf(stderr, "%s\n", err.c_str()), nullptr;
    return std::make_unique<simcable>(std::move(c));
  };
  if (!run(group, s.dir, sim, simline)) return false;
  std::string cable = s.path("cable");
  calcprocess calc(cable, {"--sim-load=" + group, "--sim-memory=" + std::to_string(memory)});
  std::string err;
  auto pc = pcend(cable, err);
  if (!pc) return fprintf(stderr, "%s\n", err.c_str()), false;
  cableline *shared = pc.get();
  struct borrowed : linedev { // the one PC end, kept across runs
    cableline *l;
    explicit borrowed(cableline *c) : l(c) {}
    void setmcr(uint8_t v) override { l->setmcr(v); }
    uint8_t getmsr() override { return l->getmsr(); }
    void idlewait() override { l->idlewait(); }
  };
  if (!run(group, s.dir, cab, [&] { return std::make_unique<borrowed>(shared); })) return false;
  double sr = median(sim.rx), st = median(sim.tx), cr = median(cab.rx), ct = median(cab.tx);
  printf("%-22s R: sim %7.1f ms, cable %7.1f ms, ratio %5.2f   X: sim %7.1f ms, cable %7.1f ms, ratio %5.2f\n",
         what, sr, cr, cr / sr, st, ct, ct / st);
  return true;
}

} // namespace

int main() {
  headless hd;
  scratch s;
  std::string many = s.path("many.85g"), big = s.path("big.85g");
  if (!makegroup(many, 300) || !makegroup(big, 6, 5000)) return fprintf(stderr, "cannot make the groups\n"), 1;
  printf("R and X across the cable to marqil --calc and on the simulated cable, median of %d runs:\n", RUNS);
  bool ok = compare("300 variables", many, s, 200000);
  ok = compare("30 KB (6 programs)", big, s, 200000) && ok;
  return ok ? 0 : 1;
}
