// The commands, one file each in this folder: the keys of the command loop (loop.cpp) and
// the transfers for scripts (script.cpp) that share their procedures. A command is a short
// sequence of calls into the layers below it (the link, the file formats, the save prompt)
// and says what happened on the console.
//
//   R recv.cpp    X xmit.cpp    S screen.cpp   D disp.cpp    V view.cpp    B batch.cpp
//   L list.cpp    T talk.cpp    C chdir.cpp    Q quit.cpp    H help.cpp    2/5 model.cpp
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands/talk.h"
#include "link/link.h"
#include "tools/batch.h"
#include "tools/tools.h"

struct options;

// What a command works on: the link of the cable in use, the options the program was started
// with, and the serial port's address that the start-up line shows.
struct cmdenv {
  tilink &link;
  const options &opt;
  uint16_t port = 0x3F8;
  const char *progname = "marqil"; // the name the help pages show in the usage line (argv[0])
  talktiming talktimes = {}; // talk mode's times (tests shorten them)
  // What the last receive of a command (R, S, B) met, and how its last send (X) ended: the
  // link's results, kept where whoever runs the commands can look at them.
  recvreport lastrecv = {};
  sendresult lastsend = {};
};

// The full-screen program's observer of the link: its trace on the console, a variable header
// as dump_hdr shows it, a packet's progress in the status area.
struct screenobserver : linkobserver {
  void said(const std::string &text) override;
  void header(const recbuf &b, size_t off) override;
  void flush() override;
  void progress(const uint8_t *rec, unsigned done) override;
};
// The user's break as the full-screen program reads it: both Shift keys held, or Ctrl-C.
bool keybreak();

// The keys of the command loop, after OR 0x20 (an upper-case letter reads as its lower case).
enum : int {
  CMDKEY_CHDIR = 'c', CMDKEY_SCREEN = 's', CMDKEY_DISP = 'd', CMDKEY_QUIT = 'q',
  CMDKEY_VIEW = 'v', CMDKEY_LIST = 'l', CMDKEY_RECV = 'r', CMDKEY_BATCH = 'b',
  CMDKEY_XMIT = 'x', CMDKEY_TI82 = '2', CMDKEY_TI85 = '5', CMDKEY_HELP = 'h',
  CMDKEY_TALK = 't',
};

// ---- the command loop (loop.cpp) -------------------------------------------------------
// Thrown in place of exit() so that every owner unwinds (terminal restored, file closed).
struct progexit {
  int status;
};
[[noreturn]] void doexit(int status);
// Start-up and the command loop on the link l (the program's one, made by its caller, which
// may look at it afterwards); leaves only by progexit.
int tistart(int argc, char **argv, tilink &l);
void runkey(cmdenv &s, int k);     // runs the command of a key (after OR 0x20); others do nothing

// ---- the commands ----------------------------------------------------------------------
void cmd_recv(cmdenv &s);   // R
void cmd_xmit(cmdenv &s);   // X
void cmd_screen(cmdenv &s); // S
void cmd_disp(cmdenv &s);   // D
void cmd_view(cmdenv &s);   // V
void cmd_batch(cmdenv &s);  // B
void listfiles(const char *pattern); // L
// The file listing's wildcard match of one file name (name and extension apart at the last dot,
// "*" to the end of its part, "?" one character or nothing at the end of its part),
// without regard to case.
bool wildmatch(const char *pattern, const char *name);
void talk(cmdenv &s); // T
void changedir();  // C
void quit();       // Q
void help(const char *progname); // H: the help pages, whose usage line names the program so
void setmodel(tilink &l, uint8_t model); // 2 and 5: the protocol of the TI-82 (2) or the TI-85 (5)
// The header line of the record at off (the receive trace, V), its name as glyphs; its type byte.
uint8_t dump_hdr(const recbuf &b, size_t off);

// ---- what the commands share with the transfers for scripts ----------------------------
// Tells the user, before a save prompt, of the packets that the report says failed their
// checksum and of the variables it says the file leaves out.
void recvwarnings(const recvreport &r);
// Draws the record at off as a bitmap, 22 rows a page with a pause between (S and D); 1 when
// the user ended the drawing at a pause. pcid: the model in use, for the status area.
int disp_scr(const recbuf &b, size_t off, uint8_t pcid);

// What a receive brought, as R, B, --recv and --batch judge it before they save it; w is told
// the variables in it (weigh).
enum class arrival {
  BROKEN,   // it did not end as the protocol ends it (recv has said how)
  TOOBIG,   // a packet did not fit the buffer (recv has said so)
  NOVARS,   // it ended with no variable in it
  SAVEABLE, // it may be saved (the report still tells of any damage)
};
arrival judgerecv(const tilink &l, const recvreport &r, haul &w);

// The first record of the buffer that carries data (S, --screen): a calculator acknowledges
// the screen request before it sends its screen, and this is the record a screen dump saves.
uint32_t firstdata(const recbuf &b);
// The model that answered a screen request made in the protocol of asked (a PC id, the link's
// ctype before the request), when what came carries another model's machine id: its first
// record with data, else its first record. nullptr when it carries asked's, or none known.
const calcmodel *othermodel(const recbuf &b, uint8_t asked);
// The screen at off of the link's buffer saved into out (S, --screen): a picture for a name
// that ends in ".png", else a screen dump. false when the picture could not be made (said so
// on the console).
bool savescreen(target &out, const tilink &l, uint32_t off, const char *name, int pngscale);

// f is a directory: opened all the same, it holds no group file (X, --send).
bool isdirectory(FILE *f);
// Sends the group file open in f, named name in the messages (X: a file whose checksum fails
// is sent only when the user says so); f stays open, for its owner to close.
void sendopened(cmdenv &s, FILE *f, const std::string &name);

// ---- the transfers for scripts (script.cpp; scriptargs in options.h) --------------------------------------------
int runscript(int argc, char **argv); // runs them; returns the exit status
// The same on the link l, made by the caller, which keeps the cable they ran on (a test looks
// at the calculator behind it).
int runscript(int argc, char **argv, tilink &l);

// ---- what a file holds (content.cpp; contentargs in options.h) ------------------------------
// --show, --export and --build, with no cable and no terminal; returns the exit status.
int runcontent(int argc, char **argv);
