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
//   opennew          save a new file into a folder under the first free name, never replacing
//   foldertakes      whether a folder takes a new file, tried before a transfer begins
//   openread         open a file to send without waiting for a pipe's writer
//   removetemp       async-signal-safe: removes the new file of a save in progress
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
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
  // A new file in the folder dirfd, never through a link and never over anything there
  // (O_CREAT | O_EXCL | O_NOFOLLOW); the descriptor, or -1 with errno.
  virtual int create(int dirfd, const char *name, mode_t mode);
  // Moves from to the name to in the folder dirfd only while to is free: -1 with EEXIST
  // when something has taken it, whatever that is (a link is not followed).
  virtual int place(int dirfd, const char *from, const char *to);
};
fileops *setfileops(fileops *f); // returns the one before
fileops &currentfileops();
using fileseam = seam<fileops, setfileops>;

// Saves to the open descriptor fd (it is not closed), which messages call `shown`. The whole
// file is built in memory and written out by closefile. A terminal is refused (ENOTTY).
bool openfd(int fd, const char *shown);

// Opens a new file for what is to become BASE.EXT (BASE-2.EXT, BASE-3.EXT, ... when taken) in
// the open folder dirfd; `prefix` is how messages spell the folder ("" or "dir/"). closefile
// moves it to the first name that is free at that moment and never replaces anything;
// savedpath() then tells which name (with the prefix).
bool opennew(int dirfd, const std::string &prefix, const std::string &base, const std::string &ext);
const std::string &savedpath();

// The folder dirfd takes a new file: one is made and removed again. false with errno set.
bool foldertakes(int dirfd);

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

// Removes the new file of the save in progress, if any, with async-signal-safe calls only: for
// the way out of a fatal signal. The save is not finished after that.
void removetemp();
