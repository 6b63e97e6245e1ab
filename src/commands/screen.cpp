// The S command: the screen requested from the calculator, drawn, and offered to the save
// prompt as a picture or a screen dump.
#include "commands/commands.h"
#include "console/console.h"
#include "data/data.h"
#include "data/groupfile.h"
#include "options.h"

#include <string>

void cmd_screen(cmdenv &e) {
  tilink &l = e.link;
  uint8_t asked = l.ctype; // a receive follows the calculator that answers
  {
    // The calculator may be busy with its user until it takes the request; then it answers.
    pacekeeper watched(l, FAR_ITSUSER);
    l.sendack(C_SCR);
  }
  recvreport &r = e.lastrecv = l.recv(5);
  if (r.toobig || r.how != recvreport::DONE) return;
  recbuf b = l.records();
  uint32_t off = firstdata(b); // drawn, and saved
  std::string why;
  if (!isscreen(b, off, why)) {
    cprintf(" Not a screen: %s. Nothing drawn, nothing saved. \r\n", why.c_str());
    if (const calcmodel *m = othermodel(b, asked)) {
      l.ctype = m->pcid;
      cprintf(" The calculator is a %s: now on its protocol (key %c), press S again. \r\n", m->title, m->digit);
    }
    return;
  }
  disp_scr(b, off, l.ctype);
  recvwarnings(r);
  std::unique_ptr<target> t = getfile();
  if (!t) return;
  t->stop = &l.stop; // a write that waits on a pipe ends at the break
  if (!savescreen(*t, l, off, t->name().c_str(), e.opt.pngscale)) return; // the file is dropped
  if (t->close()) cprintf("Done!\r\n");
}

uint32_t firstdata(const recbuf &b) {
  uint32_t off = 0;
  while (off < b.hl && b.byte(off + 1) != C_VAR && b.byte(off + 1) != C_DATA) off = b.next(off);
  return off;
}

const calcmodel *othermodel(const recbuf &b, uint8_t asked) {
  uint32_t off = firstdata(b);
  if (off >= b.hl) off = 0;
  if (off >= b.hl) return nullptr;
  const calcmodel *m = b.view(off).model();
  return m && m->pcid != asked ? m : nullptr;
}

bool savescreen(target &out, const tilink &l, uint32_t off, const char *name, int pngscale) {
  recbuf b = l.records();
  std::string said;
  bool made = true;
  if (pngname(name)) made = savepng(out, b, off, pngscale, said);
  else said = savefile(out, b, l.ctype, SAVE_SCREEN, 0); // a screen dump: the first data record, as it came
  cprintf("%s", said.c_str());
  return made;
}

