// The byte cable in use, and the waits of sendbyt, recvbyt and bitavail on it.
#include "cable/bytecable.h"

#include "cable/line.h"
#include "clock.h"
#include "report.h"
#include "tidef.h"

namespace {

std::unique_ptr<bytecable> cur;

// The break, as getbit takes it: tested before every try, so at least once per timeout. The
// line installed is told of the try first: it may be one that watches the wait (the transfers
// for scripts end a wait at a signal or a time limit that way).
void beforetry() {
  linebyte(false);
  takebreak();
}

// The cable went away in the middle of a wait: the transfer ends here, and from now on the
// link is unplugged (the two-wire line, which has nothing on it).
[[noreturn]] void lose() {
  setlinelost("Lost " + cur->name() + ": " + cur->lostwhy());
  std::string m = " Lost " + cur->name() + ": " + cur->lostwhy() + ". Plug it in, start marqil again. ";
  cur.reset();
  say("\r\n%s\r\n", m.c_str());
  throw linebreak{BREAK_LOST};
}

// The first timeout of a wait shows what has been printed so far, as a two-wire wait does
// once the lines have stayed idle for a while.
void waiting(unsigned tries) {
  if (tries == 0) sayflush();
}

} // namespace

void setbytecable(std::unique_ptr<bytecable> c) { cur = std::move(c); }
bytecable *currentbytecable() { return cur.get(); }

void cablesend(uint8_t b) {
  long since = farsince();
  for (unsigned tries = 0;; tries++) {
    beforetry();
    switch (cur->put(b)) {
    case xfer::done: return linebyte(true);
    case xfer::timeout: waiting(tries), farstill(since); break;
    case xfer::lost: lose();
    }
  }
}

bool cablesendwithin(uint8_t b, long ms) {
  long deadline = nowms() + ms;
  for (unsigned tries = 0;; tries++) {
    beforetry();
    switch (cur->put(b)) {
    case xfer::done: return true;
    case xfer::timeout: waiting(tries); break;
    case xfer::lost: lose();
    }
    if (nowms() >= deadline) return false;
  }
}

uint8_t cablerecv() {
  long since = farsince();
  for (unsigned tries = 0;; tries++) {
    beforetry();
    uint8_t b = 0;
    switch (cur->get(b)) {
    case xfer::done: return linebyte(true), b;
    case xfer::timeout: waiting(tries), farstill(since); break;
    case xfer::lost: lose();
    }
  }
}

bool cablewaiting() { return cur->waiting(); }

bool openbytecable(const options &o, std::string &err) {
  setbytecable(nullptr); // the one opened before goes first: a device is opened once
  if (o.gray.empty() && o.silver == 0) return false;
  std::unique_ptr<bytecable> c = !o.gray.empty() ? makegraylink(o.gray, err) : makesilverlink(o.silver, err);
  if (c) err = " Cable: " + c->name() + ". ";

  setbytecable(std::move(c));
  return true;
}
