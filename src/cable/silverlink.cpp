// The SilverLink (TI-GRAPH LINK USB, USB 0451:e001) through libticables2, which does the
// USB bulk transfers and the cable's quirks. Each transfer waits at most a tenth of a
// second; the waits of bytecable.cpp repeat it. Bytes go out one transfer each, so a
// transfer that times out has sent nothing and is simply tried again. A packet's blocks go
// byte by byte too (bytecable.h's putsome and getsome): the library reads the USB transfers
// into a buffer of its own, so a byte a call costs no system call, while a read or write of
// several bytes that timed out could not tell how many of them moved.
#include <string>

#include "cable/bytecable.h"
#include "cable/ticables.h"

namespace {

enum : unsigned { TRY_TENTHS = 1 };
enum : int { SLV_PORTS = 3 }; // the TI USB devices the library's SilverLink can address

// What fixes a SilverLink that is there but may not be opened.
const char *const USBRULE =
    "add a udev rule for 0451:e001 with GROUP=\"plugdev\" (see the README) and join plugdev";

class silverlink : public bytecable {
public:
  silverlink(int which, CableHandle *handle) : n(which), h(handle) {}
  ~silverlink() override {
    ticablesys &tc = currentticablesys();
    tc.close(h);
    tc.handle_del(h);
  }

  tried put(uint8_t b) override {
    int r = currentticablesys().send(h, &b, 1);
    if (r == 0) return tried::done;
    if (r == TC_WRITE_TIMEOUT) return tried::timeout;
    return fail(r);
  }
  tried get(uint8_t &b) override {
    int r = currentticablesys().recv(h, &b, 1);
    if (r == 0) return tried::done;
    if (r == TC_READ_TIMEOUT) return tried::timeout;
    return fail(r);
  }
  bool waiting() override {
    CableStatus s = STATUS_NONE;
    return currentticablesys().check(h, &s) == 0 && (s & STATUS_RX);
  }
  std::string name() const override { return n == 1 ? "the SilverLink" : "SilverLink " + std::to_string(n); }
  std::string lostwhy() const override { return why; }

private:
  tried fail(int r) {
    why = currentticablesys().error(r);
    if (r == TC_READ_ERROR || r == TC_WRITE_ERROR) why += " (unplugged?)";
    return tried::lost;
  }

  int n;
  CableHandle *h;
  std::string why;
};

std::string count(int n) { return n == 1 ? "1 is" : std::to_string(n) + " are"; }

} // namespace

std::unique_ptr<bytecable> makesilverlink(int n, std::string &err) {
  ticablesys &tc = currentticablesys();
  // The library numbers the TI USB devices plugged in (SilverLinks and calculators with a USB
  // port of their own) in the order it lists them, and reaches the first three.
  std::vector<int> pids;
  int r = tc.usbdevices(pids);
  int found = 0, at = 0;
  for (size_t i = 0; i < pids.size(); i++)
    if (pids[i] == PID_TIGLUSB && ++found == n) at = static_cast<int>(i) + 1;
  if (found == 0) {
    err = r == TC_NO_USBFS ? " No USB devices can be seen here (/dev/bus/usb is missing or unreadable). "
                           : " No SilverLink is plugged in (USB 0451:e001). ";
    return nullptr;
  }
  if (at == 0) {
    err = " There is no SilverLink " + std::to_string(n) + ": " + count(found) + " plugged in. ";
    return nullptr;
  }
  if (at > SLV_PORTS) {
    err = " SilverLink " + std::to_string(n) + " is TI USB device " + std::to_string(at) + ": libticables2 reaches the first " +
          std::to_string(SLV_PORTS) + " only. ";
    return nullptr;
  }
  CableHandle *h = tc.handle_new(CABLE_SLV, static_cast<CablePort>(at));
  if (!h) {
    err = " Can't use a SilverLink: libticables2 has none. ";
    return nullptr;
  }
  tc.set_timeout(h, TRY_TENTHS);
  r = tc.open(h);
  if (r != 0) {
    std::string which = n == 1 ? "the SilverLink" : "SilverLink " + std::to_string(n);
    if (r == TC_USB_OPEN || r == TC_NO_USBFS)
      err = " No permission on " + which + "'s USB device: " + USBRULE + ". ";
    else if (r == TC_USB_CLAIM)
      err = " " + which + " is busy: another program (TiLP?) is using it. ";
    else if (r == TC_NO_CABLE)
      err = " No SilverLink is plugged in (USB 0451:e001). ";
    else
      err = " Can't open " + which + ": " + tc.error(r) + ". ";
    tc.handle_del(h);
    return nullptr;
  }
  return std::make_unique<silverlink>(n, h);
}
