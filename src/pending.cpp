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
// main returns this as the exit status, 2 being the one for bad usage.
[[gnu::weak]] int runcalc() { return 2; }
// fclose must not get a null pointer, and clearing file makes a second call harmless.
[[gnu::weak]] void dropfile() {
  if (file) fclose(file);
  file = nullptr;
}
#include "platform/line.h"
// Failure is a null pointer with the reason in err.
[[gnu::weak]] std::unique_ptr<linedev> makesimline(const options &, std::string &err) {
  err = " The simulated cable is not built yet. ";
  return nullptr;
}
[[gnu::weak]] std::unique_ptr<linedev> makecableline(const std::string &, std::string &err) {
  err = " The cable file is not built yet. ";
  return nullptr;
}
[[gnu::weak]] std::unique_ptr<linedev> makeserialline(const options &, uint16_t, std::string &err) {
  err = " The serial device is not built yet. ";
  return nullptr;
}
[[gnu::weak]] uint8_t getbit() { return 3; }
[[gnu::weak]] void sendbyt(uint8_t) {}
[[gnu::weak]] uint8_t recvbyt() { return 0; }
[[gnu::weak]] int bitavail() { return 0; }
[[gnu::weak]] void sendack(uint8_t) {}
[[gnu::weak]] uint8_t getack() { return 0; }
[[gnu::weak]] uint16_t gethdr() { return 0; }
// Nonzero is failure to transmit in send.cpp, so a send stops at its first record with NOACK.
[[gnu::weak]] int sendhdr(uint8_t *) { return 1; }
[[gnu::weak]] void recv(int16_t) {}
[[gnu::weak]] uint8_t dump_hdr(uint8_t *) { return 0; }
[[gnu::weak]] void savefile(int, uint8_t *) {}
[[gnu::weak]] int getfile() { return 0; }
[[gnu::weak]] bool closefile() { return false; }
[[gnu::weak]] bool hfull;
