// The SilverLink through its seam (the libticables2 calls of cable/ticables.h) with the
// virtual calculator behind it: every byte the PC sends is fed to the calculator, and what it
// answers comes back through the reads. Its user presses SEND when the test says the PC is
// listening; a cable on which nothing has moved for a long while, or that the PC goes on
// reading after a signal that ends its run, is reported lost, so that such a transfer ends
// with a message instead of hanging the test.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cable/bytecable.h"
#include "cable/ticables.h"
#include "vcalc/vcalc.h"

struct usbcalc : ticablesys {
  ticablesys *real = &ticablesseam::real();
  CableHandle handle{}; // handed out, never looked into
  vcalc calc;
  // The user presses SEND when this holds (asked at most every 20 ms while the PC reads and
  // nothing comes); it is told how often SEND has been pressed so far.
  std::function<bool(int presses)> listening;
  int presses = 0;
  long quietms = 20000; // nothing moved for this long: the cable is lost (a stalled transfer)
  bool stalled = false;
  // Reads the PC made since the test raised a signal that ends the run (-1: none raised).
  // The PC looks for the signal before every read: one that goes on reading, read after
  // read, has not taken it, and its cable is then taken away.
  long afterstop = -1;
  bool ignored = false;
  std::deque<uint8_t> pending; // the calculator's answers not yet read
  long bytesin = 0, bytesout = 0;

  using clk = std::chrono::steady_clock;
  clk::time_point moved = clk::now(), asked{};

  ticablesseam use{*this};
  explicit usbcalc(int model) : calc(model) {}
  usbcalc(const usbcalc &) = delete;
  usbcalc &operator=(const usbcalc &) = delete;

  void answers() {
    for (uint8_t b : calc.take()) pending.push_back(b);
    moved = clk::now();
  }
  // The PC reads and nothing is there: the user may press SEND, or the cable has stalled.
  int nothing() {
    if (afterstop >= 0 && ++afterstop > 100) return ignored = true, TC_READ_ERROR;
    auto now = clk::now();
    if (calc.idle() && listening && now - asked >= std::chrono::milliseconds(20)) {
      asked = now;
      if (listening(presses) && calc.presssend()) {
        presses++;
        answers();
        return TC_READ_TIMEOUT;
      }
    }
    if (now - moved > std::chrono::milliseconds(quietms)) return stalled = true, TC_READ_ERROR;
    // A real SilverLink's read waits up to a tenth of a second for a byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return TC_READ_TIMEOUT;
  }

  CableHandle *handle_new(CableModel, CablePort) override { return &handle; }
  void handle_del(CableHandle *) override {}
  int set_device(CableHandle *, const char *) override { return 0; }
  void set_timeout(CableHandle *, unsigned) override {}
  int open(CableHandle *) override { return 0; }
  int close(CableHandle *) override { return 0; }
  int send(CableHandle *, uint8_t *data, uint32_t len) override {
    for (uint32_t i = 0; i < len; i++) {
      bytesout++;
      calc.feed(data[i]);
      answers();
    }
    return 0;
  }
  int recv(CableHandle *, uint8_t *data, uint32_t len) override {
    for (uint32_t i = 0; i < len; i++) {
      if (pending.empty()) return nothing();
      data[i] = pending.front();
      pending.pop_front();
      bytesin++;
      moved = clk::now();
    }
    return 0;
  }
  int check(CableHandle *, CableStatus *s) override {
    *s = pending.empty() ? STATUS_NONE : STATUS_RX;
    return 0;
  }
  int usbdevices(std::vector<int> &p) override { return p = {PID_TIGLUSB}, 0; }
  std::string error(int code) override { return real->error(code); }
  int anytty(CableHandle *) override { return 0; }
};
