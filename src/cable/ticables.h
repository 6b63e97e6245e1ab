// The calls the byte cables make into libticables2 (TiLP's cable library), behind a seam
// that tests replace: the GrayLink and SilverLink backends reach the library only here.
//
//   ticablesys        every libticables2 call the backends make; returns as the library does
//                     (0 or one of its error codes)
//   setticablesys     installs a seam (nullptr: the library itself); tests hold a
//                     ticablesseam instead
//   graylinkanytty    lets a GrayLink handle open any tty, a pseudo-terminal included
//   TC_*              the library's error codes that the backends tell apart
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <ticables.h>

#include "seam.h"

// Error codes of libticables2 (its own table, as ticables_error_get words them).
enum : int {
  TC_READ_ERROR = 3,     // error occurred while reading from the device
  TC_READ_TIMEOUT = 4,   // timeout occurred while reading from the device
  TC_WRITE_ERROR = 5,    // error occurred while writing to the device
  TC_WRITE_TIMEOUT = 6,  // timeout occurred while writing to the device
  TC_USB_OPEN = 37,      // failed to open the USB device (libusb could not open it)
  TC_USB_CLAIM = 38,     // failed to open the USB device (its interface is claimed)
  TC_USB_RESET = 39,     // failed to open the USB device (reset refused)
  TC_NO_USBFS = 45,      // unable to use USB pseudo file system
  TC_NO_CABLE = 50,      // no cable found
  TC_NOT_OPEN = 51,      // the cable has not been opened
};

struct ticablesys {
  virtual ~ticablesys() = default;
  virtual CableHandle *handle_new(CableModel model, CablePort port) = 0;
  virtual void handle_del(CableHandle *h) = 0;
  virtual int set_device(CableHandle *h, const char *device) = 0;
  virtual void set_timeout(CableHandle *h, unsigned tenths) = 0;
  virtual int open(CableHandle *h) = 0;
  virtual int close(CableHandle *h) = 0;
  virtual int send(CableHandle *h, uint8_t *data, uint32_t len) = 0;
  virtual int recv(CableHandle *h, uint8_t *data, uint32_t len) = 0;
  virtual int check(CableHandle *h, CableStatus *status) = 0;
  // The product ids of the TI USB devices plugged in (PID_TIGLUSB for a SilverLink).
  virtual int usbdevices(std::vector<int> &pids) = 0;
  // The library's one-line wording of an error code ("" for 0).
  virtual std::string error(int code) = 0;
  // graylinkanytty on a real handle; a seam does nothing.
  virtual int anytty(CableHandle *h) = 0;
};

ticablesys *setticablesys(ticablesys *s); // returns the previous seam
ticablesys &currentticablesys();
using ticablesseam = seam<ticablesys, setticablesys>;

// The library's GrayLink opens only a device whose driver reports a UART (TIOCGSERIAL), so
// it refuses pseudo-terminals and the USB modems (ttyACM) that home-made adapters present.
// This gives the handle a copy of the GrayLink's own operations whose preparation leaves
// that test out (the device must be set first); opening, reading and writing stay the
// library's. 0, or the library's error code.
int graylinkanytty(CableHandle *h);

// Starts the library once, with its log messages kept off the terminal.
void ticablesinit();
