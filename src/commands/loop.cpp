// The command loop: start-up (the title bar, the status area, the banner, the command line and
// the cable), then one command per key until the user quits. A break ends the command that
// was running and brings the loop back to "Ready.".
#include "commands/commands.h"

#include "cable/line.h"
#include "console/console.h"
#include "options.h"
#include "output.h"
#include "tidef.h"

void doexit(int status) { throw progexit{status}; }

namespace {

// The key table: each key (after OR 0x20) and its command.
struct keycommand {
  int key;
  void (*run)();
};
const keycommand keytable[] = {
    {CMDKEY_CHDIR, changedir},
    {CMDKEY_SCREEN, cmd_screen},
    {CMDKEY_DISP, cmd_disp},
    {CMDKEY_QUIT, quit},
    {CMDKEY_VIEW, cmd_view},
    {CMDKEY_LIST, [] { listfiles("*.8??"); }},
    {CMDKEY_RECV, cmd_recv},
    {CMDKEY_BATCH, cmd_batch},
    {CMDKEY_XMIT, cmd_xmit},
    {CMDKEY_TI82, [] { setmodel(2); }},
    {CMDKEY_TI85, [] { setmodel(5); }},
    {CMDKEY_HELP, help},
    {CMDKEY_TALK, talk},
};

} // namespace

void runkey(int k) {
  for (const keycommand &c : keytable)
    if (c.key == k) return c.run();
}

int tistart(int argc, char **argv) {
  setprogname(argc > 0 ? argv[0] : "marqil");
  init();
  clrscr();
  window(1, 1, 80, 1);
  textbackground(4);
  textcolor(15);
  clrscr();
  cprintf("            %s by W. Quarrie & O. Penhallow", version);
  updatestatusline(4, def_sl1, def_sl2);
  textbackground(1);
  clrscr();
  output(" \n   |14\xC9\x1C-\xCD\x25\xBB\r\n");
  output("    |14\xBA|11  Marrowquill (MARQIL) V1.04    |14     \xBA\r\n");
  output("    |14\xBA  |15W. Quarrie and O. Penhallow      |14  \xBA\r\n");
  output("    |14\xC8\x1C-\xCD\x25\xBC|15\r\n\r\n");
  getcmdline(argc, argv);
  ctype = startmodel(opt, ctype);
  pktprogress = statusprogress;
  lineopen line = openline(opt, port); // a cable that cannot be used leaves the link unplugged: said, not fatal
  setmcr(3);
  cprintf(" Serial-port address: 0x0%X\r\n", port);
  if (!line.text.empty()) cprintf("%s\r\n", line.text.c_str());
  cprintf(" Hit both SHIFT keys%s to break out of an unsuccesful operation. \r\n", ctrlc());
  for (;;) {
    cprintf("\n Ready.\n\r");
    try {
      for (;;) runkey(getch() | 0x20);
    } catch (linebreak &) {
      dropfile(); // an interrupted command may have left its file open
      setmcr(3);  // and a line pulled, which the next receive would take for a bit
    }
  }
}
