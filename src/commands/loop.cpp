// The command loop: start-up (the title bar, the status area, the banner, the command line and
// the cable), then one command per key until the user quits. A break ends the command that
// was running and brings the loop back to "Ready.".
#include "commands/commands.h"

#include "commands/cablechoice.h"
#include "console/console.h"
#include "commands/commandline.h"
#include "output.h"

void doexit(int status) { throw progexit{status}; }

bool keybreak() { return (shiftflags() & 3) == 3; }

// ---- what the link tells the full-screen program ------------------------------------------

void screenobserver::said(const std::string &text) { cprintf("%s", text.c_str()); }
void screenobserver::header(const recbuf &b, size_t off) { dump_hdr(b, off); }
void screenobserver::flush() {
  if (screenbackend *b = currentscreen()) b->flush();
}
void screenobserver::progress(const uint8_t *rec, unsigned done) { statusprogress(rec, done); }

namespace {

// The key table: each key (after OR 0x20) and its command.
struct keycommand {
  int key;
  void (*run)(cmdenv &e);
};
const keycommand keytable[] = {
    {CMDKEY_CHDIR, [](cmdenv &) { changedir(); }},
    {CMDKEY_SCREEN, cmd_screen},
    {CMDKEY_DISP, cmd_disp},
    {CMDKEY_QUIT, [](cmdenv &) { quit(); }},
    {CMDKEY_VIEW, cmd_view},
    {CMDKEY_LIST, [](cmdenv &) { listfiles("*.8??"); }},
    {CMDKEY_RECV, cmd_recv},
    {CMDKEY_BATCH, cmd_batch},
    {CMDKEY_XMIT, cmd_xmit},
    {CMDKEY_TI82, [](cmdenv &e) { setmodel(e.link, 2); }},
    {CMDKEY_TI85, [](cmdenv &e) { setmodel(e.link, 5); }},
    {CMDKEY_HELP, [](cmdenv &e) { help(e.progname); }},
    {CMDKEY_TALK, talk},
};

// The link's observer while the program runs on it: the one it had before comes back at the
// end, the way out by progexit included, so that no link is left watched by a gone observer.
struct watching {
  tilink &l;
  linkobserver *was;
  watching(tilink &link, linkobserver &o) : l(link), was(link.observer) { link.observer = &o; }
  ~watching() { l.observer = was; }
  watching(const watching &) = delete;
  watching &operator=(const watching &) = delete;
};

// The status area shows the model in use: redrawn when a command changed it (2 and 5, or a
// receive, which follows the calculator that sends), the work area's colours kept.
void showmodel(const tilink &l) {
  uint8_t a = con.attr;
  updatestatusline(4, def_sl1, statusline2(l.ctype));
  textattr(a);
}

} // namespace

void runkey(cmdenv &e, int k) {
  uint8_t was = e.link.ctype;
  for (const keycommand &c : keytable)
    if (c.key == k) {
      c.run(e);
      break;
    }
  if (e.link.ctype != was) showmodel(e.link);
}

int tistart(int argc, char **argv, tilink &l) {
  clrscr();
  window(1, 1, 80, 1);
  textbackground(4);
  textcolor(15);
  clrscr();
  cprintf("            %s by W. Quarrie & O. Penhallow", version);
  updatestatusline(4, def_sl1, statusline2(l.ctype));
  textbackground(1);
  clrscr();
  output(" \n   |14\xC9\x1C-\xCD\x25\xBB\r\n");
  output("    |14\xBA|11  Marrowquill (MARQIL) V1.04    |14     \xBA\r\n");
  output("    |14\xBA  |15W. Quarrie and O. Penhallow      |14  \xBA\r\n");
  output("    |14\xC8\x1C-\xCD\x25\xBC|15\r\n\r\n");
  options o;
  uint16_t port = 0x3F8;
  getcmdline(argc, argv, o, port);
  uint8_t drawn = l.ctype;
  l.ctype = startmodel(o, l.ctype);
  if (l.ctype != drawn) showmodel(l);
  screenobserver seen;
  watching watched(l, seen);
  l.stop.keys = keybreak;
  cmdenv e{l, o, port};
  e.progname = argc > 0 ? argv[0] : "marqil";
  lineopen line = openline(o, port, l); // a cable that cannot be used leaves the link unplugged: said, not fatal
  l.release();
  cprintf(" Serial-port address: 0x0%X\r\n", port);
  if (!line.text.empty()) cprintf("%s\r\n", line.text.c_str());
  cprintf(" Hit both SHIFT keys%s to break out of an unsuccesful operation. \r\n", ctrlc());
  for (;;) {
    cprintf("\n Ready.\n\r");
    try {
      for (;;) runkey(e, getch() | 0x20);
    } catch (linebreak &) {
      // An interrupted command has dropped its file on the way out; it may have left a line
      // pulled, which the next receive would take for a bit.
      e.link.release();
      showmodel(e.link); // a command cut short may have changed the model already
    }
  }
}
