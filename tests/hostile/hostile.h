// A hostile calculator for the tests: straight-line code in a thread of the test that plays
// the calculator's end of the link, byte by byte, and sends whatever its script says (bad
// checksums, floods, packets out of order, huge lengths, unknown machine ids, a packet cut
// in the middle). Two ends carry its bytes: the shared-file cable, where it does the bit
// handshake itself by the cable's rules (through cablefile, as every end of that cable
// does), and a pseudo-terminal, where it is the calculator behind a GrayLink. Also here: the
// real program run with no terminal against it, what its standard error says, its memory,
// and what libtifiles reads from the files it saved.
#pragma once
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cable/filecable.h"
#include "calcproc.h"
#include "records.h"

namespace hostile {

using bytes = std::vector<uint8_t>;
using clk = std::chrono::steady_clock;

// ---- packets ---------------------------------------------------------------------------

// A packet as it goes on the wire: id, command, length, data, and the data's checksum
// (plus sumdelta, to make it wrong) when there is data. lenfield, when given, is announced
// in place of the data's length.
inline bytes packet(uint8_t id, uint8_t cmd, const bytes &d = {}, int sumdelta = 0, int lenfield = -1) {
  uint16_t len = lenfield < 0 ? static_cast<uint16_t>(d.size()) : static_cast<uint16_t>(lenfield);
  bytes p{id, cmd, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
  p.insert(p.end(), d.begin(), d.end());
  if (!d.empty()) {
    unsigned sum = sumdelta;
    for (uint8_t b : d) sum += b;
    p.push_back(static_cast<uint8_t>(sum)), p.push_back(static_cast<uint8_t>(sum >> 8));
  }
  return p;
}

// A variable as a test sends it and as libtifiles must read it back.
struct var {
  std::string name;
  uint8_t type;
  bytes data;
  bool operator==(const var &) const = default;
};
inline std::ostream &operator<<(std::ostream &o, const var &v) {
  return o << v.name << "/" << int(v.type) << "/" << v.data.size() << " bytes";
}
// A small program: a length word, then recognisable bytes.
inline var program(const std::string &name, size_t size, uint8_t seed = 1) {
  bytes d = recs::pattern(size, seed);
  d[0] = static_cast<uint8_t>(size - 2), d[1] = static_cast<uint8_t>((size - 2) >> 8);
  return {name, 0x12, d};
}

// ---- the calculator's end --------------------------------------------------------------

// How a script stops in the middle: a line held low (as a calculator hung mid-bit), the
// lines released with nothing more sent (as a calculator that gave up), or the cable left
// (the slot freed; on a pseudo-terminal, a hang-up).
enum class stop { hold, release, leave };

// Thrown inside a script when the PC has gone or the test ends it.
struct gone {};

struct calcend {
  std::atomic<bool> quit{false};
  virtual ~calcend() = default;
  virtual bool put(uint8_t b) = 0;
  virtual bool get(uint8_t &b) = 0;
  virtual void halt(stop how) = 0;
  // Every byte sent has been taken by the PC.
  virtual bool drained() = 0;
  // Stays on the cable doing nothing more (still looking at the lines, as a running
  // calculator does) until the test ends.
  virtual void linger() {
    while (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// The calculator on the shared-file cable: each bit a four-step handshake, every wait a
// look at the lines (a step) and, while the PC is not asking for steps, a short sleep on
// the cable's change counter. It reads the lines between any two of its own changes; the
// cable itself lets the PC see idle lines before a bit is offered where the direction turns.
struct wireend : calcend {
  std::unique_ptr<cablefile> cf;
  std::string err;
  explicit wireend(const std::string &path) { cf = cablefile::open(path, err); }
  bool ok() const { return cf != nullptr; }

  template <class P> bool until(P done) {
    for (;;) {
      uint32_t s = cf->seq();
      uint32_t w = cf->look();
      if (done(w)) return true;
      if (quit) return false;
      if (cf->farwants() & WANT_BUSY) {
        sched_yield();
        continue;
      }
      cf->waitchange(s, w, WANT_CHANGE, 2);
    }
  }
  static bool idle(uint32_t w) { return cablefile::dhigh(w) && cablefile::rhigh(w); }
  static bool bothlow(uint32_t w) { return !cablefile::dhigh(w) && !cablefile::rhigh(w); }

  bool put(uint8_t b) override {
    for (int i = 0; i < 8; i++, b >>= 1) {
      if (!until(idle)) return false;
      cf->setpulls(b & 1 ? CABLE_D : CABLE_R);
      if (!until(bothlow)) return false;
      cf->setpulls(0);
      if (!until(idle)) return false;
    }
    return true;
  }
  bool get(uint8_t &b) override {
    b = 0;
    for (int i = 0; i < 8; i++) {
      uint32_t w = 0;
      if (!until([&](uint32_t l) { return !idle(w = l); })) return false;
      bool one = !cablefile::dhigh(w) && cablefile::rhigh(w);
      if (one) b |= static_cast<uint8_t>(1 << i);
      cf->setpulls(one ? CABLE_R : CABLE_D);
      if (!until([&](uint32_t l) { return one ? cablefile::dhigh(l) : cablefile::rhigh(l); })) return false;
      cf->setpulls(0);
    }
    return true;
  }
  void halt(stop how) override {
    if (how == stop::hold) cf->setpulls(CABLE_D); // a bit offered, never finished
    if (how == stop::release) cf->setpulls(0);
    if (how == stop::leave) cf.reset();
  }
  bool drained() override { return true; } // a byte sent is a byte the PC acknowledged
  void linger() override {
    if (cf) until([&](uint32_t) { return quit.load(); });
    else calcend::linger();
  }
  // The PC holds the other slot and looks at the lines.
  bool pclistens() {
    if (!cf || !cf->farpresent()) return false;
    uint32_t f = cf->farsteps();
    return until([&](uint32_t) { return quit || cf->farsteps() - f > 64; }) && !quit;
  }
};

// The calculator behind a GrayLink: the master of a pseudo-terminal whose slave the PC opens.
// The slave stays open here too, so that the PC opening and closing it is no hang-up.
struct ptyend : calcend {
  int master = -1, slave = -1;
  std::string path;
  ptyend() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master)) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~ptyend() override { hangup(); }
  bool ok() const { return master >= 0 && slave >= 0; }
  void hangup() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    slave = master = -1;
  }
  bool put(uint8_t b) override {
    while (!quit && master >= 0) {
      pollfd p{master, POLLOUT, 0};
      if (poll(&p, 1, 20) > 0 && write(master, &b, 1) == 1) return true;
    }
    return false;
  }
  bool get(uint8_t &b) override {
    while (!quit && master >= 0) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(master, &b, 1) == 1) return true;
    }
    return false;
  }
  // Writes as much of d as the PC takes; false when quit came first.
  bool putall(const bytes &d) {
    size_t done = 0;
    while (done < d.size()) {
      if (quit || master < 0) return false;
      pollfd p{master, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = write(master, d.data() + done, d.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    return true;
  }
  void halt(stop how) override {
    if (how == stop::leave) hangup();
  }
  bool drained() override {
    if (slave < 0) return true;
    int n = 0;
    ioctl(slave, FIONREAD, &n);
    return n == 0;
  }
};

// A packet from the PC: its head and its data (the checksum is read, not kept).
struct reply {
  uint8_t id = 0, cmd = 0;
  uint16_t len = 0;
  bytes data;
};

// A script's view of its end: bytes, packets and the exchanges of a calculator that sends.
struct calc {
  calcend &io;
  uint8_t id = 0x85;
  std::vector<reply> got; // every packet from the PC
  std::atomic<bool> marked{false}; // the script's hostile act has gone out whole
  std::function<bool()> pcalive;   // the PC still runs (a PC that ended took nothing)
  bool ranatsend = true;           // it ran when the last bytes were written (pseudo-terminal)

  explicit calc(calcend &e) : io(e) {}
  void send(const bytes &b) {
    if (auto *p = dynamic_cast<ptyend *>(&io)) {
      ranatsend = !pcalive || pcalive();
      if (!p->putall(b)) throw gone{};
      return;
    }
    for (uint8_t x : b)
      if (!io.put(x)) throw gone{};
  }
  uint8_t byte() {
    uint8_t b;
    if (!io.get(b)) throw gone{};
    return b;
  }
  reply take() {
    reply r;
    r.id = byte(), r.cmd = byte();
    r.len = byte();
    r.len = static_cast<uint16_t>(r.len | byte() << 8);
    if (!dataless(r.cmd) && r.len) {
      for (unsigned i = 0; i < r.len; i++) r.data.push_back(byte());
      byte(), byte();
    }
    got.push_back(r);
    return r;
  }
  // The PC's answers to a header (acknowledge, clear to send), or to any other packet.
  void answers(int n) {
    for (int i = 0; i < n; i++) take();
  }
  void ack() { send(packet(id, C_ACK)); }

  bytes header(const var &v) const { return recs::varpayload(id, static_cast<uint16_t>(v.data.size()), v.type, v.name); }
  // A variable as a calculator sends it: header, the PC's acknowledge and clear to send,
  // our acknowledge, the data, the PC's acknowledge.
  void variable(const var &v, int sumdelta = 0, bool markhead = false) {
    send(packet(id, C_VAR, header(v)));
    if (markhead) mark();
    answers(2);
    ack();
    send(packet(id, C_DATA, v.data, sumdelta));
    answers(1);
  }
  void eot() {
    send(packet(id, C_EOT));
    answers(1);
  }
  void group(const std::vector<var> &vs) {
    for (auto &v : vs) variable(v);
    eot();
  }
  // The bytes sent so far are the whole of the hostile act, and the PC has taken them: the
  // test checks that it came. On the cable file every bit sent is one the PC acknowledged.
  // A PC that ends may empty a pseudo-terminal as it goes: there the bytes count only if it
  // still ran when they were written, and they are gone from the terminal (a PC that has
  // read them may end at once).
  void mark() {
    if (dynamic_cast<ptyend *>(&io)) {
      if (!ranatsend) throw gone{};
      while (!io.drained())
        if (io.quit) throw gone{};
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    marked = true;
  }
  // Stops as how says, then stays until the test ends.
  void halt(stop how) {
    io.halt(how);
    io.linger();
  }
};

using script = std::function<void(calc &)>;

// Runs a script in a thread of its own; it ends when the script does, when the PC goes, or
// when the test ends.
struct peerthread {
  calcend &io;
  calc c;
  std::atomic<bool> done{false};
  std::thread t;
  // The script begins once start holds (the PC is there and listens).
  peerthread(calcend &e, script s, std::function<bool()> start = {}, std::function<bool()> alive = {})
      : io(e), c(e) {
    c.pcalive = std::move(alive);
    t = std::thread([this, s, start] {
      try {
        while (start && !start())
          if (io.quit) throw gone{};
          else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s(c);
      } catch (gone &) {
      }
      done = true;
    });
  }
  ~peerthread() { finish(); }
  // Ends the script (if it still runs): its results may be read from then on.
  void finish() {
    io.quit = true;
    if (t.joinable()) t.join();
  }
};

// ---- the PC: the real program with no terminal --------------------------------------------

// The lines of a file.
inline std::vector<std::string> lines(const std::string &path) {
  std::ifstream f(path);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) v.push_back(l);
  return v;
}

// What standard error said, sorted: the progress lines that every transfer prints, the
// lines that report a success, and every other line (what went wrong).
struct said {
  std::vector<std::string> progress, success, other;
  std::string all;
  explicit said(const std::string &path) {
    static const std::regex prog(R"(^(marqil: )?(Waiting for the calculator to send\.\.\.|Saving every transfer into .* until stopped\.\.\.|(Received|Sent) .*, [0-9]+ bytes)$)");
    static const std::regex ok(R"(^(marqil: )?(Received .* into .*\.|Saved .*|Sent [0-9]+ variables? from .*|Sent a backup from .*)$)");
    for (auto &l : lines(path)) {
      all += l + "\n";
      if (std::regex_match(l, prog)) progress.push_back(l);
      else if (std::regex_match(l, ok)) success.push_back(l);
      else other.push_back(l);
    }
  }
};

// The process runs (it has not ended, nor become a zombie).
inline bool running(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string st;
  if (!std::getline(f, st)) return false;
  size_t p = st.rfind(')');
  return p != std::string::npos && p + 2 < st.size() && st[p + 2] != 'Z' && st[p + 2] != 'X';
}

// Resident memory of a process in KB (VmRSS of /proc/PID/status), -1 when it has none.
inline long rsskb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
  return -1;
}

// Waits for cond, bounded generously (ms of real time).
template <class F> bool waitfor(F cond, long ms = 60000) {
  auto end = clk::now() + std::chrono::milliseconds(ms);
  while (clk::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// The names in a directory, hidden ones included.
inline std::vector<std::string> names(const std::string &dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (auto &e : std::filesystem::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
  return v;
}

// What libtifiles reads from a group file; false when it refuses it or its checksum.
inline bool tifread(const std::string &path, std::vector<var> &out, std::string &model) {
  static bool init = (tifiles_library_init(), true);
  (void)init;
  out.clear();
  if (!tifiles_file_is_regular(path.c_str())) return false;
  CalcModel m = tifiles_file_get_model(path.c_str());
  model = m == CALC_TI85 ? "TI85" : m == CALC_TI82 ? "TI82" : "other";
  FileContent *c = tifiles_content_create_regular(m);
  if (!c) return false;
  bool ok = tifiles_file_read_regular(path.c_str(), c) == 0 && c->checksum == c->stored_checksum;
  for (unsigned i = 0; ok && i < c->num_entries; i++) {
    VarEntry *e = c->entries[i];
    out.push_back({e->name, e->type, bytes(e->data, e->data + e->size)});
  }
  tifiles_content_delete_regular(c);
  return ok;
}

// ASan keeps freed memory aside for a while; a small quarantine keeps a sanitizer build's
// memory a measure of what the program holds.
inline void smallquarantine() {
  std::string o = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  if (o.find("quarantine_size_mb") == std::string::npos) {
    o += (o.empty() ? "" : ":") + std::string("quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
    setenv("ASAN_OPTIONS", o.c_str(), 1);
  }
}

} // namespace hostile
