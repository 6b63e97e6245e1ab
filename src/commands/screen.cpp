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
  uint32_t off = firstdata(); // drawn, and saved
  std::string why;
  if (!isscreen(off, why)) {
    cprintf(" Not a screen: %s. Nothing drawn, nothing saved. \r\n", why.c_str());
    return;
  }
  uint8_t *rec = h + off;
  disp_scr(rec);
  recvwarnings();
  if (!getfile()) return;
  if (!savescreen(off, reinterpret_cast<const char *>(fname + 2))) {
    dropfile();
    return;
  }
  if (closefile()) cprintf("Done!\r\n");
}

uint32_t firstdata() {
  uint32_t off = 0;
  while (off < hl && hbyte(off + 1) != C_VAR && hbyte(off + 1) != C_DATA) off = recnext(off);
  return off;
}

bool savescreen(uint32_t off, const char *name) {
  if (pngname(name)) return savepng(h + off, opt.pngscale) != 0;
  savefile(SAVE_SCREEN, h); // a screen dump: the first record that carries data, as it came
  return true;
}

