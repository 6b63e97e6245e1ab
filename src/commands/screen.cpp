// The S command: the screen requested from the calculator, drawn, and offered to the save
// prompt as a picture or a screen dump.
#include "commands/commands.h"
#include "console/console.h"
#include "data/data.h"
#include "tidef.h"

#include <string>

void cmd_screen() {
  {
    // The calculator may be busy with its user until it takes the request; then it answers.
    pacekeeper watched(FAR_ITSUSER);
    sendack(C_SCR);
  }
  recv(5);
  if (hfull || lastrecv.how != recvreport::DONE) return;
  // A calculator acknowledges the request before it sends its screen: draw the first record
  // that carries data, the same one that the screen dump saves.
  uint32_t off = 0;
  while (off < hl && hbyte(off + 1) != C_VAR && hbyte(off + 1) != C_DATA) off = recnext(off);
  std::string why;
  if (!isscreen(off, why)) {
    cprintf(" Not a screen: %s. Nothing drawn, nothing saved. \r\n", why.c_str());
    return;
  }
  uint8_t *rec = h + off;
  disp_scr(rec);
  recvwarnings();
  if (!getfile()) return;
  if (pngname(reinterpret_cast<const char *>(fname + 2))) {
    if (!savepng(rec, opt.pngscale)) {
      dropfile();
      return;
    }
  } else {
    savefile(SAVE_SCREEN, h);
  }
  if (closefile()) cprintf("Done!\r\n");
}

