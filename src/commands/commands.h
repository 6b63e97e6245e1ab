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

#include "tools/batch.h"

// The keys of the command loop, after OR 0x20 (an upper-case letter reads as its lower case).
enum : int {
  CMDKEY_CHDIR = 'c', CMDKEY_SCREEN = 's', CMDKEY_DISP = 'd', CMDKEY_QUIT = 'q',
  CMDKEY_VIEW = 'v', CMDKEY_LIST = 'l', CMDKEY_RECV = 'r', CMDKEY_BATCH = 'b',
  CMDKEY_XMIT = 'x', CMDKEY_TI82 = '2', CMDKEY_TI85 = '5', CMDKEY_HELP = 'h',
  CMDKEY_TALK = 't',
};

// ---- the command loop (loop.cpp) -------------------------------------------------------
int tistart(int argc, char **argv); // start-up and command loop; leaves only by progexit
void runkey(int k);                 // runs the command of a key (after OR 0x20); others do nothing

// ---- the commands ----------------------------------------------------------------------
void cmd_recv();   // R
void cmd_xmit();   // X
void cmd_screen(); // S
void cmd_disp();   // D
void cmd_view();   // V
void cmd_batch();  // B
void listfiles(const char *pattern); // L
// The file listing's wildcard match of one file name (name and extension apart at the last dot,
// "*" to the end of its part, "?" one character or nothing at the end of its part),
// without regard to case.
bool wildmatch(const char *pattern, const char *name);
void talk();       // T
void changedir();  // C
void quit();       // Q
void help();       // H
void setprogname(const char *name); // the name the help pages show in the usage line (argv[0])
void setmodel(uint8_t model); // 2 and 5: the protocol of the TI-82 (2) or the TI-85 (5)

// ---- what the commands share with the transfers for scripts ----------------------------
// Tells the user, before a save prompt, of the packets that lastrecv says failed their
// checksum and of the variables it says the file leaves out.
void recvwarnings();
// Draws the record as a bitmap, 22 rows a page with a pause between (S and D); 1 when the
// user ended the drawing at a pause.
int disp_scr(uint8_t *rec);

// What a receive brought, as R, B, --recv and --batch judge it before they save it; w is told
// the variables in it (weigh).
enum class arrival {
  BROKEN,   // it did not end as the protocol ends it (recv has said how)
  TOOBIG,   // a packet did not fit the buffer (recv has said so)
  NOVARS,   // it ended with no variable in it
  SAVEABLE, // it may be saved (lastrecv still tells of any damage)
};
arrival judgerecv(haul &w);

// The first record of h that carries data (S, --screen): a calculator acknowledges the
// screen request before it sends its screen, and this is the record a screen dump saves.
uint32_t firstdata();
// The screen at off saved into the open `file` (S, --screen): a picture for a name that ends
// in ".png", else a screen dump. false when the picture could not be made (said so).
bool savescreen(uint32_t off, const char *name);

// f is a directory: opened all the same, it holds no group file (X, --send).
bool isdirectory(FILE *f);
// Sends the group file open in f, named name in the messages, and closes it (X: a file whose
// checksum fails is sent only when the user says so).
void sendopened(FILE *f, const std::string &name);

// ---- the transfers for scripts (script.cpp; scriptargs in options.h) --------------------------------------------
int runscript(int argc, char **argv); // runs them; returns the exit status

// ---- what a file holds (content.cpp; contentargs in options.h) ------------------------------
// --show, --export and --build, with no cable and no terminal; returns the exit status.
int runcontent(int argc, char **argv);
