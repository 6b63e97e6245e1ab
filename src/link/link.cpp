// The packet layer on the byte transport: packets out and in, acknowledges, and the rules
// that turn what a byte's wait returns into the end of a transfer: a steady wait whose far end
// stays still gave up (fargaveup), a stop or a cable gone is the break (linebreak).
//
// Packets: machine id, command, 16-bit length, data and a 16-bit checksum of the data,
// received into the transfer buffer h as records (the same bytes without the checksum).
#include "link/link.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace {

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Tells the observer how far a packet's data has come: 0 once its head has passed, then each
// block the transport moved (each byte, on the two-wire line), and its end (PKT_DONE, or PKT_CUT when a break leaves the packet unfinished).
class progress {
public:
  progress(linkobserver &o, const uint8_t *rec, unsigned len) : ob(o), r(rec), on(len != 0), ex(std::uncaught_exceptions()) {
    if (on) ob.progress(r, 0);
  }
  ~progress() {
    if (on) ob.progress(r, std::uncaught_exceptions() > ex ? PKT_CUT : PKT_DONE);
  }
  void operator()(unsigned done) const {
    if (on) ob.progress(r, done);
  }
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;

private:
  linkobserver &ob;
  const uint8_t *r;
  bool on;
  int ex;
};

// A block's watch that hands each count reached to f.
template <class F> struct watchwith : bytetransport::blockwatch {
  F f;
  explicit watchwith(F fn) : f(std::move(fn)) {}
  void came(size_t k) override { f(k); }
};
template <class F> watchwith<F> watching(F f) { return watchwith<F>(std::move(f)); }
void none(size_t) {}

} // namespace

tilink::tilink() : t(unpluggedtransport()) { t->watchedby(this); }
tilink::tilink(linedev &line) : t(wiretransport(line)) { t->watchedby(this); }
tilink::tilink(std::unique_ptr<bytetransport> tr) : t(std::move(tr)) {
  if (!t) t = unpluggedtransport();
  t->watchedby(this);
}
tilink::~tilink() {
  if (t) t->watchedby(nullptr);
}

void tilink::settransport(std::unique_ptr<bytetransport> n) {
  if (t) t->watchedby(nullptr);
  t = n ? std::move(n) : unpluggedtransport();
  t->watchedby(this);
}

