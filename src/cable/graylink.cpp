// The GrayLink (the gray TI-GRAPH LINK, or an adapter that behaves as one) on a serial
// device: plain bytes at 9600 baud, 8N1, no flow control, through libticables2's GrayLink.
// Each read or write waits at most a tenth of a second; the waits of bytecable.cpp repeat it.
// A packet's bytes after its first move as blocks: as many as have come, in one read.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "cable/bytecable.h"
#include "cable/serial.h"
#include "cable/ticables.h"

namespace {

enum : unsigned { TRY_TENTHS = 1 }; // the library's timeout of one read or write
// A device that has hung up (an adapter pulled out, the far end of a pseudo-terminal gone)
// reads as an end of file: a read that times out at once while a byte is said to be
// waiting. A few of those in a row, with no byte in between, are not a race with a byte.
enum : int { HANGUP_READS = 3 };

class graylink : public bytecable {
public:
  graylink(std::string device, CableHandle *handle) : path(std::move(device)), h(handle) {}
  ~graylink() override {
    if (own >= 0) {
      serialsys &s = currentserialsys();
      s.ioctl(own, TIOCNXCL, nullptr);
      s.close(own);
    }
    ticablesys &tc = currentticablesys();
    tc.close(h);
    tc.handle_del(h);
  }

  tried put(uint8_t b) override {
    // The library's write blocks while the device takes nothing more (a far end that does
    // not read): it is made only once there is room, so that the break is seen meanwhile.
    if (own >= 0) {
      pollfd p{own, POLLOUT, 0};
      if (poll(&p, 1, TRY_TENTHS * 100) == 0) return tried::timeout;
    }
    int r = currentticablesys().send(h, &b, 1);
    if (r == 0) return tried::done;
    if (r == TC_WRITE_TIMEOUT) return tried::timeout;
    return fail(r);
  }

  tried get(uint8_t &b) override {
    ticablesys &tc = currentticablesys();
    int r = tc.recv(h, &b, 1);
    if (r == 0) {
      hangups = 0;
      return tried::done;
    }
    if (r != TC_READ_TIMEOUT) return fail(r);
    if (!rxwaiting()) {
      hangups = 0;
    } else if (++hangups >= HANGUP_READS) {
      why = "it hung up";
      return tried::lost;
    }
    return tried::timeout;
  }

  // A block out: as much as the device takes now, written on our own descriptor, which never
  // blocks (the library's write would block on a far end that takes nothing, and could not
  // tell how much of a block went). No drain: the library's next read drains the output, once
  // a packet.
  tried putsome(const uint8_t *p, size_t n, size_t &moved) override {
    moved = 0;
    if (own < 0 || n == 1) return bytecable::putsome(p, n, moved);
    pollfd q{own, POLLOUT, 0};
    if (poll(&q, 1, TRY_TENTHS * 100) == 0) return tried::timeout;
    ssize_t w = ::write(own, p, n);
    if (w > 0) return moved = static_cast<size_t>(w), tried::done;
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) return tried::timeout;
    return fail(TC_WRITE_ERROR);
  }

  // A block in: what has come so far (as the device counts it), in one read of the library;
  // when nothing has, a wait for the first byte of at most a try's timeout. A device that hung
  // up reads as readable with nothing there: the one-byte read tells it as before.
  tried getsome(uint8_t *p, size_t n, size_t &moved) override {
    moved = 0;
    if (own < 0 || n == 1) return bytecable::getsome(p, n, moved);
    size_t have = queued();
    if (have == 0) {
      pollfd q{own, POLLIN, 0};
      if (poll(&q, 1, TRY_TENTHS * 100) == 0) return hangups = 0, tried::timeout;
      if ((have = queued()) == 0) return bytecable::getsome(p, n, moved);
    }
    uint32_t ask = static_cast<uint32_t>(have < n ? have : n);
    int r = currentticablesys().recv(h, p, ask);
    if (r != 0) return fail(r);
    hangups = 0;
    moved = ask;
    return tried::done;
  }

  // The library's descriptor is its own; a second one of ours makes the device exclusive
  // while the cable is open, so that another program opening it hears that it is busy.
  void takeover() {
    serialsys &s = currentserialsys();
    own = s.open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) s.ioctl(own, TIOCEXCL, nullptr);
  }

  bool waiting() override { return rxwaiting(); }
  std::string name() const override { return "the GrayLink on " + path; }
  std::string lostwhy() const override { return why; }

private:
  // The bytes that have come and wait to be read (the device's input queue, which our
  // descriptor shares with the library's).
  size_t queued() {
    int n = 0;
    if (currentserialsys().ioctl(own, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }
  bool rxwaiting() {
    CableStatus s = STATUS_NONE;
    return currentticablesys().check(h, &s) == 0 && (s & STATUS_RX);
  }
  tried fail(int r) {
    why = currentticablesys().error(r);
    return tried::lost;
  }

  std::string path;
  CableHandle *h;
  int own = -1;
  int hangups = 0;
  std::string why;
};

// The device, looked at before the library opens it, so that a missing, forbidden, busy or
// wrong device gets a message that says what to do.
std::string checkdevice(const std::string &path) {
  serialsys &s = currentserialsys();
  int fd = s.open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return " There is no " + path + ": is the GrayLink's adapter plugged in? ";
    case EACCES:
    case EPERM:
      return " No permission on " + path + ": sudo adduser $USER dialout, log in again. ";
    case EBUSY:
      return " " + path + " is busy: another program has it open. ";
    default:
      return " Can't open " + path + ": " + strerror(errno) + ". ";
    }
  }
  termios t;
  bool tty = s.tcgetattr(fd, &t) == 0;
  s.close(fd);
  if (!tty) return " " + path + " is not a tty: --gray wants the GrayLink's serial device. ";
  return {};
}

} // namespace

std::unique_ptr<bytecable> makegraylink(const std::string &path, std::string &err) {
  err = checkdevice(path);
  if (!err.empty()) return nullptr;
  ticablesys &tc = currentticablesys();
  CableHandle *h = tc.handle_new(CABLE_GRY, PORT_1);
  if (!h) {
    err = " Can't use a GrayLink: libticables2 has none. ";
    return nullptr;
  }
  // The device is always set before anything else: the library would take the port number
  // for /dev/ttyS0 otherwise.
  int r = tc.set_device(h, path.c_str());
  if (r == 0) r = tc.anytty(h);
  if (r == 0) {
    tc.set_timeout(h, TRY_TENTHS);
    r = tc.open(h);
  }
  if (r != 0) {
    err = " Can't open the GrayLink on " + path + ": " + tc.error(r) + ". ";
    tc.handle_del(h);
    return nullptr;
  }
  auto c = std::make_unique<graylink>(path, h);
  c->takeover();
  return c;
}
