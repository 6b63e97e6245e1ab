// --calc --gray=pty: the virtual calculator behind a GrayLink, on a pseudo-terminal of its
// own. A GrayLink turns the calculator's bit handshake into plain bytes on a serial line, so
// here the calculator's protocol layer is fed byte by byte from the pseudo-terminal and what
// it sends goes back the same way. The slave's path is the first line of standard output;
// marqil --gray=PATH, or any program that drives a GrayLink, opens it as the PC.
//
// A real calculator sends its memory when its user presses SEND; here a line on standard
// input (Enter) presses it. A signal (Ctrl-C) ends the calculator.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "clock.h"
#include "data/tokens.h"
#include "options.h"
#include "vcalc/vcalc.h"

#include "signals.h"

namespace {

constexpr int POLLMS = 100;     // the longest sleep: the stop flag and the give-up are seen then
constexpr long GIVEUPMS = 3000; // an exchange that the PC left this long is given up
// The most of its answers that wait for the PC to read them: twice the longest packet. What
// comes on top of that is dropped whole, answer by answer, as a serial line loses what the
// far end does not read: a PC that asks and asks and never reads cannot fill the memory.
constexpr size_t OUTMAX = 2 * (4 + 0x8000 + 2 + 4);

// The pseudo-terminal pair, raw at 9600 baud as a GrayLink's port is. The calculator keeps
// the slave open too, so that the master never reads a hang-up between two programs that
// use the slave one after the other.
struct ptypair {
  int master = -1, slave = -1;
  std::string path;
  ~ptypair() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool open(std::string &err) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return fail("posix_openpt", err);
    const char *p = ptsname(master);
    if (!p) return fail("ptsname", err);
    path = p;
    slave = ::open(p, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(p, err);
    termios t;
    if (tcgetattr(slave, &t) != 0) return fail("tcgetattr", err);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave, TCSANOW, &t) != 0) return fail("tcsetattr", err);
    int fl = fcntl(master, F_GETFL);
    if (fl < 0 || fcntl(master, F_SETFL, fl | O_NONBLOCK) != 0) return fail("fcntl", err);
    return true;
  }
  bool fail(const char *what, std::string &err) {
    err = std::string(what) + ": " + strerror(errno);
    return false;
  }
};

} // namespace

int runcalcgray(const options &opt) {
  if (opt.gray != "pty") {
    fprintf(stderr, "marqil: --calc makes its own GrayLink: give it --gray=pty\n");
    return 2;
  }
  std::unique_ptr<vcalc> calc = calcfromoptions(opt);
  if (!calc) return 1;
  std::string err;
  calc->giveupms = GIVEUPMS;
  ptypair pty;
  if (!pty.open(err)) {
    fprintf(stderr, "marqil: no pseudo-terminal for the GrayLink: %s\n", printable(err).c_str());
    return 1;
  }

  const int calcstops[] = {SIGTERM, SIGINT, SIGHUP}; // they stop the calculator
  signalguard stop(calcstops, nullptr, false);
  const volatile sig_atomic_t &stopsig = *stop.flag();

  const std::string shown = printable(pty.path); // a system's name: /dev/pts/N
  printf("%s\n", shown.c_str());
  fflush(stdout);
  fprintf(stderr, "marqil: virtual TI-%d behind a GrayLink on %s; Enter here presses its SEND key; stop it with Ctrl-C\n",
          calc->model, shown.c_str());

  std::vector<uint8_t> out; // bytes for the PC not yet written, from outpos on
  size_t outpos = 0;
  auto queue = [&] {
    std::vector<uint8_t> b = calc->take();
    if (b.empty()) return;
    if (outpos > 0) { // what the PC has read goes first
      out.erase(out.begin(), out.begin() + static_cast<long>(outpos));
      outpos = 0;
    }
    if (out.size() + b.size() <= OUTMAX) out.insert(out.end(), b.begin(), b.end());
  };
  bool keys = true; // standard input is still open
  int64_t progress = coarsems();

  while (!stopsig) {
    pollfd fds[2] = {{pty.master, static_cast<short>(POLLIN | (outpos < out.size() ? POLLOUT : 0)), 0},
                     {0, POLLIN, 0}};
    int n = poll(fds, keys ? 2 : 1, POLLMS);
    if (n < 0 && errno != EINTR) break;
    int64_t now = coarsems();
    if (n > 0 && (fds[0].revents & POLLIN)) {
      uint8_t buf[512];
      ssize_t got = read(pty.master, buf, sizeof buf);
      for (ssize_t i = 0; i < got; i++) {
        calc->feed(buf[i]);
        queue();
      }
      if (got > 0) progress = now;
    }
    if (n > 0 && (fds[0].revents & POLLOUT) && outpos < out.size()) {
      ssize_t put = write(pty.master, out.data() + outpos, out.size() - outpos);
      if (put > 0) {
        outpos += static_cast<size_t>(put);
        progress = now;
      }
      if (outpos == out.size()) out.clear(), outpos = 0;
    }
    if (keys && n > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[64];
      ssize_t got = read(0, buf, sizeof buf);
      if (got <= 0) keys = false;
      for (ssize_t i = 0; i < got; i++) {
        if (buf[i] != '\n') continue;
        if (calc->presssend()) {
          queue();
          progress = now;
        } else {
          fprintf(stderr, "marqil: the calculator is busy with an exchange; SEND not pressed\n");
        }
      }
    }
    // A PC that went away in the middle of an exchange: the calculator starts afresh, and
    // what it had sent but the PC never read goes too.
    if (calc->exchanging() && now - progress >= calc->giveupms) {
      calc->giveup();
      out.clear(), outpos = 0;
      tcflush(pty.slave, TCIFLUSH);
      progress = now;
    }
  }

  fprintf(stderr, "marqil: virtual calculator stopped\n");
  return 0;
}
