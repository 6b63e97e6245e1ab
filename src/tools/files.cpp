// The save prompt. A file being saved is written as a new file with no name in its target's
// folder (O_TMPFILE) and takes its name only once every byte of it is safely written, so a
// failed save leaves an existing file as it was and a killed one leaves nothing. Where the
// file system has no files without a name, the new file has a name of the program's own
// until then (markedname). A target that cannot seek (a pipe, a device, standard output) gets
// the whole file built in memory first and then written out in one go. The new files are made
// relative to their folder and never through a link; the files of a batch or an export take
// names that are free and never replace anything.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "data/groupfile.h"
#include "clock.h"
#include "linebreak.h"
#include "console/console.h"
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

// The answers of a file system that has no files without a name (O_TMPFILE).
static bool nounnamed(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

int fileops::create(int dirfd, const char *name, mode_t mode) {
  if (!name) {
    // A file with no name is named through /proc/self/fd: without it there is none.
    if (access("/proc/self/fd", X_OK) != 0) return errno = EOPNOTSUPP, -1;
    int fd = openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    struct stat st;
    if (fd < 0 && !nounnamed(errno) && fstat(dirfd, &st) == 0 && st.st_nlink == 0)
      errno = ENOENT; // a folder that was removed (the system says EPERM)
    return fd;
  }
  return openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

int fileops::place(int dirfd, int fd, const char *from, const char *to) {
  if (!from) {
    char proc[48];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, dirfd, to, AT_SYMLINK_FOLLOW); // never over anything
  }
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

// ---- the named temporary files of the saves in progress, for the way out of a fatal signal --
// The signal module's registry, read by removetemp with async-signal-safe calls only: each
// save whose new file has a name of the program's own holds a slot of it until the file is
// in place or gone. Saves on several links at once each hold their own.

namespace {
enum { TEMPSLOTS = 32 };
struct tempslot {
  std::atomic<bool> taken{false}; // a save holds the slot
  std::atomic<int> set{0};        // name (in dir) names that save's file
  int dir = AT_FDCWD;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads the slots");
tempslot tempslots[TEMPSLOTS];

// The named temporary file of one save, noted in a slot of the registry while it is the save's.
struct tempnote {
  tempslot *slot = nullptr;
  tempnote() = default;
  tempnote(const tempnote &) = delete;
  tempnote &operator=(const tempnote &) = delete;
  ~tempnote() { clear(true); }
  // name in the folder dirfd is the save's file now (signals are held meanwhile). More saves
  // at once than slots: the name of this one goes unnoted.
  void note(int dirfd, const std::string &name) {
    for (size_t i = 0; !slot && i < TEMPSLOTS; i++)
      if (!tempslots[i].taken.exchange(true)) slot = &tempslots[i];
    if (!slot || name.size() > NAME_MAX) return;
    slot->set.store(0);
    memcpy(slot->name, name.c_str(), name.size() + 1);
    slot->dir = dirfd;
    slot->set.store(1, std::memory_order_release);
  }
  // The file is the save's no longer: removed (remove), or in place now.
  void clear(bool remove) {
    if (!slot) return;
    if (slot->set.exchange(0) && remove) unlinkat(slot->dir, slot->name, 0); // (a signal meanwhile removes it once more: no harm)
    slot->taken.store(false);
    slot = nullptr;
  }
};
} // namespace

void removetemp() {
  for (tempslot &s : tempslots)
    if (s.set.exchange(0, std::memory_order_acquire)) unlinkat(s.dir, s.name, 0);
}

// Signals wait while a named temporary file is made and noted, so that none is left unnoted.
struct signalsheld {
  sigset_t old;
  signalsheld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
  }
  ~signalsheld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

enum { SUFFIX = 6 };
static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static const char markstart[] = ".marqil-", markend[] = ".part";

std::string markedname(long pid, const char *random6) {
  return markstart + std::to_string(pid) + "-" + std::string(random6, SUFFIX) + markend;
}

long markedpid(const char *n) {
  size_t len = strlen(n), start = sizeof markstart - 1, end = sizeof markend - 1;
  if (len < start + 1 + 1 + SUFFIX + end || strncmp(n, markstart, start) != 0 || strcmp(n + len - end, markend) != 0)
    return 0;
  size_t dash = len - end - SUFFIX - 1;
  if (n[dash] != '-') return 0;
  for (size_t i = dash + 1; i < dash + 1 + SUFFIX; i++)
    if (!memchr(alnum, n[i], sizeof alnum - 1)) return 0;
  long pid = 0;
  for (size_t i = start; i < dash; i++) {
    if (n[i] < '0' || n[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (n[i] - '0');
  }
  return pid > 0 && n[start] != '0' ? pid : 0;
}

// A killed run leaves its named temporary file behind. One is removed when its name carries
// the mark with the process id of a process that no longer runs, it is a regular file of this
// user, and no save holds it: a running save keeps a lock on its temporary file until it is
// done, and the lock goes with the process that held it. Nothing else is ever removed.
static void sweep(int dirfd) {
  int d = dup(dirfd);
  DIR *dp = d >= 0 ? fdopendir(d) : nullptr;
  if (!dp) {
    if (d >= 0) close(d);
    return;
  }
  rewinddir(dp);
  while (const dirent *e = readdir(dp)) {
    long pid = markedpid(e->d_name);
    if (!pid || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // it runs (or may)
    int fd = openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, again;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirfd, e->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_ino == st.st_ino &&
        again.st_dev == st.st_dev)
      unlinkat(dirfd, e->d_name, 0);
    close(fd);
  }
  closedir(dp);
}

static void randomsuffix(char *out) {
  unsigned char b[SUFFIX];
  if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    static std::atomic<unsigned long> n{0};
    unsigned long x = static_cast<unsigned long>(nowms()) * 2654435761u ^ static_cast<unsigned long>(getpid()) << 16 ^ ++n;
    for (auto &c : b) c = static_cast<unsigned char>(x), x = x * 6364136223846793005u + 1442695040888963407u;
  }
  for (int i = 0; i < SUFFIX; i++) out[i] = alnum[b[i] % (sizeof alnum - 1)];
  out[SUFFIX] = 0;
}

// Makes a name of the program's own for a file in dirfd, noted for removetemp in note: `make`
// makes the file under the name it is given and returns 0, or -1 with errno (EEXIST: try
// another).
template <class F> static int marked(int dirfd, std::string &temp, tempnote &note, F make) {
  for (int tries = 0; tries < 100; tries++) {
    char sfx[SUFFIX + 1];
    randomsuffix(sfx);
    temp = markedname(getpid(), sfx);
    signalsheld held;
    if (make(temp.c_str()) == 0) {
      note.note(dirfd, temp);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return errno = EEXIST, -1;
}

// Makes the new file of a save in the folder dirfd: one with no name, or where the file system
// has none, one with a name of the program's own (temp), locked and noted for removetemp in
// note, after the folder is rid of those a killed run left (once: *swept). Its descriptor, or
// -1 with errno.
static int maketemp(int dirfd, std::string &temp, tempnote &note, bool *swept) {
  temp.clear();
  int fd = fio().create(dirfd, nullptr, 0600);
  if (fd >= 0 || !nounnamed(errno)) return fd;
  if (!swept || !*swept) sweep(dirfd);
  if (swept) *swept = true;
  if (marked(dirfd, temp, note, [&](const char *n) { return (fd = fio().create(dirfd, n, 0600)) >= 0 ? 0 : -1; }) != 0)
    return -1;
  flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// ---- the file of one save -----------------------------------------------------------------

namespace {
enum : size_t { MEMLIMIT = 16u << 20 }; // far beyond any file a transfer makes
} // namespace

struct target::state {
  enum how { replace, fresh, direct } kind = replace;
  FILE *f = nullptr;   // open until the file is closed or dropped
  std::string name;    // as messages show it
  std::string path;    // replace: the file that is to hold the result; direct: as name
  std::string temp;    // replace, fresh: the named temporary file, relative to dirfd ("": none)
  tempnote note;       // ... noted for removetemp
  int dirfd = -1;      // replace, fresh: the folder of the new file
  bool owndir = false; // dirfd is closed with the save
  bool existed = false; // replace: the file was there when the save began
  std::string prefix, base; // the folder as shown (replace: as the rename goes), the name wanted
  std::string ext;          // fresh: the extension after the (shortened) base
  savedir *into = nullptr;  // fresh: the folder with its free names
  std::vector<unsigned char> mem; // direct: the whole file, written out by close
  size_t mempos = 0;
  int werr = 0;        // errno of the first failed write or seek
  std::string placed;  // fresh: where the file went, once closed

  state() = default;
  state(const state &) = delete;
  state &operator=(const state &) = delete;
  ~state() { abandon(); }
  // Nothing of the save stays: its new file is never moved into place. errno is kept.
  void abandon() {
    int e = errno;
    if (f) fclose(f);
    f = nullptr;
    note.clear(true);
    if (owndir && dirfd >= 0) ::close(dirfd);
    dirfd = -1, owndir = false;
    mem.clear();
    mem.shrink_to_fit();
    mempos = 0;
    errno = e;
  }
};

struct targetmaker {
  static std::unique_ptr<target> make(std::unique_ptr<target::state> s) {
    return std::unique_ptr<target>(new target(std::move(s)));
  }
};

target::target(std::unique_ptr<state> s) : st(std::move(s)) {}
target::~target() = default;

size_t target::write(const void *p, size_t n) {
  if (!st->f) return 0;
  if (st->kind == state::direct) {
    if (st->werr) return 0;
    if (st->mempos + n > MEMLIMIT) return st->werr = EFBIG, 0;
    if (st->mem.size() < st->mempos + n) st->mem.resize(st->mempos + n);
    memcpy(st->mem.data() + st->mempos, p, n);
    st->mempos += n;
    return n;
  }
  errno = 0;
  size_t w = fio().write(p, n, st->f);
  if (w < n && !st->werr) st->werr = errno ? errno : EIO;
  return w;
}

bool target::seek(long off) {
  if (!st->f) return false;
  if (st->kind == state::direct) {
    if (off < 0 || static_cast<size_t>(off) > st->mem.size()) return st->werr = st->werr ? st->werr : EINVAL, false;
    st->mempos = static_cast<size_t>(off);
    return true;
  }
  errno = 0;
  if (fio().seek(st->f, off, SEEK_SET) == 0) return true;
  if (!st->werr) st->werr = errno ? errno : EIO;
  return false;
}

int target::error() const { return st->werr; }
const std::string &target::name() const { return st->name; }
const std::string &target::path() const { return st->kind == state::fresh ? st->placed : st->path; }
void target::drop() { st->abandon(); }

// The stop a wait on a pipe, a device or a file X reads takes: " User break. " for the user's,
// then the break of its kind.
static void takestop(const stoptoken *stop) {
  int k = stop ? stop->check() : 0;
  if (!k) return;
  if (k == BREAK_USER) cprintf("\n User break. \r\n");
  throw linebreak{static_cast<breakkind>(k)};
}

namespace {
// The target whose whole file goes out now (close of a pipe or a device), for stdwrite: its
// stream and what ends its waits. One a thread: a save on each of several links at once.
struct pouring {
  FILE *f;
  const stoptoken *stop;
};
thread_local const pouring *poured = nullptr;
struct pourscope {
  const pouring *was;
  explicit pourscope(const pouring *p) : was(poured) { poured = p; }
  ~pourscope() { poured = was; }
  pourscope(const pourscope &) = delete;
  pourscope &operator=(const pourscope &) = delete;
};
} // namespace

// A pipe or a device is written as it takes bytes: a chunk at a time once it has room, and
// while it has none, the target's stop (the user's break, a signal) ends the wait as it ends
// a wait on the link. A descriptor that blocks never blocks here: a pipe with room takes a
// chunk of PIPE_BUF bytes whole. An ordinary file is written through its buffer.
static size_t stdwrite(const void *p, size_t n, FILE *f) {
  if (!poured || f != poured->f) return fwrite(p, 1, n, f);
  const stoptoken *stop = poured->stop;
  auto *b = static_cast<const char *>(p);
  int fd = fileno(f);
  size_t done = 0;
  while (done < n) {
    pollfd pf{fd, POLLOUT, 0};
    int r = poll(&pf, 1, 50);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      takestop(stop);
      continue;
    }
    size_t chunk = n - done < PIPE_BUF ? n - done : PIPE_BUF;
    ssize_t w = ::write(fd, b + done, chunk);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      takestop(stop);
    } else {
      if (w == 0) errno = EIO;
      break;
    }
  }
  return done;
}

static mode_t currentumask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// A save to the open descriptor fd as it is; nullptr with errno set.
static std::unique_ptr<target::state> writedirect(int fd, const char *name) {
  if (isatty(fd)) { // the calculator's bytes would act on it as commands
    close(fd);
    return errno = ENOTTY, nullptr;
  }
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    return errno = e, nullptr;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  auto s = std::make_unique<target::state>();
  s->f = f;
  s->kind = target::state::direct;
  s->name = s->path = name;
  return s;
}

// The stream of the new file open as fd; nullptr with errno set (fd closed).
static FILE *tempstream(int fd) {
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

// A save of what is to become the file name; nullptr with errno set when that cannot be done
// (the caller reports it).
static std::unique_ptr<target::state> openfor(const char *name) {
  size_t n = strlen(name);
  if (name[n - 1] == '/') return errno = EISDIR, nullptr;
  struct stat st;
  bool have = stat(name, &st) == 0;
  if (have && S_ISDIR(st.st_mode)) return errno = EISDIR, nullptr;
  if (have && !S_ISREG(st.st_mode)) {
    // A device or a pipe has no contents to keep: write to it directly. Opened without
    // waiting: a pipe that nobody reads is refused (ENXIO) instead of waiting for a reader.
    int fd = fio().open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return writedirect(fd, name);
  }
  std::string path = name;
  if (have) {
    // A file that could not be opened for writing in place cannot be replaced either.
    if (access(name, W_OK) != 0) return nullptr;
    if (char *r = realpath(name, nullptr)) { // replace the file a link points to, not the link
      path = r;
      free(r);
    }
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  int dfd = fio().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return nullptr;
  auto s = std::make_unique<target::state>();
  s->dirfd = dfd, s->owndir = true;
  s->existed = have;
  s->base = base;
  int fd = maketemp(dfd, s->temp, s->note, nullptr);
  if (fd < 0) return nullptr; // (the state goes, and with it the folder: errno is kept)
  if (have) {
    // Keep the old file's owner (where allowed) and permissions, but not set-user-id or
    // set-group-id: they belonged to the old contents. A failure here only leaves the new
    // file with its private mode.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
    if (fchmod(fd, st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) errno = 0;
  } else if (fchmod(fd, 0666 & ~currentumask()) != 0) {
    errno = 0;
  }
  s->f = tempstream(fd);
  if (!s->f) return nullptr;
  s->kind = target::state::replace;
  s->name = name;
  s->path = path;
  s->prefix = dir; // the rename over an old file goes by paths: prefix + temp to path
  return s;
}

std::string whycannot(int err, const char *path) {
  struct stat st;
  if (err == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) return "it is a named pipe that no program reads from";
  if (err == ENOTTY) return "it is a terminal, which the calculator's bytes would drive";
  return strerror(err);
}

bool answeredyes() {
  droptypeahead(); // only a key typed after the question gives the answer
  int k = getchbrk(); // Ctrl-C is a No
  textcolor(11); // the answer in light cyan, then white again
  if (k != KEY_BREAK && (k & 0xDF) == 'Y') { // either case
    cprintf("Yes.");
    textcolor(15);
    cprintf(" \r\n");
    return true;
  }
  cprintf("No. ");
  textcolor(15);
  cprintf("\r\n ");
  return false;
}

std::unique_ptr<target> getfile() {
  cprintf("\nSave to file? (empty quits): ");
  textcolor(11);
  unsigned char fname[130] = {}; // the line as cgets fills it: room, length, the name as shown
  fname[0] = 128;
  std::string disk; // the name as typed, every character kept: the name on disk
  cgets(fname, &disk);
  textcolor(15);
  const char *name = reinterpret_cast<const char *>(fname + 2); // as shown
  if (fname[1] == 0) {
    cprintf("\r\n");
    return nullptr;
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
      if (!answeredyes()) return nullptr;
    }
  }
  std::unique_ptr<target::state> s = openfor(disk.c_str());
  if (!s) {
    int e = errno;
    cprintf(" Can't open file %s: %s.\r\n", name, whycannot(e, disk.c_str()).c_str());
    cprintf("\r\n");
    return nullptr;
  }
  s->name = name; // messages show the name as it was typed
  cprintf("\r\n");
  return targetmaker::make(std::move(s));
}

std::unique_ptr<target> openfile(const char *name) {
  if (!*name) return errno = ENOENT, nullptr;
  std::unique_ptr<target::state> s = openfor(name);
  return s ? targetmaker::make(std::move(s)) : nullptr;
}

std::unique_ptr<target> openfd(int fd, const char *shown) {
  if (isatty(fd)) return errno = ENOTTY, nullptr;
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return nullptr;
  std::unique_ptr<target::state> s = writedirect(d, shown);
  return s ? targetmaker::make(std::move(s)) : nullptr;
}

// ---- the new files of a folder ----------------------------------------------------------

savedir::savedir(const std::string &dir) {
  fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) err = errno;
  prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

savedir::~savedir() {
  if (fd >= 0) close(fd);
}

bool savedir::flushed() {
  if (fd < 0) return errno = err, false;
  if (!eachsynced && syncfs(fd) != 0) return false;
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return false; // (no folder to flush there)
  return true;
}

enum { MOSTNUMBERS = 1000000 }; // BASE-999999.EXT at the most: "-999999" is 7 bytes

// BASE-N.EXT, the N left out when it is 1.
static std::string numbered(const std::string &base, int n, const std::string &ext) {
  return base + (n > 1 ? "-" + std::to_string(n) : "") + ext;
}

// The base of a name shortened so that any number and the extension still fit the folder's
// longest name, and never in the middle of a character of UTF-8.
static std::string fitted(savedir &dir, const std::string &base, const std::string &ext) {
  if (!dir.namemax) {
    long m = fpathconf(dir.fd, _PC_NAME_MAX);
    dir.namemax = m > 0 ? m : NAME_MAX;
  }
  long room = dir.namemax - static_cast<long>(ext.size()) - 7;
  if (room < 1) room = 1;
  if (static_cast<long>(base.size()) <= room) return base;
  size_t cut = static_cast<size_t>(room);
  while (cut > 1 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) cut--;
  return base.substr(0, cut);
}

std::unique_ptr<target> opennew(savedir &dir, const std::string &base, const std::string &ext) {
  if (dir.fd < 0) return errno = dir.err, nullptr;
  auto s = std::make_unique<target::state>();
  s->dirfd = dir.fd;
  s->into = &dir;
  s->prefix = dir.prefix, s->base = fitted(dir, base, ext), s->ext = ext;
  int fd = maketemp(dir.fd, s->temp, s->note, &dir.swept);
  if (fd < 0) return nullptr; // (errno is kept as the state goes)
  if (fchmod(fd, 0666 & ~currentumask()) != 0) errno = 0;
  s->f = tempstream(fd);
  if (!s->f) return nullptr;
  s->kind = target::state::fresh;
  auto known = dir.nextfree.find(s->base + s->ext);
  s->name = s->prefix + numbered(s->base, known == dir.nextfree.end() ? 1 : known->second, s->ext); // for a message
  return targetmaker::make(std::move(s));
}

bool foldertakes(int dirfd) {
  std::string temp;
  tempnote note;
  int fd = maketemp(dirfd, temp, note, nullptr);
  if (fd < 0) return false;
  note.clear(true); // (a file with no name goes as it is closed)
  close(fd);
  return true;
}

// A fresh file (open as fd) takes the first of BASE.EXT, BASE-2.EXT, ... that is free when it
// is named, from the first number its folder does not know to be taken. 0 when it went
// there, else errno.
static int placefresh(target::state &s, int fd) {
  int &next = s.into->nextfree.try_emplace(s.base + s.ext, 1).first->second;
  for (; next < MOSTNUMBERS; next++) {
    std::string name = numbered(s.base, next, s.ext);
    errno = 0;
    if (fio().place(s.dirfd, fd, s.temp.empty() ? nullptr : s.temp.c_str(), name.c_str()) == 0) {
      s.placed = s.prefix + name;
      next++;
      return 0;
    }
    if (errno != EEXIST) return errno ? errno : EIO; // taken: the next one
  }
  return EEXIST;
}

// The file open as fd takes the place of the one the user named. A file that was not there
// is named without replacing anything (should one have come meanwhile, it is replaced as the
// user asked); over an old one it takes a name of the program's own first, and is then moved
// over the old one in one step. 0 when it is there, else errno.
static int placereplacing(target::state &s, int fd) {
  errno = 0;
  if (s.temp.empty()) {
    if (!s.existed && fio().place(s.dirfd, fd, nullptr, s.base.c_str()) == 0) return 0;
    if (!s.existed && errno != EEXIST) return errno ? errno : EIO;
    if (marked(s.dirfd, s.temp, s.note, [&s, fd](const char *n) { return fio().place(s.dirfd, fd, nullptr, n); }) != 0)
      return errno ? errno : EIO;
  }
  errno = 0;
  if (fio().rename((s.prefix + s.temp).c_str(), s.path.c_str()) != 0) return errno ? errno : EIO;
  return 0;
}

bool target::close() {
  state &s = *st;
  if (!s.f) return false;
  int err = s.werr;
  if (s.kind == state::direct && !err) {
    // The whole file is there: now it goes out, while the target's stop ends a wait for room.
    pouring p{s.f, stop};
    pourscope pour(&p);
    errno = 0;
    if (fio().write(s.mem.data(), s.mem.size(), s.f) < s.mem.size()) err = errno ? errno : EIO;
  }
  errno = 0;
  if (fio().flush(s.f) != 0 && !err) err = errno ? errno : EIO;
  if (ferror(s.f) && !err) err = EIO;
  bool temp = s.kind == state::replace || s.kind == state::fresh;
  bool sync = temp && (s.kind == state::replace || s.into->eachsynced);
  if (sync && fio().sync(fileno(s.f)) != 0 && !err) err = errno ? errno : EIO;
  int kept = temp && !err ? fcntl(fileno(s.f), F_DUPFD_CLOEXEC, 3) : -1; // names the file once it is closed
  if (temp && !err && kept < 0) err = errno ? errno : EMFILE;
  errno = 0;
  FILE *f = s.f;
  s.f = nullptr;
  if (fio().close(f) != 0 && !err) err = errno ? errno : EIO;
  s.placed.clear();
  if (!err && s.kind == state::replace) {
    err = placereplacing(s, kept);
    if (!err) s.note.clear(false); // in place now: nothing to remove
  } else if (!err && s.kind == state::fresh) {
    err = placefresh(s, kept);
    if (!err) s.note.clear(false);
  }
  if (kept >= 0) ::close(kept);
  if (!err && sync && fsync(s.dirfd) != 0) errno = 0; // the name on the disk too, where the folder can be flushed
  if (err) cprintf(" Can't write file %s: %s. \r\n", s.name.c_str(), strerror(err));
  s.abandon();
  if (err) errno = err; // for a caller that reports it in its own words
  return !err;
}

// ---- the file X sends ---------------------------------------------------------------------

namespace {
// What a named pipe or a device gave, read from memory as a file: the stream owns it.
struct readback {
  std::vector<char> b;
  size_t at = 0;
};
ssize_t readbackread(void *c, char *buf, size_t n) {
  auto *r = static_cast<readback *>(c);
  size_t k = n < r->b.size() - r->at ? n : r->b.size() - r->at;
  memcpy(buf, r->b.data() + r->at, k);
  r->at += k;
  return static_cast<ssize_t>(k);
}
int readbackseek(void *c, off64_t *off, int whence) {
  auto *r = static_cast<readback *>(c);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(r->at) : static_cast<off64_t>(r->b.size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return errno = EINVAL, -1;
  off64_t to = base + *off;
  if (to < 0 || to > static_cast<off64_t>(r->b.size())) return errno = EINVAL, -1;
  r->at = static_cast<size_t>(to);
  *off = to;
  return 0;
}
int readbackclose(void *c) {
  delete static_cast<readback *>(c);
  return 0;
}
} // namespace

FILE *openread(const char *name, const stoptoken *stop) {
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
  auto got = std::make_unique<readback>();
  got->b.assign(MOST + 1, 0);
  size_t n = 0;
  try {
    while (n < MOST) {
      pollfd pf{fd, POLLIN, 0};
      int r = poll(&pf, 1, 50);
      if (r == 0 || (r < 0 && errno == EINTR)) {
        takestop(stop);
        continue;
      }
      ssize_t k = read(fd, got->b.data() + n, MOST - n);
      if (k > 0) n += static_cast<size_t>(k);
      else if (k == 0) break; // its writer is done
      else if (errno == EAGAIN || errno == EINTR) {
        takestop(stop);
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
  got->b.resize(n);
  FILE *f = fopencookie(got.get(), "rb", cookie_io_functions_t{readbackread, nullptr, readbackseek, readbackclose});
  if (f) got.release(); // the stream's now
  return f;
}
