// The B command: transfer after transfer from the calculator, each saved as R saves it into a
// new file of the current directory named after its first variable, until the break.
#include <cerrno>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "console/console.h"
#include "tools/batch.h"
#include "tools/tools.h"

// Before anything is received, the current directory must take a new file;
// the first save that fails ends the command.
void cmd_batch(cmdenv &e) {
  cprintf("\n Batch Super-Receive Mode - Press both SHIFT keys%s to Terminate.\n\r", ctrlc());
  savedir here("");
  if (here.fd < 0 || !foldertakes(here.fd)) {
    cprintf(" Can't save files in this directory: %s. \r\n", strerror(here.fd < 0 ? here.err : errno));
    return;
  }
  for (;;) {
    cprintf("\nWaiting...");
    recvreport &r = e.lastrecv = e.link.recv(0);
    haul w;
    arrival a = judgerecv(e.link, r, w);
    // recv has said why nothing can be saved: too large, out of step, given up, no known model
    if (a == arrival::BROKEN || a == arrival::TOOBIG) continue;
    if (a == arrival::NOVARS) {
      cprintf(" The calculator sent no variables. \r\n");
      continue;
    }
    recvwarnings(r);
    std::string path;
    if (!savebatch(here, e.link.records(), e.link.ctype, path)) return; // its message says why
    cprintf("\r\n Received %s into %s.\r\n", haulwords(w).c_str(), path.c_str());
  }
}
