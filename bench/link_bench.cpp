// The bit link's cost: status reads per bit against a peer that answers at once, bytes per
// second on the simulated cable, and the CPU time a receive burns while it waits on a link
// where nothing happens (unplugged, and a serial device whose lines stay idle).
//
//   link_bench [SECONDS]   the length of each idle wait (10 by default)

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/ioctl.h>
#include <thread>

#include "console/console.h"
#include "cable/line.h"
#include "cable/serial.h"
#include "cable/simcable.h"
#include "link/link.h"
#include "options.h"
#include "idlecpu.h"
#include "testutil.h"
#include "vcalc/vcalc.h"

using clk = std::chrono::steady_clock;

static void throughput() {
  const int n = 200000;
  simcable cab(std::make_unique<vecho>());
  tilink L(cab);
  long sendreads = 0, recvreads = 0;
  auto t0 = clk::now();
  for (int i = 0; i < n; i++) {
    long r0 = cab.reads;
    L.sendbyt(static_cast<uint8_t>(i * 37));
    long r1 = cab.reads;
    if (L.recvbyt() != static_cast<uint8_t>(i * 37)) {
      printf("link: echo mismatch at byte %d\n", i);
      exit(1);
    }
    sendreads += r1 - r0;
    recvreads += cab.reads - r1;
  }
  double s = std::chrono::duration<double>(clk::now() - t0).count();
  // Each bit is two waits of the PC (for the acknowledgment and for its release, or for the
  // sender's pull and for its release); each takes at least one sample of two reads.
  printf("link: status reads per bit against a peer answering at once: sendbyt %.2f, recvbyt %.2f\n",
         sendreads / (8.0 * n), recvreads / (8.0 * n));
  printf("link:   (two waits of one sample each: 4 reads at best; four samples of two reads would be 8)\n");
  printf("link:   %d bytes each way on the simulated cable in %.2f s: %.0f bytes/s each way\n", n, s, n / s);
}

// A serial device whose lines stay high: the backend's own idle sleeps, for real.
struct idledevice : serialsys {
  int open(const char *, int) override { return 5; }
  int close(int) override { return 0; }
  int ioctl(int, unsigned long req, void *arg) override {
    if (req == TIOCMGET) *static_cast<int *>(arg) = TIOCM_DSR | TIOCM_CTS | TIOCM_DTR | TIOCM_RTS;
    if (req == TIOCGICOUNT) return errno = EINVAL, -1;
    return 0;
  }
  int tcgetattr(int, termios *t) override { return *t = termios{}, 0; }
  int tcsetattr(int, const termios *) override { return 0; }
  bool readfile(const std::string &, std::string &) override { return false; }
  std::vector<std::string> listdir(const std::string &) override { return {}; }
  void sleep(long ns) override {
    timespec ts{ns / 1000000000, ns % 1000000000};
    nanosleep(&ts, nullptr);
  }
};

// A receive waits on the link L for `seconds`, until the break.
static void idlewait(tilink &L, const char *what, double seconds) {
  idlefigures f = idlecpu(seconds, [&] { L.recvbyt(); });
  printf("link: receive waiting on %s for %.1f s (break kind %d): %.3f s CPU after the first 100 ms, "
         "%.2f%% of one core\n",
         what, f.wall, f.kind, f.cpu, f.share);
}

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10;
  if (seconds < 0.2) seconds = 0.2;
  throughput();

  {
    screenlink none; // the full-screen program's link, unplugged, which the break ends
    idlewait(none, "an unplugged link", seconds);
  }

  idledevice dev;
  serialseam use(dev);
  options o;
  o.device = "/dev/bench";
  std::string err;
  auto l = makeserialline(o, 0x3F8, err);
  if (!l) {
    printf("link: %s\n", err.c_str());
    return 1;
  }
  {
    screenlink L(*l);
    idlewait(L, "a serial device with idle lines", seconds);
  }
  l.reset();
  return 0;
}
