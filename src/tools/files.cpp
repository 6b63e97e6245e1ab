// The save prompt. A file being saved is written as a new file
// beside its target and moved over the target only once every byte of it is safely
// written, so a failed save leaves an existing file as it was. A target that cannot seek (a
// pipe, a device, standard output) gets the whole file built in memory first and then
// written out in one go. The new files are made relative to their folder and never through
// a link; a batch's files are moved to names that are free and never replace anything.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "data/groupfile.h"
#include "clock.h"
#include "output.h"
#include "console/console.h"
#include "report.h"
#include "tidef.h"
#include "tools/tools.h"

// ---- the file calls ---------------------------------------------------------------------

static size_t stdwrite(const void *p, size_t n, FILE *f); // below the open file's state

int fileops::open(const char *path, int flags) { return ::open(path, flags); }
size_t fileops::write(const void *p, size_t n, FILE *f) { return stdwrite(p, n, f); }
int fileops::seek(FILE *f, long off, int whence) { return fseek(f, off, whence); }
int fileops::flush(FILE *f) { return fflush(f); }
int fileops::sync(int fd) { return fsync(fd); }
int fileops::close(FILE *f) { return fclose(f); }
int fileops::rename(const char *from, const char *to) { return ::rename(from, to); }

int fileops::create(int dirfd, const char *name, mode_t mode) {
  return openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

int fileops::place(int dirfd, const char *from, const char *to) {
  if (renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // A file system without the refusing rename: a new link fails on any name that is taken.
  if (linkat(dirfd, from, dirfd, to, 0) != 0) return -1;
  unlinkat(dirfd, from, 0);
  return 0;
}

static fileops realfiles;
static fileops *files = &realfiles;

fileops *setfileops(fileops *f) {
  fileops *old = files;
  files = f ? f : &realfiles;
  return old;
}
fileops &currentfileops() { return *files; }
static fileops &fio() { return *files; }

bool (*waitstopped)() = nullptr;

static int werr; // errno of the first failed write or seek on `file`

// ---- the new file of a save in progress, for the way out of a fatal signal ---------------

namespace {
char tempname[NAME_MAX + 1];     // relative to tempdir
int tempdir = AT_FDCWD;
volatile sig_atomic_t tempset = 0; // tempname names a file of ours
} // namespace

void removetemp() {
  if (!tempset) return;
  tempset = 0;
  unlinkat(tempdir, tempname, 0);
}

// Signals wait while the temporary file is made and noted, so that none is left unnoted.
struct signalsheld {
  sigset_t old;
  signalsheld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
  }
  ~signalsheld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// The temporary files are ".NAME.XXXXXX": a dot, the name of the file they become, a dot and
// six letters or digits.
enum { SUFFIX = 6 };
static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

static bool tempshaped(const char *n) {
  size_t len = strlen(n);
  if (len < 3 + SUFFIX || n[0] != '.' || n[len - SUFFIX - 1] != '.') return false;
  for (size_t i = len - SUFFIX; i < len; i++)
    if (!memchr(alnum, n[i], sizeof alnum - 1)) return false;
  return true;
}

// A killed save leaves its temporary file behind. One is removed when it has the shape of
// ours, is a regular file of this user, was last written more than STALE_S seconds ago, and
// no save holds it: a running save keeps a lock on its temporary file until it is done, and
// the lock goes with the process that held it.
enum { STALE_S = 60 };
static void sweep(int dirfd) {
  int d = dup(dirfd);
  DIR *dp = d >= 0 ? fdopendir(d) : nullptr;
  if (!dp) {
    if (d >= 0) close(d);
    return;
  }
  rewinddir(dp);
  time_t now = time(nullptr);
  while (const dirent *e = readdir(dp)) {
    if (!tempshaped(e->d_name)) continue;
    int fd = openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, again;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && now - st.st_mtime > STALE_S &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dirfd, e->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
        again.st_ino == st.st_ino && again.st_dev == st.st_dev)
      unlinkat(dirfd, e->d_name, 0);
    close(fd);
  }
  closedir(dp);
}

static void randomsuffix(char *out) {
  unsigned char b[SUFFIX];
  if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    static unsigned long n = 0;
    unsigned long x = static_cast<unsigned long>(nowms()) * 2654435761u ^ static_cast<unsigned long>(getpid()) << 16 ^ ++n;
    for (auto &c : b) c = static_cast<unsigned char>(x), x = x * 6364136223846793005u + 1442695040888963407u;
  }
  for (int i = 0; i < SUFFIX; i++) out[i] = alnum[b[i] % (sizeof alnum - 1)];
  out[SUFFIX] = 0;
}

