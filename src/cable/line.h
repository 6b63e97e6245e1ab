// The two link lines as the PC's serial port shows them: a modem-control register that
// pulls them (written only 1, 2 or 3) and a modem-status register that reads them back.
// Every backend (serial device, unplugged, simulated cable, shared-file cable) sits
// behind this one interface; the link procedures reach it only through setmcr/getmsr.
#pragma once
#include <cstdint>
#include <string>

// Modem-control register: a 0 bit pulls its line low.
enum : uint8_t {
  MCR_DTR = 0x01, // bit 0 set: line D released
  MCR_RTS = 0x02, // bit 1 set: line R released
};
// Modem-status register.
enum : uint8_t {
  MSR_DDSR = 0x02, // DSR changed since the register was last read; cleared by every read
  MSR_CTS = 0x10,  // line R high
  MSR_DSR = 0x20,  // line D high
};

struct waitwatch;

struct linedev {
  virtual ~linedev() = default;
  virtual void setmcr(uint8_t v) = 0; // v is 1, 2 or 3
  virtual uint8_t getmsr() = 0;       // bit 5 line D, bit 4 line R, bit 1 delta-DSR
  // The lines have read idle (both high, nothing pulled) for a while: a backend may block
  // for a short time, or until a line changes, so that a long wait does not burn a core.
  virtual void idlewait() {}
  // The lines have read the same, not idle, for a few samples: a backend whose far end runs
  // on its own may block until they change (briefly), so that the far end gets the core.
  virtual void stillwait() {}
  // A byte is about to be offered where the far end may begin one at the same instant (talk
  // mode): a backend that makes the first pull wait for the far end (after the direction
  // turned) waits here instead, so that a look at the lines afterwards tells whether the far
  // end began first.
  virtual void turnwait() {}
  // How many times the far end has read the lines, where the backend can tell (false where it
  // cannot: then the reads of this end stand in, which on a cable that steps the far end at
  // every read are its steps).
  virtual bool farreads(unsigned long &n) { (void)n; return false; }
  // The far end moves only when this end reads the lines (the simulated cable): a wait counts
  // its samples, not time, and never rests.
  virtual bool lockstep() const { return false; }

  // Set once by the backend when its cable goes away and it goes on unplugged: why, in a few
  // words with no decoration ("The cable is lost: its file was cut short"), and the line the
  // user is told then; empty while it works.
  std::string lostwhy, lostline;
  // What the backend's own waits answer to (the link's stop): set by the transport over it for
  // the length of a read; nullptr: nothing.
  waitwatch *watch = nullptr;
};

// Unplugged: both lines read high, nothing ever answers.
struct unplugged : linedev {
  void setmcr(uint8_t) override {}
  uint8_t getmsr() override { return MSR_DSR | MSR_CTS; }
  void idlewait() override;
};

// ---- backends, made by their own files ----
#include <memory>
#include <string>
struct options;
// The shared-file cable to another process.
std::unique_ptr<linedev> makecableline(const std::string &path, std::string &err);
// The serial device: o.device, or the one whose I/O address is ioaddr.
std::unique_ptr<linedev> makeserialline(const options &o, uint16_t ioaddr, std::string &err);
