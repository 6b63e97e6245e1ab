// The R command: a transfer received from the calculator, and offered to the save prompt as
// one group file, after a word on anything damaged in it.
#include "commands/commands.h"
#include "console/console.h"
#include "tidef.h"

#include <string>

// What the user should know before saving what arrived: packets kept with a failed checksum,
// variables the file leaves out.
void recvwarnings() {
  if (lastrecv.badsums)
    cprintf(" %d packet%s failed the checksum: the file would hold %s as %s came. \r\n", lastrecv.badsums,
            lastrecv.badsums == 1 ? "" : "s", lastrecv.badsums == 1 ? "it" : "them",
            lastrecv.badsums == 1 ? "it" : "they");
  if (lastrecv.strays)
    cprintf(" %d packet%s belong%s to no variable: the file would hold %s. \r\n", lastrecv.strays,
            lastrecv.strays == 1 ? "" : "s", lastrecv.strays == 1 ? "s" : "", lastrecv.strays == 1 ? "it" : "them");
  if (!lastrecv.leftout.empty()) {
    std::string names;
    for (const std::string &n : lastrecv.leftout) names += (names.empty() ? "" : ", ") + n;
    cprintf(" Left out of the file (another model's machine id): %s. \r\n", names.c_str());
  }
}

arrival judgerecv(haul &w) {
  if (lastrecv.how != recvreport::DONE) return arrival::BROKEN;
  if (hfull) return arrival::TOOBIG;
  w = weigh();
  return w.vars ? arrival::SAVEABLE : arrival::NOVARS;
}

// An empty transfer is saved too: the file holds what came.
void cmd_recv() {
  cprintf("\nWaiting...");
  recv(0);
  haul w;
  arrival a = judgerecv(w);
  if (a == arrival::BROKEN || a == arrival::TOOBIG) return; // recv has said why
  recvwarnings();
  if (!getfile()) return;
  savefile(SAVE_ALL, h);
  if (closefile()) cprintf("Done!\r\n");
}
