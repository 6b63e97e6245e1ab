// tools/ holds the helpers the commands call: the save prompt and its file handling
// (files.cpp, declared here and in tidef.h) and what a receive brought with the names of a
// batch's files (batch.h).
//
// The save prompt's file handling: the calls through which the transfer file is opened,
// made, written and finished, so that tests can make an open, a create, a write, a flush, a
// sync, a close or the final rename fail the way a full disk, a failing device or a folder
// without permission does, or plant a file where a save is about to go.
//
//   fileops          the file calls; its own are the real ones, a test's fake overrides some
//   setfileops       installs the calls in use (nullptr: the real ones); tests hold a fileseam
//   filewrite/fileseek/fileerror (tidef.h) write and position `file` through fileops,
//                    remembering the first failure
//   openfd           save to a descriptor that is already open (standard output)
//   savedir          a folder that new files are saved into, opened once, with its free names
//   opennew          save a new file into a folder under the first free name, never replacing
//   foldertakes      whether a folder takes a new file, tried before a transfer begins
//   openread         open a file to send without waiting for a pipe's writer
//   answeredyes      the answer to a question whose Yes replaces or risks what the user has
//   removetemp       async-signal-safe: removes the new file of a save in progress
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

#include "seam.h"

// Each returns as its namesake in the C library or POSIX does.
struct fileops {
  virtual ~fileops() = default;
  // A target that cannot seek (a device, a pipe) or the folder of a new file.
  virtual int open(const char *path, int flags);
  virtual size_t write(const void *p, size_t n, FILE *f);
  virtual int seek(FILE *f, long off, int whence);
  virtual int flush(FILE *f);
  virtual int sync(int fd);
  virtual int close(FILE *f);
  virtual int rename(const char *from, const char *to);
  // A new file in the folder dirfd. name nullptr: a file with no name yet (O_TMPFILE), which
  // place names once it is whole; -1 with EOPNOTSUPP, EISDIR or EINVAL where the file system
  // has no such files. Otherwise the file name, never through a link and never over anything
  // there (O_CREAT | O_EXCL | O_NOFOLLOW). The descriptor, or -1 with errno.
  virtual int create(int dirfd, const char *name, mode_t mode);
  // Gives the new file the name to in the folder dirfd only while to is free: -1 with EEXIST
  // when something has taken it, whatever that is (a link is not followed). from nullptr: the
  // file with no name open as fd (linked into place); else the file from in dirfd (moved).
  virtual int place(int dirfd, int fd, const char *from, const char *to);
};
fileops *setfileops(fileops *f); // returns the one before
fileops &currentfileops();
using fileseam = seam<fileops, setfileops>;

// Saves to the open descriptor fd (it is not closed), which messages call `shown`. The whole
// file is built in memory and written out by closefile. A terminal is refused (ENOTTY).
bool openfd(int fd, const char *shown);

// A folder that new files are saved into (B, --batch, --export), opened once: every name is
// looked up, made and moved relative to it, so that a link planted on the way cannot lead a
// file elsewhere. It remembers the next free number of each name it gave, so that a run that
// saves many files under one name looks at each name once.
struct savedir {
  int fd = -1;        // -1 when it could not be opened (errno in err)
  int err = 0;
  std::string prefix; // how messages spell it: "" for the current directory, else "dir/"
  // Each file is flushed to the disk before it takes its name (true), or all of them together
  // by flushed() at the end of the run (false: many files made from a file that stays).
  bool eachsynced = true;
  explicit savedir(const std::string &dir); // "" for the current directory
  ~savedir();
  savedir(const savedir &) = delete;
  savedir &operator=(const savedir &) = delete;
  // The files saved so far are on the disk, their names too; false with errno set.
  bool flushed();

  std::map<std::string, int> nextfree; // BASE.EXT -> the first number not known to be taken
  long namemax = 0;                    // the longest name the folder takes (0: not asked yet)
  bool swept = false;                  // the temporary files a killed run left are gone
};

// Opens a new file for what is to become BASE.EXT (BASE-2.EXT, BASE-3.EXT, ... when taken) in
// the folder; BASE is shortened where the name would be longer than the folder takes.
// closefile gives it the first name that is free at that moment and never replaces anything;
// savedpath() then tells which name (with the folder's prefix).
bool opennew(savedir &dir, const std::string &base, const std::string &ext);
const std::string &savedpath();

// The folder dirfd takes a new file: one is made and removed again. false with errno set.
bool foldertakes(int dirfd);

// The answer to the Y/N question just printed, whose Yes replaces or risks what the user has:
// keys typed before it are dropped, the key typed after it answers (Y or y: Yes; any other,
// Ctrl-C too: No), and the answer is echoed.
bool answeredyes();

// Why a target could not be opened or written, in words: the system's reason, or what the
// target is where that says more (a terminal, a pipe nobody reads).
std::string whycannot(int err, const char *path);

// Opens the file name for reading (X). A named pipe or a device is opened without waiting for
// a writer and read whole into memory, as far as a group file can reach, while the break ends
// the wait for its data. nullptr with errno set when it cannot be opened.
FILE *openread(const char *name);

// Besides the break (both Shift keys, Ctrl-C), what else ends a write or read that waits on a
// pipe (script mode: a signal). nullptr: nothing else.
extern bool (*waitstopped)();

// Removes the named temporary file of the save in progress, if any (a file with no name goes
// with the process anyway), with async-signal-safe calls only: for the way out of a fatal
// signal. The save is not finished after that.
void removetemp();

// The temporary file's name where the file system has no files without a name:
// ".marqil-PID-XXXXXX.part", the program's mark, the process id of the save and six random
// letters or digits. markedpid gives the process id such a name carries (0: not such a name).
std::string markedname(long pid, const char *random6);
long markedpid(const char *name);
