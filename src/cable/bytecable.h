// Cables that carry whole bytes: the GrayLink (a serial device at 9600 baud, 8N1; the cable
// itself does the bit handshake with the calculator) and the SilverLink (USB). One of them in
// use is the link's byte transport instead of the two link lines; the packet layer and
// everything above it stay the same.
//
// A backend moves a byte (or as many as it can at once) with a short timeout of its own; the transport's waits repeat it,
// poll the stop token between two tries, give a steady wait up once nothing has moved for the
// give-up time, and end a transfer whose cable went away (lost): from then on the transport
// is unplugged.
//
//   bytecable          one backend: put or get a byte within a short timeout, a byte waiting
//   bytelink           the transport over a backend
//   openbytecable      opens the cable that --gray or --silver asks for
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cable/transport.h"

struct options;

// What a backend's one try gave.
enum class tried {
  done,    // the byte went out, or came in
  timeout, // nothing yet: try again
  lost,    // the cable has gone (unplugged, hung up, an error): lostwhy() says what
};

struct bytecable {
  virtual ~bytecable() = default;
  virtual tried put(uint8_t b) = 0;
  virtual tried get(uint8_t &b) = 0;
  // Up to n bytes (n >= 1) out of p, or into p, in one try: as many as the cable takes, or as
  // have come (at least one when done); moved says how many (none unless done). By default
  // one byte, as put and get.
  virtual tried putsome(const uint8_t *p, size_t n, size_t &moved) {
    (void)n;
    moved = 0;
    tried r = put(*p);
    if (r == tried::done) moved = 1;
    return r;
  }
  virtual tried getsome(uint8_t *p, size_t n, size_t &moved) {
    (void)n;
    moved = 0;
    tried r = get(*p);
    if (r == tried::done) moved = 1;
    return r;
  }
  virtual bool waiting() = 0;          // a byte has come in and waits to be taken
  virtual std::string name() const = 0; // "the GrayLink on /dev/ttyUSB0"
  virtual std::string lostwhy() const = 0;
};

class bytelink : public bytetransport {
public:
  explicit bytelink(std::unique_ptr<bytecable> c);
  ~bytelink() override;
  xfer put(uint8_t b, steadiness s) override;
  xfer get(uint8_t &b, steadiness s) override;
  // As many bytes a try as the backend moves (putsome, getsome).
  xfer putblock(const uint8_t *p, size_t n, steadiness s, blockwatch &w) override;
  xfer getblock(uint8_t *p, size_t n, steadiness s, blockwatch &w) override;
  bytewait tryput(uint8_t b, long ms) override;
  int tryget(long ms) override;
  bool peerbegan() override;
  unsigned long farreads() override { return tries; }
  void rest() override;
  void release() override {}
  std::string lostwhy() const override { return lost; }
  bytecable *cable() { return c.get(); } // nullptr once lost

private:
  template <class Once> xfer waitfor(Once once, steadiness s);
  // n bytes of a block, each try moving some (some(cable, done, moved)), each count told to w.
  template <class Some> xfer block(size_t n, steadiness s, blockwatch &w, Some some);
  xfer gone();
  std::unique_ptr<bytecable> c;
  std::string lost;
  unsigned long tries = 0;
};

// The backends, made by their own files; nullptr and a one-line message in err when the
// cable cannot be opened.
std::unique_ptr<bytecable> makegraylink(const std::string &path, std::string &err);
std::unique_ptr<bytecable> makesilverlink(int n, std::string &err); // n: 1 for the first

// When o asks for a byte cable (--gray or --silver): opens it into t (nullptr when it cannot
// be), sets err to the line to print (what is in use, or why it could not be opened) and
// returns true. False, and nothing done, when o asks for none.
bool openbytecable(const options &o, std::unique_ptr<bytetransport> &t, std::string &err);
