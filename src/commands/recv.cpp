// The R command: a transfer received from the calculator, and offered to the save prompt as
// one group file, after a word on anything damaged in it.
#include "commands/commands.h"
#include "console/console.h"
#include "data/groupfile.h"

#include <string>

// What the user should know before saving what arrived: packets kept with a failed checksum,
// variables the file leaves out.
void recvwarnings(const recvreport &r) {
  if (r.badsums)
    cprintf(" %d packet%s failed the checksum: the file would hold %s as %s came. \r\n", r.badsums,
            r.badsums == 1 ? "" : "s", r.badsums == 1 ? "it" : "them", r.badsums == 1 ? "it" : "they");
  if (r.strays)
    cprintf(" %d packet%s belong%s to no variable: the file would hold %s. \r\n", r.strays, r.strays == 1 ? "" : "s",
            r.strays == 1 ? "s" : "", r.strays == 1 ? "it" : "them");
  if (!r.leftout.empty()) {
    std::string names;
    for (const std::string &n : r.leftout) names += (names.empty() ? "" : ", ") + n;
    cprintf(" Left out of the file (another model's machine id): %s. \r\n", names.c_str());
  }
}

arrival judgerecv(const tilink &l, const recvreport &r, haul &w) {
  if (r.how != recvreport::DONE) return arrival::BROKEN;
  if (r.toobig) return arrival::TOOBIG;
  w = weigh(l.records(), l.ctype);
  return w.vars ? arrival::SAVEABLE : arrival::NOVARS;
}

// An empty transfer is saved too: the file holds what came.
void cmd_recv(cmdenv &e) {
  cprintf("\nWaiting...");
  recvreport &r = e.lastrecv = e.link.recv(0);
  haul w;
  arrival a = judgerecv(e.link, r, w);
  if (a == arrival::BROKEN || a == arrival::TOOBIG) return; // recv has said why
  recvwarnings(r);
  std::unique_ptr<target> t = getfile();
  if (!t) return;
  t->stop = &e.link.stop; // a write that waits on a pipe ends at the break
  std::string said = savefile(*t, e.link.records(), e.link.ctype, SAVE_ALL, 0);
  cprintf("%s", said.c_str());
  if (t->close()) cprintf("Done!\r\n");
}
