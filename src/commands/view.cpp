// The V command: the buffer's records listed one by one, each variable offered to the save
// prompt as a file of its own.
#include "commands/commands.h"
#include "console/console.h"
#include "data/data.h"
#include "data/groupfile.h"

void cmd_view(cmdenv &e) {
  tilink &l = e.link;
  cprintf("\n");
  if (l.hl < 30) l.hl = 30;
  recbuf b = l.records();
  for (uint32_t off = 0; off < b.hl && off < HSIZE; off = b.next(off)) {
    dump_hdr(b, off);
    if (b.byte(off + 1) != C_VAR) continue;
    std::unique_ptr<target> t = getfile();
    if (!t) {
      if (readbroken()) break; // Ctrl-C ends the walk; the buffer stays for a later V
      continue;
    }
    t->stop = &l.stop; // a write that waits on a pipe ends at the break
    std::string said = savefile(*t, b, l.ctype, SAVE_VAR, off);
    cprintf("%s", said.c_str());
    t->close();
  }
}

// The name comes from the calculator: its bytes are shown as glyphs, so that none of them
// rings the bell or moves the cursor.
uint8_t dump_hdr(const recbuf &b, size_t off) {
  hdrline d = describe(b, off);
  cprintf("%s", d.before.c_str());
  conglyphs(d.name.data(), d.name.size());
  cprintf("%s", d.after.c_str());
  return d.type;
}
