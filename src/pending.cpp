// Commands and backends that are not built yet: weak stand-ins, replaced by the real ones
// as they land.
#include "tidef.h"

[[gnu::weak]] void cmd_screen() {}
[[gnu::weak]] void cmd_disp() {}
[[gnu::weak]] void cmd_view() {}
[[gnu::weak]] void cmd_recv() {}
[[gnu::weak]] void cmd_xmit() {}
[[gnu::weak]] void listfiles(const char *) {}
[[gnu::weak]] void talk() {}
[[gnu::weak]] std::string openline() { return {}; }
[[gnu::weak]] int runcalc() { return 2; }
[[gnu::weak]] void dropfile() {
  if (file) fclose(file);
  file = nullptr;
}