// Makes the temporary file for what is to be called name in the folder dirfd, locked and
// noted for removetemp; its descriptor, or -1 with errno.
static int maketemp(int dirfd, const std::string &name, std::string &temp) {
  std::string stem = name.substr(0, NAME_MAX - 2 - SUFFIX); // the name of the temporary file fits too
  for (int tries = 0; tries < 100; tries++) {
    char sfx[SUFFIX + 1];
    randomsuffix(sfx);
    temp = "." + stem + "." + sfx;
    signalsheld held;
    int fd = fio().create(dirfd, temp.c_str(), 0600);
    if (fd >= 0) {
      flock(fd, LOCK_EX | LOCK_NB);
      memcpy(tempname, temp.c_str(), temp.size() + 1);
      tempdir = dirfd;
      tempset = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return errno = EEXIST, -1;
}

// ---- the file getfile opened --------------------------------------------------------------

namespace {
enum class target { none, replace, fresh, direct };
struct saving {
  FILE *f = nullptr;
  target kind = target::none;
  std::string name;   // as messages show it
  std::string path;   // replace: the file that is to hold the result
  std::string temp;   // replace, fresh: the temporary file, relative to dirfd
  int dirfd = -1;     // replace, fresh: the folder of the temporary file
  bool owndir = false; // dirfd is closed with the save
  std::string prefix, base, ext; // fresh: the folder as shown, the name wanted
};
saving cur;
std::string placed;            // where the last new file of opennew went
std::vector<unsigned char> mem; // direct: the whole file, written out by closefile
size_t mempos = 0;
enum : size_t { MEMLIMIT = 16u << 20 }; // far beyond any file a transfer makes
} // namespace

size_t filewrite(const void *p, size_t n) {
  if (!file) return 0;
  if (cur.kind == target::direct && file == cur.f) {
    if (werr) return 0;
    if (mempos + n > MEMLIMIT) return werr = EFBIG, 0;
    if (mem.size() < mempos + n) mem.resize(mempos + n);
    memcpy(mem.data() + mempos, p, n);
    mempos += n;
    return n;
  }
  errno = 0;
  size_t w = fio().write(p, n, file);
  if (w < n && !werr) werr = errno ? errno : EIO;
  return w;
}

bool fileseek(long off) {
  if (!file) return false;
  if (cur.kind == target::direct && file == cur.f) {
    if (off < 0 || static_cast<size_t>(off) > mem.size()) return werr = werr ? werr : EINVAL, false;
    mempos = static_cast<size_t>(off);
    return true;
  }
  errno = 0;
  if (fio().seek(file, off, SEEK_SET) == 0) return true;
  if (!werr) werr = errno ? errno : EIO;
  return false;
}

int fileerror() { return werr; }

static bool stopped() { return breakrequested() || (waitstopped && waitstopped()); }

// A pipe or a device is written as it takes bytes: a chunk at a time once it has room, and
// while it has none, the break (both Shift keys, Ctrl-C) ends the wait as it ends a wait on
// the link. A descriptor that blocks never blocks here: a pipe with room takes a chunk of
// PIPE_BUF bytes whole. An ordinary file is written through its buffer.
static size_t stdwrite(const void *p, size_t n, FILE *f) {
  if (cur.kind != target::direct || f != cur.f) return fwrite(p, 1, n, f);
  auto *b = static_cast<const char *>(p);
  int fd = fileno(f);
  size_t done = 0;
  while (done < n) {
    pollfd pf{fd, POLLOUT, 0};
    int r = poll(&pf, 1, 50);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      if (stopped()) userbreak();
      continue;
    }
    size_t chunk = n - done < PIPE_BUF ? n - done : PIPE_BUF;
    ssize_t w = write(fd, b + done, chunk);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (stopped()) userbreak();
    } else {
      if (w == 0) errno = EIO;
      break;
    }
  }
  return done;
}

// Abandons the remembered save: its new file is never moved into place.
static void forget() {
  if (tempset) {
    unlinkat(cur.dirfd, cur.temp.c_str(), 0); // (a signal meanwhile removes it once more: no harm)
    tempset = 0;
  }
  if (cur.owndir && cur.dirfd >= 0) close(cur.dirfd);
  cur = saving{};
  mem.clear();
  mem.shrink_to_fit();
  mempos = 0;
  werr = 0;
}

static mode_t currentumask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// Saves to the open descriptor fd as it is (it becomes `file`).
static bool writedirect(int fd, const char *name) {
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
  cur.f = f;
  cur.kind = target::direct;
  cur.name = cur.path = name;
  file = f;
  return true;
}

static FILE *tempstream(int fd) {
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    forget();
    errno = e;
  }
  return f;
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
    int fd = fio().open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    return writedirect(fd, name);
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
  int dfd = fio().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  cur.dirfd = dfd, cur.owndir = true;
  sweep(dfd);
  int fd = maketemp(dfd, base, cur.temp);
  if (fd < 0) {
    int e = errno;
    forget();
    return errno = e, false;
  }
  if (have) {
    // Keep the old file's owner (where allowed) and permissions, but not set-user-id or
    // set-group-id: they belonged to the old contents. A failure here only leaves the new
    // file with its private mode.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
    if (fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) errno = 0;
  } else if (fchmod(fd, 0666 & ~currentumask()) != 0) {
    errno = 0;
  }
  FILE *f = tempstream(fd);
  if (!f) return false;
  cur.f = f;
  cur.kind = target::replace;
  cur.name = name;
  cur.path = path;
  cur.prefix = dir; // the rename goes by paths: prefix + temp to path
  file = f;
  return true;
}

