// The save prompt and the file listing. A file being saved is written as a new file
// beside its target and moved over the target only once every byte of it is safely
// written, so a failed save leaves an existing file as it was.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output.h"
#include "console/console.h"
#include "tidef.h"
#include "tools/tools.h"

// ---- the file calls ---------------------------------------------------------------------

static size_t stdwrite(const void *p, size_t n, FILE *f); // below the open file's state
const fileops stdfio = {stdwrite, fseek, fflush, fsync, fclose, rename};
fileops fio = stdfio;

static int werr; // errno of the first failed write or seek on `file`

size_t filewrite(const void *p, size_t n) {
  if (!file) return 0;
  errno = 0;
  size_t w = fio.write(p, n, file);
  if (w < n && !werr) werr = errno ? errno : EIO;
  return w;
}

bool fileseek(long off) {
  if (!file) return false;
  errno = 0;
  if (fio.seek(file, off, SEEK_SET) == 0) return true;
  if (!werr) werr = errno ? errno : EIO;
  return false;
}

int fileerror() { return werr; }

// ---- the file getfile opened --------------------------------------------------------------

namespace {
struct saving {
  FILE *f = nullptr;
  std::string name; // as the user typed it
  std::string path; // the file that is to hold the result
  std::string temp; // the new file beside it; empty when writing straight into path
};
saving cur;
bool direct = false; // cur.f is a pipe or a device, opened without waiting and unbuffered
} // namespace

// A pipe or a device is written without blocking: while it takes nothing, the write waits
// for room a little at a time, and the break (both Shift keys, Ctrl-C) ends it as it ends
// a wait on the link. An ordinary file is written through its buffer.
static size_t stdwrite(const void *p, size_t n, FILE *f) {
  if (!direct || f != cur.f) return fwrite(p, 1, n, f);
  auto *b = static_cast<const char *>(p);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fileno(f), b + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      if ((shiftflags() & 3) == 3) {
        cprintf("\n User break. \r\n");
        throw linebreak{1};
      }
      pollfd pf{fileno(f), POLLOUT, 0};
      poll(&pf, 1, 50);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      if (w == 0) errno = EIO;
      break;
    }
  }
  return done;
}

// Abandons the remembered save: its new file is never moved into place.
static void forget() {
  if (!cur.temp.empty()) unlink(cur.temp.c_str());
  cur = saving{};
  direct = false;
  werr = 0;
}

