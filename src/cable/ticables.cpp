// libticables2 itself behind the byte cables' seam, and the one way round its GrayLink's
// refusal of pseudo-terminals.
#include "cable/ticables.h"

#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <termios.h>

namespace {

// The library speaks through GLib's log; on the terminal that would land in the middle of
// the screen. What the user needs to know comes back as error codes instead.
void droplog(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

struct realticables : ticablesys {
  CableHandle *handle_new(CableModel model, CablePort port) override {
    ticablesinit();
    return ticables_handle_new(model, port);
  }
  void handle_del(CableHandle *h) override { ticables_handle_del(h); }
  int set_device(CableHandle *h, const char *device) override { return ticables_cable_set_device(h, device); }
  void set_timeout(CableHandle *h, unsigned tenths) override { ticables_options_set_timeout(h, tenths); }
  int open(CableHandle *h) override { return ticables_cable_open(h); }
  int close(CableHandle *h) override { return ticables_cable_close(h); }
  int send(CableHandle *h, uint8_t *data, uint32_t len) override { return ticables_cable_send(h, data, len); }
  int recv(CableHandle *h, uint8_t *data, uint32_t len) override { return ticables_cable_recv(h, data, len); }
  int check(CableHandle *h, CableStatus *status) override { return ticables_cable_check(h, status); }
  int usbdevices(std::vector<int> &pids) override {
    ticablesinit();
    int *list = nullptr, n = 0;
    int r = ticables_get_usb_devices(&list, &n);
    pids.clear();
    if (list) {
      for (int i = 0; i < n; i++) pids.push_back(list[i]);
      ticables_free_usb_devices(list);
    }
    return r;
  }
  std::string error(int code) override {
    if (code == 0) return {};
    char *m = nullptr;
    std::string s;
    if (ticables_error_get(code, &m) == 0 && m) {
      s = m;
      ticables_error_free(m);
    } else {
      s = "error " + std::to_string(code);
    }
    // "Msg: what happened.\nCause: ...": the first line, without its label and full stop.
    s = s.substr(0, s.find('\n'));
    if (s.compare(0, 5, "Msg: ") == 0) s.erase(0, 5);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
  }
  int anytty(CableHandle *h) override { return graylinkanytty(h); }
};

// Never destroyed: a cable still open when the program ends closes through it.
realticables &reallib = *new realticables;
ticablesys *sys = &reallib;

// The GrayLink's preparation less its UART test: the device is the one set on the handle,
// and the settings block that the GrayLink's open fills (and its close frees) is a termios.
int anyttyprepare(CableHandle *h) {
  if (!h->device) return 2; // illegal argument: no device set
  h->address = 0;
  h->priv2 = calloc(1, sizeof(termios));
  return h->priv2 ? 0 : 2;
}

} // namespace

ticablesys *setticablesys(ticablesys *s) {
  ticablesys *old = sys;
  sys = s ? s : &reallib;
  return old;
}
ticablesys &currentticablesys() { return *sys; }

void ticablesinit() {
  static bool done = false;
  if (done) return;
  done = true;
  g_log_set_handler("ticables", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                    droplog, nullptr);
  ticables_library_init();
}

int graylinkanytty(CableHandle *h) {
  if (!h || !h->cable || h->model != CABLE_GRY || h->open) return 2;
  static const CableFncts *table = nullptr; // one copy serves every handle; never freed
  if (!table) {
    const CableFncts &o = *h->cable;
    table = new CableFncts{o.model,  o.name,   o.fullname, o.description, o.need_open, anyttyprepare,
                           o.open,   o.close,  o.reset,    o.probe,       o.timeout,   o.send,
                           o.recv,   o.check,  o.set_d0,   o.set_d1,      o.get_d0,    o.get_d1,
                           o.set_raw, o.get_raw, o.set_device, o.get_device_info};
  }
  h->cable = const_cast<CableFncts *>(table);
  return 0;
}
