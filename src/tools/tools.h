// The save prompt's file handling: the calls through which the transfer file is written
// and finished, so that tests can make a write, a flush, a sync, a close or the final
// rename fail the way a full disk or a failing device does.
//
//   fio              the file calls in use; a test replaces members and restores them
//   filewrite/fileseek  write to / position `file` through fio, remembering the first failure
//   fileerror        errno of the first failure since getfile opened the file (0: none)
#pragma once
#include <cstddef>
#include <cstdio>

struct fileops {
  size_t (*write)(const void *p, size_t n, FILE *f);
  int (*seek)(FILE *f, long off, int whence);
  int (*flush)(FILE *f);
  int (*sync)(int fd);
  int (*close)(FILE *f);
  int (*rename)(const char *from, const char *to);
};
extern fileops fio;
extern const fileops stdfio; // the real calls

size_t filewrite(const void *p, size_t n); // bytes actually written
bool fileseek(long off);                   // from the start of the file
int fileerror();

// The file listing's wildcard match of one file name (name and extension apart at the last dot,
// "*" to the end of its part, "?" one character or nothing at the end of its part),
// without regard to case.
bool wildmatch(const char *pattern, const char *name);
