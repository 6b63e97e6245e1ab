// libticalcs2 as the PC on the GrayLink of a pseudo-terminal (marqil --calc --gray=pty): its
// own cable handle, made to take a pseudo-terminal (the device set first, so that the
// library never picks a ttyS port), and a calculator handle of the model on it.
#pragma once
// The libraries' headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <ticalcs.h>
#include <tifiles.h>
#undef restrict

#include <string>

#include "cable/ticables.h"

struct tipc {
  CableHandle *cable = nullptr;
  CalcHandle *calc = nullptr;
  int attached = -1; // 0: the calculator handle is on the cable
  tipc(const std::string &path, CalcModel model) {
    ticablesinit();
    ticalcs_library_init();
    tifiles_library_init();
    cable = ticables_handle_new(CABLE_GRY, PORT_1);
    if (!cable || ticables_cable_set_device(cable, path.c_str()) != 0 || graylinkanytty(cable) != 0) return;
    ticables_options_set_timeout(cable, 100); // ten seconds for any one byte: room under load
    calc = ticalcs_handle_new(model);
    attached = ticalcs_cable_attach(calc, cable);
  }
  ~tipc() {
    if (calc) {
      if (attached == 0) ticalcs_cable_detach(calc);
      ticalcs_handle_del(calc);
    }
    if (cable) ticables_handle_del(cable);
  }
  tipc(const tipc &) = delete;
  tipc &operator=(const tipc &) = delete;
};
