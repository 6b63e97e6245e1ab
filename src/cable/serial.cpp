// The serial-device line backend.
//
// The control register's bit 0 is DTR and bit 1 RTS (a cleared bit pulls its line low);
// the status register's bit 5 is DSR, bit 4 CTS, and bit 1 tells that DSR changed since
// the previous read. The change comes from the driver's DSR transition count where the
// driver keeps one (so a pulse between two reads is not missed), else from the level.
// Every system call goes through the serialsys seam; this is the only file that knows the
// operating system's modem bits.
#include "cable/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "options.h"

// ---- the real system calls ------------------------------------------------------------

namespace {

struct realsys : serialsys {
  int open(const char *path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long req, void *arg) override { return ::ioctl(fd, req, arg); }
  int tcgetattr(int fd, termios *t) override { return ::tcgetattr(fd, t); }
  int tcsetattr(int fd, const termios *t) override { return ::tcsetattr(fd, TCSANOW, t); }
  bool readfile(const std::string &path, std::string &out) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    int e = errno;
    ::close(fd);
    if (n < 0) return errno = e, false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
  }
  std::vector<std::string> listdir(const std::string &path) override {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(path.c_str())) {
      while (dirent *e = ::readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  void sleep(long ns) override {
    timespec ts{ns / 1000000000, ns % 1000000000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
  }
};

// Never destroyed: a GrayLink still open when the program ends gives its device back through it.
realsys &realcalls = *new realsys;
serialsys *sys = &realcalls;

} // namespace

serialsys *setserialsys(serialsys *s) {
  serialsys *old = sys;
  sys = s ? s : &realcalls;
  return old;
}
serialsys &currentserialsys() { return *sys; }

// ---- finding the device at an I/O address ---------------------------------------------

// ttyS2 before ttyS10.
static bool ttyorder(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string findserialdevice(uint16_t ioaddr) {
  if (ioaddr == 0) return {}; // sysfs lists absent ports with address 0
  const std::string dir = "/sys/class/tty";
  std::vector<std::string> names = sys->listdir(dir);
  std::sort(names.begin(), names.end(), ttyorder);
  for (const std::string &n : names) {
    if (n.compare(0, 4, "ttyS") != 0) continue;
    std::string text;
    if (!sys->readfile(dir + "/" + n + "/port", text)) continue;
    char *end;
    errno = 0;
    unsigned long a = strtoul(text.c_str(), &end, 16);
    if (errno || end == text.c_str()) continue;
    if (a == ioaddr) return "/dev/" + n;
  }
  return {};
}

// ---- the backend ----------------------------------------------------------------------

// The output bits that TIOCMSET would clear if left out (OUT2 gates a PC UART's interrupt).
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#endif
#ifndef TIOCM_OUT2
#define TIOCM_OUT2 0x4000
#endif

namespace {

// Growing sleeps while the link idles; back to the shortest at the first change.
enum : long { IDLE_FIRST_NS = 50 * 1000, IDLE_MAX_NS = 4 * 1000 * 1000, LOST_NS = 5 * 1000 * 1000 };

class serialline : public linedev {
public:
  serialline(std::string device, int opened) : path(std::move(device)), fd(opened) {}
  ~serialline() override { release(); }

  // Takes the device over: exclusive, modem lines only (no hardware flow control, no
  // hang-up or carrier handling), the original settings kept for release().
  std::string setup() {
    if (sys->ioctl(fd, TIOCEXCL, nullptr) != 0) return failure("Can't open");
    exclusive = true;
    if (sys->tcgetattr(fd, &savedtio) != 0) return failure("Can't use");
    havetio = true;
    termios t = savedtio;
    t.c_cflag &= ~(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (sys->tcsetattr(fd, &t) != 0) return failure("Can't use");
    if (sys->ioctl(fd, TIOCMGET, &savedbits) != 0) return failure("Can't use");
    havebits = true;
    lastdsr = (savedbits & TIOCM_DSR) != 0;
    lastmsr = status(savedbits);
    serial_icounter_struct ic{};
    if (sys->ioctl(fd, TIOCGICOUNT, &ic) == 0) {
      counted = true;
      dsrseen = ic.dsr;
    }
    return {};
  }

  void setmcr(uint8_t v) override {
    if (lost) return;
    int bits = savedbits & (TIOCM_OUT1 | TIOCM_OUT2);
    if (v & MCR_DTR) bits |= TIOCM_DTR;
    if (v & MCR_RTS) bits |= TIOCM_RTS;
    if (call(TIOCMSET, &bits) != 0) vanish();
  }

  uint8_t getmsr() override {
    if (lost) return MSR_DSR | MSR_CTS;
    int bits;
    if (call(TIOCMGET, &bits) != 0) {
      vanish();
      return MSR_DSR | MSR_CTS;
    }
    bool dsr = (bits & TIOCM_DSR) != 0;
    bool changed = false;
    if (counted) {
      serial_icounter_struct ic{};
      if (call(TIOCGICOUNT, &ic) != 0) {
        vanish();
        return MSR_DSR | MSR_CTS;
      }
      // The count may trail the level by an interrupt: a level change seen first is
      // booked in advance, so that the count catching up does not report it twice.
      if (static_cast<int>(static_cast<unsigned>(ic.dsr) - static_cast<unsigned>(dsrseen)) > 0) {
        changed = true;
        dsrseen = ic.dsr;
      } else if (dsr != lastdsr) {
        changed = true;
        dsrseen++;
      }
    } else {
      changed = dsr != lastdsr;
    }
    lastdsr = dsr;
    uint8_t msr = status(bits);
    if (msr != lastmsr) idlens = IDLE_FIRST_NS;
    lastmsr = msr;
    return changed ? msr | MSR_DDSR : msr;
  }

  void idlewait() override {
    if (lost) return sys->sleep(LOST_NS);
    sys->sleep(idlens);
    idlens = std::min<long>(idlens * 2, IDLE_MAX_NS);
  }

private:
  static uint8_t status(int bits) {
    return static_cast<uint8_t>((bits & TIOCM_DSR ? MSR_DSR : 0) | (bits & TIOCM_CTS ? MSR_CTS : 0));
  }

  int call(unsigned long req, void *arg) {
    int r;
    while ((r = sys->ioctl(fd, req, arg)) != 0 && errno == EINTR) {}
    return r;
  }

  std::string failure(const char *what) {
    std::string m = std::string(" ") + what + " " + path + ": " + strerror(errno) + ". ";
    release();
    return m;
  }

  // The device went away (unplugged adapter): from now on the link reads as an unplugged
  // cable. Said once.
  void vanish() {
    int e = errno;
    lost = true;
    lostwhy = "Lost " + path + ": " + strerror(e);
    lostline = "\r\n " + lostwhy + ". \r\n";
    if (fd >= 0) sys->close(fd);
    fd = -1;
  }

  void release() {
    if (fd < 0) return;
    if (havebits) {
      int bits = savedbits;
      sys->ioctl(fd, TIOCMSET, &bits);
    }
    if (havetio) sys->tcsetattr(fd, &savedtio);
    if (exclusive) sys->ioctl(fd, TIOCNXCL, nullptr);
    sys->close(fd);
    fd = -1;
  }

  std::string path;
  int fd;
  termios savedtio{};
  int savedbits = 0;
  bool exclusive = false, havetio = false, havebits = false;
  bool counted = false; // the driver keeps a DSR transition count
  int dsrseen = 0;      // transitions already reported
  bool lastdsr = true;
  uint8_t lastmsr = 0;
  long idlens = IDLE_FIRST_NS;
  bool lost = false;
};

} // namespace

std::unique_ptr<linedev> makeserialline(const options &o, uint16_t ioaddr, std::string &err) {
  std::string path = o.device;
  if (path.empty()) path = findserialdevice(ioaddr);
  if (path.empty()) {
    char m[64];
    snprintf(m, sizeof m, " No serial device at 0x%04X. ", ioaddr);
    err = m;
    return nullptr;
  }
  int fd = sys->open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = " Can't open " + path + ": " + strerror(errno) + ". ";
    return nullptr;
  }
  auto line = std::make_unique<serialline>(path, fd);
  err = line->setup();
  if (!err.empty()) return nullptr;
  return line;
}
