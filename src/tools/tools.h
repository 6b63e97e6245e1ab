// tools/ holds the helpers the commands call: the save prompt and its file handling
// (files.cpp, declared here) and what a receive brought with the names of a
// batch's files (batch.h).
//
// The save prompt's file handling: the calls through which the transfer file is opened,
// made, written and finished, so that tests can make an open, a create, a write, a flush, a
// sync, a close or the final rename fail the way a full disk, a failing device or a folder
// without permission does, or plant a file where a save is about to go.
//
//   fileops          the file calls; its own are the real ones, a test's fake overrides some
//   setfileops       installs the calls in use (nullptr: the real ones); tests hold a fileseam
//   target           the file of one save, open until it is closed (in place) or dropped;
//                    the file formats write it as a bytesink, through fileops, and it
//                    remembers the first failure
//   getfile          the save prompt: the name typed, "overwrite (Y/N)?", a target
//   openfile/openfd  a target with no prompt: a path, or a descriptor already open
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

#include <memory>

#include "data/sink.h"
#include "seam.h"
#include "stop.h"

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

// The file of one save: made where the save goes, written, and put in place by close (a new
// file takes its name only once it is whole; one named to be replaced is replaced in one
// step). Dropped when it goes without close: nothing of it stays.
class target : public bytesink {
public:
  ~target() override; // drops the file unless it was closed
  target(const target &) = delete;
  target &operator=(const target &) = delete;
  size_t write(const void *p, size_t n) override; // bytes actually written
  bool seek(long off) override;                   // from the start of the file
  int error() const;                              // errno of the first failure (0: none)
  // Finishes the file and puts it in place; false (errno set, and a line on the console
  // for a file of the save prompt) when it could not be written.
  bool close();
  void drop();                      // abandons it: nothing of it stays
  const std::string &name() const;  // as messages show it (the prompt: as it was typed)
  const std::string &path() const;  // opennew: where it went, with the folder's prefix, once closed
  // What ends a write that waits on a pipe or a device (the link's stop token: the user's
  // break, a signal); nullptr: nothing. It throws linebreak of the stop's kind.
  const stoptoken *stop = nullptr;
  struct state;                     // files.cpp

private:
  friend struct targetmaker;
  explicit target(std::unique_ptr<state> s);
  std::unique_ptr<state> st;
};

// The save prompt: "Save to file? (empty quits): ", and "File NAME exists, overwrite (Y/N)?"
// for a file that is there. nullptr when nothing is to be saved (empty, No, or the file cannot
// be opened: said so).
std::unique_ptr<target> getfile();
// A file to save as name, opened as getfile opens it, with no prompt; nullptr (errno set) if
// it cannot be.
std::unique_ptr<target> openfile(const char *name);
// Saves to the open descriptor fd (it is not closed), which messages call `shown`. The whole
// file is built in memory and written out by close. A terminal is refused (ENOTTY).
std::unique_ptr<target> openfd(int fd, const char *shown);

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
// close gives it the first name that is free at that moment and never replaces anything;
// path() then tells which name (with the folder's prefix). nullptr with errno set.
std::unique_ptr<target> opennew(savedir &dir, const std::string &base, const std::string &ext);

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
// stop (if given) ends that wait: linebreak of its kind.
FILE *openread(const char *name, const stoptoken *stop);


// Removes the named temporary file of the save in progress, if any (a file with no name goes
// with the process anyway), with async-signal-safe calls only: for the way out of a fatal
// signal. The save is not finished after that.
void removetemp();

// The temporary file's name where the file system has no files without a name:
// ".marqil-PID-XXXXXX.part", the program's mark, the process id of the save and six random
// letters or digits. markedpid gives the process id such a name carries (0: not such a name).
std::string markedname(long pid, const char *random6);
long markedpid(const char *name);