static mode_t currentumask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// Opens `file` for writing what is to become the file name; false with errno set when
// that cannot be done (the caller reports it).
static bool openfor(const char *name) {
  size_t n = strlen(name);
  if (name[n - 1] == '/') return errno = EISDIR, false;
  struct stat st;
  bool have = stat(name, &st) == 0;
  if (have && S_ISDIR(st.st_mode)) return errno = EISDIR, false;
  if (have && !S_ISREG(st.st_mode)) {
    // A device or a pipe has no contents to keep: write to it directly. Opened without
    // waiting: a pipe that nobody reads is refused (ENXIO) instead of waiting for a reader.
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (isatty(fd)) { // the calculator's bytes would act on it as commands
      close(fd);
      return errno = ENOTTY, false;
    }
    FILE *f = fdopen(fd, "wb");
    if (!f) {
      int e = errno;
      close(fd);
      return errno = e, false;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    cur = saving{f, name, name, ""};
    direct = true;
    file = f;
    return true;
  }
  std::string path = name;
  if (have) {
    // A file that could not be opened for writing in place cannot be replaced either.
    if (access(name, W_OK) != 0) return false;
    if (char *r = realpath(name, nullptr)) { // replace the file a link points to, not the link
      path = r;
      free(r);
    }
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  if (have) {
    // Keep the old file's owner (where allowed) and permissions, but not set-user-id or
    // set-group-id: they belonged to the old contents. A failure here only leaves the new
    // file with mkstemp's private mode.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
    if (fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) errno = 0;
  } else if (fchmod(fd, 0666 & ~currentumask()) != 0) {
    errno = 0;
  }
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    unlink(temp.c_str());
    return errno = e, false;
  }
  cur = saving{f, name, path, temp};
  file = f;
  return true;
}

int getfile() {
  forget();
  cprintf("\nSave to file? (empty quits): ");
  textcolor(11);
  fname[0] = 128;
  std::string disk; // the name as typed, every character kept: the name on disk
  cgets(fname, &disk);
  textcolor(15);
  const char *name = reinterpret_cast<const char *>(fname + 2); // as shown
  if (fname[1] == 0) {
    cprintf("\r\n");
    return 0;
  }
  // Whether the file exists is whether it opens for reading. Without waiting: a named pipe
  // would otherwise wait here for a writer, and the save is to be that writer.
  int t = open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (t >= 0) {
    // A directory opens for reading here, but is no file to overwrite.
    struct stat st;
    bool isdir = fstat(t, &st) == 0 && S_ISDIR(st.st_mode);
    close(t);
    if (!isdir) {
      cprintf("File %s exists, overwrite (Y/N)? ", name);
      int k = getchbrk(); // Ctrl-C is a No
      if (k != KEY_BREAK && (k & 0xDF) == 0x59) {
        output("|11Yes.|15 \r\n");
      } else {
        output("|11No. |15\r\n ");
        return 0;
      }
    }
  }
  if (!openfor(disk.c_str())) {
    int e = errno;
    struct stat st;
    const char *why = strerror(e);
    if (e == ENXIO && stat(disk.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      why = "it is a named pipe that no program reads from";
    else if (e == ENOTTY)
      why = "it is a terminal, which the calculator's bytes would drive";
    cprintf(" Can't open file %s: %s.\r\n", name, why);
    cprintf("\r\n");
    return 0;
  }
  cur.name = name; // messages show the name as it was typed
  cprintf("\r\n");
  return 1;
}

bool openfile(const char *name) {
  forget();
  if (!*name) return errno = ENOENT, false;
  return openfor(name);
}

bool closefile() {
  if (!file) return false;
  bool mine = file == cur.f;
  int err = werr;
  errno = 0;
  if (fio.flush(file) != 0 && !err) err = errno ? errno : EIO;
  if (ferror(file) && !err) err = EIO;
  if (mine && !cur.temp.empty() && fio.sync(fileno(file)) != 0 && !err) err = errno ? errno : EIO;
  errno = 0;
  if (fio.close(file) != 0 && !err) err = errno ? errno : EIO;
  file = nullptr;
  if (!mine) {
    forget();
    return !err;
  }
  if (!err && !cur.temp.empty()) {
    errno = 0;
    if (fio.rename(cur.temp.c_str(), cur.path.c_str()) != 0) err = errno ? errno : EIO;
    else cur.temp.clear(); // in place now: nothing to remove
  }
  if (err) cprintf(" Can't write file %s: %s. \r\n", cur.name.c_str(), strerror(err));
  forget();
  if (err) errno = err; // for a caller that reports it in its own words
  return !err;
}

void dropfile() {
  if (file) fclose(file);
  file = nullptr;
  forget();
}

// ---- the listing ------------------------------------------------------------------------

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// One part (name or extension) of a DOS wildcard pattern against one part of a name.
static bool matchpart(const char *p, size_t pn, const char *s, size_t sn) {
  size_t j = 0;
  for (size_t i = 0; i < pn; i++) {
    if (p[i] == '*') return true;
    if (p[i] == '?') {
      if (j < sn) j++; // one character, or nothing at the end of the part
      continue;
    }
    if (j >= sn || lower(p[i]) != lower(s[j])) return false;
    j++;
  }
  return j == sn;
}

bool wildmatch(const char *pattern, const char *name) {
  auto split = [](const char *s, size_t &nlen, const char *&ext, size_t &elen) {
    const char *dot = strrchr(s, '.');
    size_t n = strlen(s);
    if (dot) {
      nlen = static_cast<size_t>(dot - s);
      ext = dot + 1;
      elen = n - nlen - 1;
    } else {
      nlen = n;
      ext = s + n;
      elen = 0;
    }
  };
  size_t pn, pe, sn, se;
  const char *pext, *sext;
  split(pattern, pn, pext, pe);
  split(name, sn, sext, se);
  return matchpart(pattern, pn, name, sn) && matchpart(pext, pe, sext, se);
}

// Ordinary files only: no directories or devices, no hidden (dot) files.
static bool listed(const dirent *e, const char *pattern) {
  if (e->d_name[0] == '.') return false;
  if (e->d_type != DT_REG) {
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
    struct stat st;
    if (stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return wildmatch(pattern, e->d_name);
}

// A name as the listing shows it: control bytes would move the cursor, so they show as "?".
static std::string shown(const char *n) {
  std::string s = n;
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

enum { SLOT = 14, SLOTS = 5 };

// The first slot, from col on, in which an entry starting at column x and w columns wide
// ends; 0 when it does not fit the rest of the line. The last slot runs on to the column
// before the window's right edge (a character in the edge column would wrap the line).
static int lastslot(int col, int x, int w) {
  int end = x + w - 1, width = con.wr - con.wl + 1;
  for (int j = col; j < SLOTS; j++)
    if (end <= SLOT * j - 1) return j;
  return end <= width - 1 ? SLOTS : 0;
}

void listfiles(const char *pattern) {
  std::string where;
  char *cwd = getcwd(nullptr, 0);
  if (cwd && cwd[0] == '/') where = cwd + 1;
  else where = "(the current directory cannot be determined)";
  free(cwd);
  cprintf("\n\r Directory listing of %s in %s.\n\r", pattern, where.c_str());
  DIR *d = opendir(".");
  auto next = [&]() -> const dirent * {
    while (const dirent *e = d ? readdir(d) : nullptr)
      if (listed(e, pattern)) return e;
    return nullptr;
  };
  int col = 1;
  for (const dirent *e = next(); e;) {
    std::string n = shown(screenname(e->d_name).c_str());
    int w = 1 + static_cast<int>(n.size());
    // A long name takes as many slots as it needs; one that does not fit the rest of the
    // line starts a new line, and one wider than a line is printed alone, wrapping.
    int j = lastslot(col, wherex(), w);
    if (!j && col > 1) {
      cprintf("\n\r");
      col = 1;
      j = lastslot(col, wherex(), w);
    }
    col = j ? j : SLOTS;
    cprintf(" %s", n.c_str());
    gotoxy(SLOT * col, wherey());
    e = next();
    if (col == SLOTS) {
      cprintf("\n\r");
      col = 1;
    } else {
      col++;
    }
  }
  if (d) closedir(d);
  cprintf("\n\r\n");
}