std::string whycannot(int err, const char *path) {
  struct stat st;
  if (err == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) return "it is a named pipe that no program reads from";
  if (err == ENOTTY) return "it is a terminal, which the calculator's bytes would drive";
  return strerror(err);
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
      if (k != KEY_BREAK && (k & 0xDF) == 'Y') { // either case
        output("|11Yes.|15 \r\n");
      } else {
        output("|11No. |15\r\n ");
        return 0;
      }
    }
  }
  if (!openfor(disk.c_str())) {
    int e = errno;
    cprintf(" Can't open file %s: %s.\r\n", name, whycannot(e, disk.c_str()).c_str());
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

bool openfd(int fd, const char *shown) {
  forget();
  if (isatty(fd)) return errno = ENOTTY, false;
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return false;
  return writedirect(d, shown);
}

// The first of BASE.EXT, BASE-2.EXT, ... from number `from` on that nothing takes (a link
// takes it too); its number in *at. Empty when none is free.
static std::string freename(int from, int *at = nullptr) {
  for (int n = from; n < 10000; n++) {
    std::string name = cur.base + (n > 1 ? "-" + std::to_string(n) : "") + cur.ext;
    struct stat st;
    if (fstatat(cur.dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (at) *at = n;
    return name;
  }
  return {};
}

bool opennew(int dirfd, const std::string &prefix, const std::string &base, const std::string &ext) {
  forget();
  sweep(dirfd);
  cur.dirfd = dirfd;
  cur.prefix = prefix, cur.base = base, cur.ext = ext;
  int fd = maketemp(dirfd, base + ext, cur.temp);
  if (fd < 0) {
    int e = errno;
    forget();
    return errno = e, false;
  }
  if (fchmod(fd, 0666 & ~currentumask()) != 0) errno = 0;
  FILE *f = tempstream(fd);
  if (!f) return false;
  cur.f = f;
  cur.kind = target::fresh;
  cur.name = prefix + freename(1); // where it would go now, for a message about it
  file = f;
  return true;
}

const std::string &savedpath() { return placed; }

bool foldertakes(int dirfd) {
  std::string temp;
  int fd = maketemp(dirfd, "marqil", temp);
  if (fd < 0) return false;
  tempset = 0;
  unlinkat(dirfd, temp.c_str(), 0);
  close(fd);
  return true;
}

// The name a fresh file is moved to: the first of BASE.EXT, BASE-2.EXT, ... that is free
// when it is moved. 0 when it went there, else errno.
static int placefresh() {
  int n = 1;
  for (std::string name; !(name = freename(n, &n)).empty(); n++) {
    errno = 0;
    if (fio().place(cur.dirfd, cur.temp.c_str(), name.c_str()) == 0) {
      placed = cur.prefix + name;
      return 0;
    }
    if (errno != EEXIST) return errno ? errno : EIO; // taken meanwhile: the next one
  }
  return EEXIST;
}

bool closefile() {
  if (!file) return false;
  bool mine = file == cur.f;
  int err = werr;
  if (mine && cur.kind == target::direct && !err) {
    // The whole file is there: now it goes out.
    errno = 0;
    if (fio().write(mem.data(), mem.size(), file) < mem.size()) err = errno ? errno : EIO;
  }
  errno = 0;
  if (fio().flush(file) != 0 && !err) err = errno ? errno : EIO;
  if (ferror(file) && !err) err = EIO;
  bool temp = mine && (cur.kind == target::replace || cur.kind == target::fresh);
  if (temp && fio().sync(fileno(file)) != 0 && !err) err = errno ? errno : EIO;
  errno = 0;
  if (fio().close(file) != 0 && !err) err = errno ? errno : EIO;
  file = nullptr;
  if (!mine) {
    forget();
    return !err;
  }
  placed.clear();
  if (!err && cur.kind == target::replace) {
    errno = 0;
    if (fio().rename((cur.prefix + cur.temp).c_str(), cur.path.c_str()) != 0) err = errno ? errno : EIO;
    else tempset = 0; // in place now: nothing to remove
  } else if (!err && cur.kind == target::fresh) {
    err = placefresh();
    if (!err) tempset = 0;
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

// ---- the file X sends ---------------------------------------------------------------------

FILE *openread(const char *name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
  }
  // The largest group file: what comes after that is never read.
  enum : size_t { MOST = GROUPMAX };
  static std::vector<char> got;
  got.assign(MOST + 1, 0);
  size_t n = 0;
  try {
    while (n < MOST) {
      pollfd pf{fd, POLLIN, 0};
      int r = poll(&pf, 1, 50);
      if (r == 0 || (r < 0 && errno == EINTR)) {
        if (stopped()) userbreak();
        continue;
      }
      ssize_t k = read(fd, got.data() + n, MOST - n);
      if (k > 0) n += static_cast<size_t>(k);
      else if (k == 0) break; // its writer is done
      else if (errno == EAGAIN || errno == EINTR) {
        if (stopped()) userbreak();
      } else {
        int e = errno;
        close(fd);
        return errno = e, nullptr;
      }
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  FILE *f = fmemopen(got.data(), n, "rb");
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}
