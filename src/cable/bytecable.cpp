// The transport over a byte cable: the waits of its bytes, the stop between two tries, and a
// cable that went away.
#include "cable/bytecable.h"

#include <time.h>

#include "clock.h"
#include "linebreak.h"
#include "options.h"
#include "protocol.h"

bytelink::bytelink(std::unique_ptr<bytecable> cable) : c(std::move(cable)) {}
bytelink::~bytelink() = default;

// The cable went away in the middle of a wait: the transfer ends here, and from now on the
// transport is unplugged.
xfer bytelink::gone() {
  lost = "Lost " + c->name() + ": " + c->lostwhy();
  c.reset();
  stopkind = BREAK_LOST;
  if (watch) watch->lost("\r\n " + lost + ". Plug it in, start marqil again. \r\n");
  return xfer::lost;
}

namespace {
// An unplugged byte cable: nothing ever comes; the wait rests and polls the stop.
void unpluggedrest() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}
} // namespace

// Tries once(cable) until the byte has moved, the stop ends the wait, the cable goes, or (a
// steady wait) the far end has stayed still for the give-up time.
template <class Once> xfer bytelink::waitfor(Once once, steadiness s) {
  long since = coarsems();
  for (unsigned n = 0;; n++) {
    tries++;
    if ((stopkind = stopnow())) return xfer::stopped;
    if (!c) {
      unpluggedrest();
      continue;
    }
    switch (once(*c)) {
    case tried::done: return moved(), xfer::done;
    case tried::timeout: break;
    case tried::lost: return gone();
    }
    // The first timeout of a wait shows what has been said so far, as a two-wire wait does
    // once the lines have stayed idle for a while.
    if (n == 0) idle();
    long still = coarsems() - since;
    if (s.first && still >= FAR_GAVEUP_MS && !stopnow()) return stillms = still, xfer::timeout;
  }
}

xfer bytelink::put(uint8_t b, steadiness s) {
  return waitfor([b](bytecable &cable) { return cable.put(b); }, s);
}

xfer bytelink::get(uint8_t &b, steadiness s) {
  return waitfor([&b](bytecable &cable) { return cable.get(b); }, s);
}

// A block: each try moves what the backend can; a steady wait gives up once the far end has
// been still for the give-up time since the last bytes moved.
template <class Some> xfer bytelink::block(size_t n, steadiness s, blockwatch &w, Some some) {
  for (size_t have = 0; have < n;) {
    size_t k = 0;
    xfer r = waitfor([&](bytecable &cable) { return some(cable, have, k); }, s);
    if (r != xfer::done) return r;
    w.came(have += k);
  }
  return xfer::done;
}

xfer bytelink::putblock(const uint8_t *p, size_t n, steadiness s, blockwatch &w) {
  return block(n, s, w, [&](bytecable &c, size_t have, size_t &k) { return c.putsome(p + have, n - have, k); });
}

xfer bytelink::getblock(uint8_t *p, size_t n, steadiness s, blockwatch &w) {
  return block(n, s, w, [&](bytecable &c, size_t have, size_t &k) { return c.getsome(p + have, n - have, k); });
}

bytewait bytelink::tryput(uint8_t b, long ms) {
  long deadline = nowms() + ms;
  for (unsigned n = 0;; n++) {
    tries++;
    if ((stopkind = stopnow())) return BYTE_STOPPED;
    if (!c) return BYTE_NOANSWER;
    switch (c->put(b)) {
    case tried::done: return moved(), BYTE_DONE;
    case tried::timeout:
      if (n == 0) idle();
      break;
    case tried::lost: return gone(), BYTE_STOPPED;
    }
    if (nowms() >= deadline) return BYTE_NOANSWER;
  }
}

int bytelink::tryget(long) {
  uint8_t b = 0;
  switch (get(b, steadiness{})) {
  case xfer::done: return b;
  case xfer::stopped: return TRY_STOPPED;
  default: return TRY_STOPPED; // lost: stopkind says so
  }
}

bool bytelink::peerbegan() { return c && c->waiting(); }

// Between talk mode's turns the byte cable has nothing to move: a short rest, as an unplugged
// line takes, so that an idle talk does not burn a core.
void bytelink::rest() { unpluggedrest(); }

bool openbytecable(const options &o, std::unique_ptr<bytetransport> &t, std::string &err) {
  t.reset(); // the one opened before goes first: a device is opened once
  if (o.gray.empty() && o.silver == 0) return false;
  std::unique_ptr<bytecable> c = !o.gray.empty() ? makegraylink(o.gray, err) : makesilverlink(o.silver, err);
  if (c) {
    err = " Cable: " + c->name() + ". ";
    t = std::make_unique<bytelink>(std::move(c));
  }
  return true;
}
