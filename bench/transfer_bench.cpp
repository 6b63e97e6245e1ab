// The cost of a 30 KB group moved over the simulated cable: received from the virtual TI-85
// (R's procedure) and sent back to it (X's procedure). For each direction it reports the
// status reads per byte on the link against the handshake's floor (two agreeing reads per
// sample, two samples per bit: 32 a byte; also shown against 64), and the CPU time.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/headless.h"
#include "cable/simcable.h"
#include "data/groupfile.h"
#include "link/link.h"
#include "testutil.h"
#include "tools/tools.h"
#include "vcalc/vcalc.h"

namespace {

double cputime() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A calculator holding six programs of 5,000 bytes: a group of about 30 KB.
std::unique_ptr<vcalc> calculator(bool empty) {
  auto c = std::make_unique<vcalc>(85, 100000);
  c->clear();
  c->sendafter = 2; // the user presses SEND at once: the figures are those of the transfer
  if (!empty)
    for (int i = 0; i < 6; i++) {
      std::vector<uint8_t> d(5000);
      d[0] = static_cast<uint8_t>(4998 & 0xFF), d[1] = static_cast<uint8_t>(4998 >> 8);
      for (size_t k = 2; k < d.size(); k++) d[k] = static_cast<uint8_t>(k * 7 + i);
      std::string n = "PROG" + std::to_string(i);
      c->vars.push_back(c->makevar(0x12, {n.begin(), n.end()}, d));
    }
  return c;
}

struct figures {
  long reads = 0, bytes = 0;
  double cpu = 0;
};

figures measure(simcable &line, vcalc &c, const std::function<void()> &transfer) {
  long r0 = line.reads, b0 = c.link.bytesin + c.link.bytesout;
  double t0 = cputime();
  transfer();
  figures f;
  f.cpu = cputime() - t0;
  f.reads = line.reads - r0;
  f.bytes = c.link.bytesin + c.link.bytesout - b0;
  return f;
}

void report(const char *what, const std::vector<figures> &runs) {
  figures best = runs[0];
  double cpu = 0;
  for (const figures &f : runs) {
    cpu += f.cpu;
    if (f.cpu < best.cpu) best = f;
  }
  double perbyte = static_cast<double>(best.reads) / static_cast<double>(best.bytes);
  printf("%-8s %6ld bytes  %8ld reads  %6.2f reads/byte  (%.3f x 32, %.3f x 64)  cpu %.1f ms best, %.1f ms mean\n",
         what, best.bytes, best.reads, perbyte, perbyte / 32, perbyte / 64, best.cpu * 1e3,
         cpu / static_cast<double>(runs.size()) * 1e3);
}

} // namespace

int main() {
  headless hd;
  const int RUNS = 5;
  std::vector<figures> rx, tx;
  std::string path = "/tmp/transfer_bench." + std::to_string(getpid()) + ".85g";
  for (int i = 0; i < RUNS; i++) {
    conreset();
    auto c = calculator(false);
    vcalc *calc = c.get();
    simcable line(std::move(c));
    screenlink L(line); // the full-screen program's link, its trace on the console
    L.release();
    rx.push_back(measure(line, *calc, [&] { L.recv(0); }));

    // Save what arrived, then send it to an empty calculator.
    std::unique_ptr<target> t = openfile(path.c_str());
    if (!t) return perror(path.c_str()), 1;
    savefile(*t, L.records(), L.ctype, SAVE_ALL, 0);
    t->close();
    conreset();
    auto e = calculator(true);
    vcalc *to = e.get();
    simcable line2(std::move(e));
    screenlink L2(line2);
    L2.release();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return perror(path.c_str()), 1;
    tx.push_back(measure(line2, *to, [&] { L2.sendgroup(readgroup(f, path, HSIZE)); }));
    fclose(f);
    if (to->vars.size() != 6) return fprintf(stderr, "the send did not arrive whole\n"), 1;
  }
  remove(path.c_str());
  printf("A 30 KB group over the simulated cable, best of %d runs:\n", RUNS);
  report("receive", rx);
  report("send", tx);
  return 0;
}
