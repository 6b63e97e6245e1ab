// The V command: the buffer's records listed one by one, each variable offered to the save
// prompt as a file of its own.
#include "commands/commands.h"
#include "console/console.h"
#include "tidef.h"

void cmd_view() {
  cprintf("\n");
  if (hl < 30) hl = 30;
  for (uint32_t off = 0; off < hl && off < HSIZE; off = recnext(off)) {
    dump_hdr(h + off);
    if (hbyte(off + 1) != C_VAR) continue;
    if (!getfile()) {
      if (readbroken()) break; // Ctrl-C ends the walk; the buffer stays for a later V
      continue;
    }
    savefile(SAVE_VAR, h + off);
    closefile();
  }
}
