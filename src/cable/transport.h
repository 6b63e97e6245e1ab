// The byte transport under the packet layer: a byte put or got, a wait that may give up once
// the link has stayed still too long, and an outcome as a value. Every cable is one: the
// two-wire handshake over the modem lines of a linedev (twowire.h), and the cables that carry
// whole bytes, the GrayLink and the SilverLink (bytecable.h). The packet layer (link/) decides
// what each outcome means; nothing here prints or reads a key.
//
//   xfer           done, timeout (the far end stayed still for the give-up time), lost (the
//                  cable went away: lostwhy), stopped (the stop token: stopkind)
//   steadiness     which waits of a byte give up once the link has been still for
//                  FAR_GAVEUP_MS (protocol.h): the first (the far end's first move) and the rest
//   waitwatch      what a transport's waits answer to: the stop token, a sign of life, a wait
//                  gone idle, a cable gone away (the link implements it)
//   bytetransport  the interface; its talk-mode calls give up after a time of their own
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class xfer {
  done,    // the byte went out, or came in
  timeout, // a steady wait saw no move of the far end for the give-up time (stillms says how long)
  lost,    // the cable went away (lostwhy says what happened; the watch has been told)
  stopped, // the stop token ended the wait, or both lines stayed low too long (stopkind says which)
};

// Which of a byte's waits give up once the far end has stayed still for the give-up time:
// the wait for its first move, and the waits after it (the rest of the byte's bits).
struct steadiness {
  bool first = false, rest = false;
};

// The talk mode's bytes, whose far end may leave or begin a byte at the same instant.
enum bytewait {
  BYTE_DONE,      // the far end took every bit
  BYTE_NOANSWER,  // a bit was not taken in time: nobody there, or a byte of the far end's met it
  BYTE_PEERFIRST, // nothing sent: the far end had begun a byte
  BYTE_STOPPED,   // the stop token ended the wait (stopkind says which)
};
// What tryget returns besides a byte.
enum : int {
  TRY_NONE = -1,    // the far end made no move in time, or gave its byte up
  TRY_STOPPED = -2, // the stop token ended the wait (stopkind says which)
};

struct waitwatch {
  virtual ~waitwatch() = default;
  // Why the wait must end now (a breakkind of stop.h), or 0; polled between two looks, and
  // before a steady wait decides that the far end gave up (a stop that came meanwhile is
  // taken first).
  virtual int stopnow() = 0;
  // The far end moved: a line changed, a byte went or came.
  virtual void moved() = 0;
  // The wait has gone idle (nothing on the link for a while): what was said shows now.
  virtual void idle() = 0;
  // The cable went away: line is what the user is told (with its CR and LF; empty once it has
  // been told). True: the wait ends (a byte cable's always does).
  virtual bool lost(const std::string &line) = 0;
};

struct bytetransport {
  virtual ~bytetransport() = default;
  // The waits of this transport answer to w (nullptr: to nothing: no stop, no idle).
  virtual void watchedby(waitwatch *w) { watch = w; }

  virtual xfer put(uint8_t b, steadiness s) = 0;
  virtual xfer get(uint8_t &b, steadiness s) = 0;
  // n bytes out of p, or into p, as one block with the waits of s for each move: a cable that
  // carries whole bytes moves as many at a time as it can. came(k) is told each time the
  // block has reached k bytes (the bytes before k are in p), on every outcome; by default
  // byte by byte, so that a wire's waits and its progress stay per byte.
  struct blockwatch {
    virtual ~blockwatch() = default;
    virtual void came(size_t k) = 0;
  };
  virtual xfer putblock(const uint8_t *p, size_t n, steadiness s, blockwatch &w) {
    for (size_t i = 0; i < n; i++) {
      xfer r = put(p[i], s);
      if (r != xfer::done) return r;
      w.came(i + 1);
    }
    return xfer::done;
  }
  virtual xfer getblock(uint8_t *p, size_t n, steadiness s, blockwatch &w) {
    for (size_t i = 0; i < n; i++) {
      xfer r = get(p[i], s);
      if (r != xfer::done) return r;
      w.came(i + 1);
    }
    return xfer::done;
  }
  // As put and get, but a wait for the far end's next move ends after ms (the lines released):
  // tryget returns TRY_NONE then, and the bits taken so far are dropped. tryget on a byte
  // cable is called once a whole byte has come in.
  virtual bytewait tryput(uint8_t b, long ms) = 0;
  virtual int tryget(long ms) = 0;
  // The far end has begun a byte (between bytes): a line pulled, or a byte waiting.
  virtual bool peerbegan() = 0;
  // How many times the far end has read the lines, where that can be told (else the reads of
  // this end, which on a lock-step cable are its steps).
  virtual unsigned long farreads() = 0;
  // Nothing to do for a while (talk mode between turns): the transport may rest briefly.
  virtual void rest() = 0;
  // Lets go of both lines (a wait cut short may have left one pulled).
  virtual void release() = 0;
  // Why the cable was lost ("Lost the GrayLink on /dev/ttyUSB0: ..."), in a few words with no
  // decoration; empty while it works.
  virtual std::string lostwhy() const = 0;

  // The outcome's details: timeout, how long the far end was still (ms); stopped, the kind.
  long stillms = 0;
  int stopkind = 0;

protected:
  waitwatch *watch = nullptr;
  int stopnow() const { return watch ? watch->stopnow() : 0; }
  void moved() const {
    if (watch) watch->moved();
  }
  void idle() const {
    if (watch) watch->idle();
  }
};

struct linedev;
// The two-wire handshake over the lines of l (not owned: it must outlive the transport); and a
// transport with no cable at all (both lines read high, nothing ever answers).
std::unique_ptr<bytetransport> wiretransport(linedev &l);
std::unique_ptr<bytetransport> unpluggedtransport();
