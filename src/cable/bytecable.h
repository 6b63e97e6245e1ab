// Cables that carry whole bytes: the GrayLink (a serial device at 9600 baud, 8N1; the cable
// itself does the bit handshake with the calculator) and the SilverLink (USB). With one of
// them in use, sendbyt, recvbyt and bitavail hand each byte to it instead of the two link
// lines; the packet layer and everything above it stay the same.
//
// A backend moves one byte with a short timeout of its own; the waits here repeat it with no
// limit of time, take the break (both Shift keys, Ctrl-C) between two tries, and end a
// transfer whose cable went away: one message, and from then on the link is unplugged.
//
//   bytecable          one backend: put or get a byte within a short timeout, a byte waiting
//   setbytecable       installs a backend (nullptr: none; the two-wire line is used)
//   bytecableon        a byte cable is in use
//   cablesend/cablerecv/cablewaiting   the byte operations of sendbyt, recvbyt and bitavail
//   openbytecable      opens the cable that --gray or --silver asks for
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct options;

enum class xfer {
  done,    // the byte went out, or came in
  timeout, // nothing yet: try again
  lost,    // the cable has gone (unplugged, hung up, an error): lostwhy() says what
};

struct bytecable {
  virtual ~bytecable() = default;
  virtual xfer put(uint8_t b) = 0;
  virtual xfer get(uint8_t &b) = 0;
  virtual bool waiting() = 0;          // a byte has come in and waits to be taken
  virtual std::string name() const = 0; // "the GrayLink on /dev/ttyUSB0"
  virtual std::string lostwhy() const = 0;
};

void setbytecable(std::unique_ptr<bytecable> c); // nullptr: no byte cable
bytecable *currentbytecable();
inline bool bytecableon() { return currentbytecable() != nullptr; }

void cablesend(uint8_t b);
uint8_t cablerecv();
bool cablewaiting();
// cablesend that gives up once the byte has not gone out within ms: false then.
bool cablesendwithin(uint8_t b, long ms);

// The backends, made by their own files; nullptr and a one-line message in err when the
// cable cannot be opened.
std::unique_ptr<bytecable> makegraylink(const std::string &path, std::string &err);
std::unique_ptr<bytecable> makesilverlink(int n, std::string &err); // n: 1 for the first

// When o asks for a byte cable (--gray or --silver): opens and installs it, sets err to the
// line to print (what is in use, or why it could not be opened) and returns true. False,
// and nothing done, when o asks for none.
bool openbytecable(const options &o, std::string &err);