void tilink::trace(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string b(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(b.data(), b.size() + 1, fmt, again);
  va_end(again);
  observer->said(b);
}

// ---- what the transport's waits answer to ---------------------------------------------------

int tilink::stopnow() { return stop.check(); }
void tilink::moved() { stop.moved(); }
void tilink::idle() { observer->flush(); }
bool tilink::lost(const std::string &line) {
  if (!line.empty()) observer->said(line);
  return stop.lostbreaks;
}

// A byte's wait ended short of its byte: the far end gave up, or the break, said as the
// full-screen program says it.
void tilink::broken(xfer how) {
  if (how == xfer::timeout) throw fargaveup{t->stillms};
  breakkind k = how == xfer::lost ? BREAK_LOST : static_cast<breakkind>(t->stopkind);
  if (k == BREAK_USER) trace("\n User break. \r\n");
  if (k == BREAK_STUCK) trace("\n break. \r\n");
  throw linebreak{k};
}

// The pace of the next byte's waits: the first bit's as the far end sets it, the rest steady
// whenever a transfer is watched.
steadiness tilink::waits() const { return steadiness{pace == FAR_STEADY, pace != FAR_UNWATCHED}; }

void tilink::sendbyt(uint8_t b) {
  xfer r = t->put(b, waits());
  if (r != xfer::done) broken(r);
}

uint8_t tilink::recvbyt() {
  uint8_t b = 0;
  xfer r = t->get(b, waits());
  if (r != xfer::done) broken(r);
  return b;
}

// ---- packets ----------------------------------------------------------------------------

namespace {
// Once a packet's first byte has passed, its sender goes on without pause: the waits of a
// watched transfer are steady until the packet ends.
struct inpacket : pacekeeper {
  explicit inpacket(tilink &l) : pacekeeper(l, l.pace == FAR_UNWATCHED ? FAR_UNWATCHED : FAR_STEADY) {}
};
} // namespace

void tilink::sendack(uint8_t cmd) { sendack(ctype, cmd); }

void tilink::sendack(uint8_t id, uint8_t cmd) {
  trace("<%2x%2x>", id, cmd);
  sendbyt(id);
  inpacket steady(*this);
  const uint8_t rest[3] = {cmd, 0, 0};
  auto quiet = watching(none);
  xfer r = t->putblock(rest, 3, waits(), quiet);
  if (r != xfer::done) broken(r);
}

// A reply whose command carries data (a variable header, a data packet, a skip with its
// reason) is read to its end, checksum included, so that none of it is left on the link for
// the next command to take as the start of a packet. Replies of the commands without data
// are four bytes whatever their length field says; an announced length past the limit is
// not read, as gethdr would not read it.
uint8_t tilink::getack() {
  uint8_t head[4];
  head[0] = recvbyt();
  inpacket steady(*this);
  auto quiet = watching(none);
  xfer r = t->getblock(head + 1, 3, waits(), quiet);
  if (r != xfer::done) broken(r);
  if (carriesdata(head[1], READ_ANSWER)) {
    uint16_t len = le16(head + 2);
    if (len && len <= MAXDATA) {
      std::vector<uint8_t> rest(len + 2u);
      r = t->getblock(rest.data(), rest.size(), waits(), quiet);
      if (r != xfer::done) broken(r);
    }
  }
  return head[1];
}

hdrread tilink::gethdr() {
  hdrread r;
  // Appends a received byte to h; a byte that would lie past the end of h is dropped, and
  // the caller is told so.
  auto store = [&](uint8_t b) {
    if (hl < HSIZE) h[hl++] = b;
    else r.full = true;
  };
  uint8_t head[4];
  uint16_t at = hl;
  head[0] = recvbyt();
  store(head[0]);
  inpacket steady(*this);
  {
    size_t kept = 1;
    auto keep = watching([&](size_t k) {
      for (; kept < k + 1; kept++) store(head[kept]);
    });
    xfer x = t->getblock(head + 1, 3, waits(), keep);
    if (x != xfer::done) broken(x);
  }
  uint16_t len = dataless(head[1]) ? 0 : le16(head + 2);
  if (len > MAXDATA) {
    trace("hdrlen too big: %d\r\n", static_cast<int16_t>(len));
    r.how = hdrread::TOOLONG;
    return r;
  }
  uint16_t sum = 0;
  progress shown(*observer, at + 4 <= HSIZE ? h + at : head, len);
  if (len) {
    // The data and its checksum as one block: each byte that came is stored and summed, and
    // the progress told, before the next bytes are asked for.
    std::vector<uint8_t> in(len + 2u);
    size_t kept = 0;
    auto keep = watching([&](size_t k) {
      size_t was = kept;
      for (; kept < k && kept < len; kept++) {
        store(in[kept]);
        sum = static_cast<uint16_t>(sum + in[kept]);
      }
      if (kept > was) shown(static_cast<unsigned>(kept));
    });
    xfer x = t->getblock(in.data(), in.size(), waits(), keep);
    if (x != xfer::done) broken(x);
    uint8_t lo = in[len];
    uint8_t hi = in[len + 1u];
    uint16_t got = static_cast<uint16_t>(lo | hi << 8);
    if (got != sum) {
      r.sumok = false;
      trace("chksum error, calc=%d, recv=%d\r\n", static_cast<int16_t>(sum), static_cast<int16_t>(got));
    }
  }
  trace(" Receiving header from calculator. ");
  r.len = len;
  return r;
}

int tilink::sendhdr(const uint8_t *rec) {
  uint16_t len = le16(rec + 2);
  // A record in h whose length runs past the end of h is refused rather than sent from
  // memory beyond the buffer.
  auto at = reinterpret_cast<uintptr_t>(rec), base = reinterpret_cast<uintptr_t>(h);
  if (at >= base && at < base + HSIZE && at + 4 + len > base + HSIZE) {
    trace(" Record runs past the end of the buffer. \r\n");
    return 1;
  }
  uint8_t a = 0;
  // A packet that came damaged is asked for again (C_ERR), and sent again.
  for (int tries = 0; tries <= RESENDS; tries++) {
    if (tries) trace(" The calculator asked for the packet again. \r\n");
    trace(" Sent header to calculator. \r\n");
    sendbyt(rec[0]);
    inpacket steady(*this); // and the acknowledge comes at once
    auto quiet = watching(none);
    xfer x = t->putblock(rec + 1, 3, waits(), quiet);
    if (x != xfer::done) broken(x);
    {
      progress shown(*observer, rec, len);
      if (len) {
        // The data and its checksum as one block, the progress told as the data goes.
        std::vector<uint8_t> out(rec + 4, rec + 4 + len);
        uint16_t sum = 0;
        for (uint8_t b : out) sum = static_cast<uint16_t>(sum + b);
        out.push_back(static_cast<uint8_t>(sum & 0xFF));
        out.push_back(static_cast<uint8_t>(sum >> 8));
        size_t told = 0;
        auto gone = watching([&](size_t k) {
          size_t d = k < len ? k : len;
          if (d > told) shown(static_cast<unsigned>(told = d));
        });
        x = t->putblock(out.data(), out.size(), waits(), gone);
        if (x != xfer::done) broken(x);
      }
    }
    a = getack();
    if (a == C_ACK) return 0;
    if (a != C_ERR) break;
  }
  trace("<err: ack=%2x>", a);
  return 1;
}

// ---- bytes that give up: talk mode ------------------------------------------------------

bytewait tilink::trysendbyt(uint8_t b, long ms) {
  bytewait w = t->tryput(b, ms);
  if (w == BYTE_STOPPED) broken(xfer::stopped);
  return w;
}

int tilink::tryrecvbyt(long ms) {
  int c = t->tryget(ms);
  if (c == TRY_STOPPED) broken(xfer::stopped);
  return c;
}
