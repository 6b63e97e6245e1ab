// The GrayLink's rate on a pseudo-terminal: the virtual calculator behind a GrayLink in a
// process of its own (marqil --calc --gray=pty --sim-load=GROUP), received from (R) and sent
// to (X) by this program's link, beside libticalcs2 with libticables2's own GrayLink as the
// PC on a second calculator of the same kind (where libticalcs2 is installed). Both pairs of
// processes run on the same two cores; the rounds alternate between the two PCs, and each
// figure is the median of the rounds (KB/s of the group's data section).
//
//   grayrate_bench [ROUNDS [CPU CPU]]   5 rounds on the first two cores allowed by default
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cable/bytecable.h"
#include "calcproc.h"
#include "graypty.h"

#ifdef MARQIL_TICALCS
#include "ticalcs/tipc.h"
#endif

namespace {

using namespace calcproc;
using clk = std::chrono::steady_clock;

double ms(clk::time_point a, clk::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

#ifdef MARQIL_TICALCS
// libticalcs2 as the PC on the GrayLink of path (as tests/ticalcs drives it), on a TI-85.
struct libpc : tipc {
  explicit libpc(const std::string &path) : tipc(path, CALC_TI85) {}
  // R: everything the calculator sends once SEND is pressed; the number of variables.
  int receive(const graycalc &vc) {
    FileContent *fc = tifiles_content_create_regular(CALC_TI85);
    VarEntry *ve = nullptr;
    vc.presssend();
    int r = ticalcs_calc_recv_var_ns(calc, MODE_NORMAL, fc, &ve);
    int n = r == 0 ? static_cast<int>(fc->num_entries) : -1;
    tifiles_content_delete_regular(fc);
    return n;
  }
  bool send(const std::string &group) {
    FileContent *fc = tifiles_content_create_regular(CALC_TI85);
    bool ok = tifiles_file_read_regular(group.c_str(), fc) == 0 && ticalcs_calc_send_var(calc, MODE_NORMAL, fc) == 0;
    tifiles_content_delete_regular(fc);
    return ok;
  }
};
#endif

struct figures {
  std::vector<double> rx, tx; // ms
};

void row(const char *who, const figures &f, double kb) {
  double r = median(f.rx), t = median(f.tx);
  printf("  %-12s R %8.1f ms %7.2f KB/s   X %8.1f ms %7.2f KB/s\n", who, r, r > 0 ? kb / (r / 1000) : 0, t,
         t > 0 ? kb / (t / 1000) : 0);
}

bool compare(const char *what, const std::string &group, const scratch &s, int rounds) {
  std::vector<uint8_t> want = slurp(group);
  double kb = static_cast<double>(want.size()) / 1024;
  std::vector<std::string> load{"--sim-load=" + group, "--sim-memory=200000"};
  graycalc forus("85", load);
  if (forus.path.empty()) return fprintf(stderr, "no calculator\n"), false;
  std::string err;
  std::unique_ptr<bytecable> gray = makegraylink(forus.path, err);
  if (!gray) return fprintf(stderr, "graylink:%s\n", err.c_str()), false;
  screenlink L(std::make_unique<bytelink>(std::move(gray)));
  figures ours, lib;
#ifdef MARQIL_TICALCS
  graycalc forlib("85", load);
  libpc pc(forlib.path);
  bool havelib = !forlib.path.empty() && pc.attached == 0;
#else
  bool havelib = false;
#endif
  std::string got = s.path("got.85g");
  for (int i = 0; i < rounds; i++) {
    for (int side = 0; side < 2; side++) {
      bool mine = (side == 0) == (i % 2 == 0); // the order alternates round by round
      if (mine) {
        // R as the full-screen program runs it (the saving apart, which libticalcs2 does not do
        // here), then X of what came.
        conreset();
        auto t0 = clk::now();
        forus.presssend();
        bool rxok = false;
        try {
          recvreport r = L.recv(0);
          rxok = r.how == recvreport::DONE && !r.toobig;
        } catch (linebreak &) {
        }
        auto t1 = clk::now();
        std::string rxtext = screentext();
        rxok = rxok && saveall(L, got);
        auto t1s = clk::now();
        outcome tx = rxok ? send(L, got) : outcome{};
        auto t2 = clk::now();
        if (!rxok || !tx.ok || slurp(got) != want) {
          fprintf(stderr, "round %d failed:\n%s\n%s\n", i, rxtext.c_str(), tx.text.c_str());
          return false;
        }
        ours.rx.push_back(ms(t0, t1));
        ours.tx.push_back(ms(t1s, t2));
      }
#ifdef MARQIL_TICALCS
      if (!mine && havelib) {
        auto t0 = clk::now();
        int n = pc.receive(forlib);
        auto t1 = clk::now();
        bool sent = n > 0 && pc.send(group);
        auto t2 = clk::now();
        if (n <= 0 || !sent) {
          fprintf(stderr, "libticalcs2, round %d: %s\n", i, n <= 0 ? "the receive failed" : "the send failed");
          havelib = false;
          continue;
        }
        lib.rx.push_back(ms(t0, t1));
        lib.tx.push_back(ms(t1, t2));
      }
#endif
    }
  }
  printf("%s (%.1f KB), median of %d rounds:\n", what, kb, rounds);
  row("marqil", ours, kb);
  if (!lib.rx.empty()) {
    row("libticalcs2", lib, kb);
    printf("  ratio marqil/libticalcs2: R %.2f   X %.2f\n", median(ours.rx) / median(lib.rx),
           median(ours.tx) / median(lib.tx));
  } else {
    printf("  libticalcs2: not measured (not installed, or it failed)\n");
  }
  return true;
}

// Pins this process, and the calculators it starts, to two cores.
void pin(int argc, char **argv) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int a = -1, b = -1;
  if (argc > 3) a = atoi(argv[2]), b = atoi(argv[3]);
  for (int c = 0; c < CPU_SETSIZE && (a < 0 || b < 0); c++)
    if (CPU_ISSET(c, &allowed) && c != a) (a < 0 ? a : b) = c;
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(a, &two);
  if (b >= 0) CPU_SET(b, &two);
  if (sched_setaffinity(0, sizeof two, &two) == 0) printf("pinned to cores %d and %d\n", a, b);
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  pin(argc, argv);
  headless hd;
  scratch s;
  ptysonly ptys;
  std::string many = s.path("many.85g"), big = s.path("big.85g");
  if (!makegroup(many, 300) || !makegroup(big, 6, 5000)) return fprintf(stderr, "cannot make the groups\n"), 1;
  printf("The GrayLink on a pseudo-terminal to marqil --calc --gray=pty:\n");
  bool ok = compare("300 variables", many, s, rounds);
  ok = compare("30 KB (6 programs)", big, s, rounds) && ok;
  return ok ? 0 : 1;
}
