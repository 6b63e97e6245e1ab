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
  // A byte cable (which has no lines to read) tried to move a byte, at every try of its waits,
  // and moved it or not: for a line that watches the waits on the calculator (a byte moved is
  // a sign of life, and a try is where a wait may be ended).
  virtual void bytetry(bool moved) { (void)moved; }
  // A byte is about to be offered where the far end may begin one at the same instant (talk
  // mode): a backend that makes the first pull wait for the far end (after the direction
  // turned) waits here instead, so that a look at the lines afterwards tells whether the far
  // end began first.
  virtual void turnwait() {}
  // How many times the far end has read the lines, where the backend can tell (false where it
  // cannot: then the reads of this end stand in, which on a cable that steps the far end at
  // every read are its steps).
  virtual bool farreads(unsigned long &n) { (void)n; return false; }
};

// Unplugged: both lines read high, nothing ever answers.
struct unplugged : linedev {
  void setmcr(uint8_t) override {}
  uint8_t getmsr() override { return MSR_DSR | MSR_CTS; }
  void idlewait() override;
};

linedev *setline(linedev *l); // installs l (nullptr: unplugged), returns the previous one
// Why the cable in use was lost (its file cut short, its device gone), in a few words with no
// decoration; empty while it works. Set once by the cable when it goes unplugged, so that a
// caller with no console (the transfers for scripts) can tell the user; cleared by openline
// (cable/choose.h).
const std::string &linelost();
void setlinelost(const std::string &why);
linedev *currentline();

// The registers as the link procedures use them.
void setmcr(uint8_t v);
uint8_t getmsr();
void lineidle();
void linestill();
void linebyte(bool moved);
void lineturn();
unsigned long linefarreads(); // see linedev::farreads

// ---- backends, made by their own files ----
#include <memory>
#include <string>
struct options;
// The simulated cable with the virtual calculator (or the echo peer) at its far end.
std::unique_ptr<linedev> makesimline(const options &o, std::string &err);
// The shared-file cable to another process.
std::unique_ptr<linedev> makecableline(const std::string &path, std::string &err);
// The serial device: o.device, or the one whose I/O address is ioaddr.
std::unique_ptr<linedev> makeserialline(const options &o, uint16_t ioaddr, std::string &err);
