// The save prompt (names, the overwrite question, safe replacement of the old file, write
// failures), the targets of the script transfers (checked before the transfer, pipes and
// standard output written whole), temporary files (gone after every signal, stale ones swept),
// the file X opens, and the file listing (matching, columns, long names, the header's path).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <clocale>
#include <functional>
#include <set>
#include <thread>

#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "console/terminal.h"
#include "data/data.h"
#include "data/groupfile.h"
#include "link/link.h"
#include "marqilproc.h"
#include "options.h"
#include "records.h"
#include "stop.h"
#include "testutil.h"
#include "tools/tools.h"

namespace {

using recs::bytes;

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

std::string text(const std::string &path) {
  bytes b = recs::readall(path);
  return std::string(b.begin(), b.end());
}

void writetext(const std::string &path, const std::string &s) { recs::writeall(path, bytes(s.begin(), s.end())); }

std::vector<std::string> temps(); // the hidden files of the current directory (below)

// Writes s to the file t (getfile opened it, or openfile).
void put(target &t, const std::string &s) { t.write(s.data(), s.size()); }

// The transfer buffer's records as a save writes them into t, what it says printed as R prints it.
void save(target &t, const tilink &L) {
  std::string said = savefile(t, L.records(), L.ctype, SAVE_ALL, 0);
  cprintf("%s", said.c_str());
}

struct SaveFile : ::testing::Test {
  recs::scratchdir dir;
  std::vector<std::string> names() {
    auto v = dir.names();
    std::sort(v.begin(), v.end());
    return v;
  }
};

// ---- the prompt ---------------------------------------------------------------------------

struct promptcase {
  const char *what;
  const char *old;  // contents of an existing x.85g, nullptr for none
  std::string keys; // typed at the prompt
  int result;
  const char *after; // contents of x.85g afterwards, nullptr for none
  std::string shown; // a part of what the screen shows
};

TEST_F(SaveFile, PromptTable) {
  const promptcase cases[] = {
      {"empty answer", nullptr, "\r", 0, nullptr, "Save to file? (empty quits):"},
      {"empty answer, file exists", "OLD", "\r", 0, "OLD", "Save to file? (empty quits):"},
      {"new file", nullptr, "x.85g\r", 1, "NEW", "Save to file? (empty quits): x.85g"},
      {"overwrite with y", "OLD", "x.85g\ry", 1, "NEW", "File x.85g exists, overwrite (Y/N)? Yes."},
      {"overwrite with Y", "OLD", "x.85g\rY", 1, "NEW", "File x.85g exists, overwrite (Y/N)? Yes."},
      {"declined with n", "OLD", "x.85g\rn", 0, "OLD", "File x.85g exists, overwrite (Y/N)? No."},
      {"declined with N", "OLD", "x.85g\rN", 0, "OLD", "overwrite (Y/N)? No."},
      {"declined with Escape", "OLD", "x.85g\r\x1b", 0, "OLD", "overwrite (Y/N)? No."},
      {"declined with Enter", "OLD", "x.85g\r\r", 0, "OLD", "overwrite (Y/N)? No."},
      {"declined with Ctrl-Y", "OLD", "x.85g\r\x19", 0, "OLD", "overwrite (Y/N)? No."},
      {"backspace edits the name", nullptr, "xy\b.85g\r", 1, "NEW", "Save to file? (empty quits): x.85g"},
      {"Ctrl-C gives the name up", nullptr, "x.85g\x03", 0, nullptr, "Save to file? (empty quits): x.85g"},
      {"Ctrl-C, file exists", "OLD", "x.85g\x03", 0, "OLD", "Save to file? (empty quits): x.85g"},
      {"Escape gives the name up", nullptr, "x.85g\x1b", 0, nullptr, "Save to file? (empty quits): x.85g"},
      {"control keys are not typed", nullptr, "x.\t8\x01" "5\x1a" "g\r", 1, "NEW", "(empty quits): x.85g"},
      {"declined with Ctrl-C", "OLD", "x.85g\r\x03", 0, "OLD", "overwrite (Y/N)? No."},
  };
  for (auto &c : cases) {
    unlink("x.85g");
    if (c.old) writetext("x.85g", c.old);
    headless hd(c.keys);
    std::unique_ptr<target> t = getfile();
    int r = t ? 1 : 0;
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_TRUE(hd.keys.done()) << c.what;
    if (r) {
      put(*t, "NEW");
      EXPECT_TRUE(t->close()) << c.what;
    }
    if (c.after) EXPECT_EQ(text("x.85g"), c.after) << c.what;
    else EXPECT_NE(access("x.85g", F_OK), 0) << c.what;
    EXPECT_TRUE(contains(screen(), c.shown)) << c.what << ":\n" << screen();
    EXPECT_EQ(names().size(), c.after ? 1u : 0u) << c.what; // nothing left beside it
  }
}

// Keys typed ahead (while R waited, say) may give the name, never the Yes that replaces a
// file: they are dropped when the overwrite question appears, and only a key typed after it
// answers.
TEST_F(SaveFile, KeysTypedAheadNeverAnswerTheOverwriteQuestion) {
  struct aheadcase {
    const char *what;
    const char *old;   // contents of an existing x.85g, nullptr for none
    std::string ahead; // typed before the prompt
    std::string later; // typed once the program waits for them
    int result;        // -1: still asking when the keys ran out
    const char *after; // contents of x.85g afterwards
    std::string shown; // how the last row of the screen ends
  };
  const aheadcase cases[] = {
      {"y typed ahead: the question waits", "OLD", "x.85g\ry", "", -1, "OLD", "File x.85g exists, overwrite (Y/N)?"},
      {"Y typed after the question", "OLD", "x.85g\ry", "Y", 1, "NEW", "File x.85g exists, overwrite (Y/N)? Yes."},
      {"n typed after the question", "OLD", "x.85g\rY", "n", 0, "OLD", "File x.85g exists, overwrite (Y/N)? No."},
      {"many keys typed ahead", "OLD", "x.85g\ryyY\ry", "y", 1, "NEW", "File x.85g exists, overwrite (Y/N)? Yes."},
      {"the name typed ahead, the answer after", "OLD", "x.85g\r", "y", 1, "NEW", "overwrite (Y/N)? Yes."},
      {"no question: nothing dropped", nullptr, "x.85g\ry", "", 1, "NEW", "Save to file? (empty quits): x.85g"},
  };
  for (auto &c : cases) {
    unlink("x.85g");
    if (c.old) writetext("x.85g", c.old);
    headless hd(aheadkeys{c.ahead}, c.later);
    int r = -1;
    std::unique_ptr<target> t;
    try {
      t = getfile();
      r = t ? 1 : 0;
    } catch (scriptend &) {
    }
    EXPECT_EQ(r, c.result) << c.what;
    if (r == 1) {
      put(*t, "NEW");
      EXPECT_TRUE(t->close()) << c.what;
    }
    EXPECT_EQ(text("x.85g"), c.after) << c.what;
    std::string s = screen();
    s.pop_back(); // the last row's end
    EXPECT_TRUE(s.ends_with(c.shown)) << c.what << ":\n" << screen();
    EXPECT_EQ(hd.keys.done(), c.old != nullptr) << c.what; // with no question the y is still unread
  }
}

TEST_F(SaveFile, PromptColoursAndCursor) {
  writetext("x.85g", "OLD");
  headless hd("x.85g\rn");
  EXPECT_EQ(getfile(), nullptr);
  // "\nSave to file? ..." from the top left: the prompt is on row 2, the typed name in 11.
  EXPECT_EQ(rowtext(2, 1, 13), "Save to file?");
  EXPECT_EQ(at(30, 2).ch, 'x');
  EXPECT_EQ(at(30, 2).attr & 0x0F, 11);
  EXPECT_EQ(at(35, 2).ch, 'F'); // the question follows the name, in white
  EXPECT_EQ(at(35, 2).attr & 0x0F, 15);
  size_t q = rowtext(2).find("No.");
  ASSERT_NE(q, std::string::npos);
  EXPECT_EQ(at(static_cast<int>(q) + 1, 2).attr & 0x0F, 11);
  EXPECT_EQ(con.attr & 0x0F, 15);
  EXPECT_EQ(wherey(), 3); // "No. " then "\r\n " leaves the cursor in column 2
  EXPECT_EQ(wherex(), 2);
}

TEST_F(SaveFile, NameLengthTable) {
  const std::string n127 = std::string(123, 'n') + ".85g";
  struct namecase {
    const char *what;
    std::string typed;
    std::string saved;
  };
  const namecase cases[] = {
      {"127 characters", n127, n127},
      {"the 128th and later ignored", n127 + "XYZ", n127},
  };
  for (auto &c : cases) {
    for (auto &n : dir.names()) unlink(n.c_str());
    headless hd(c.typed + "\r");
    std::unique_ptr<target> t = getfile();
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->name().size(), 127u) << c.what; // the line holds 127 characters
    EXPECT_EQ(t->name(), c.saved) << c.what;
    put(*t, "NEW");
    EXPECT_TRUE(t->close()) << c.what;
    EXPECT_EQ(names(), std::vector<std::string>{c.saved}) << c.what;
  }
}

TEST_F(SaveFile, PermissionsOfNewAndReplacedFiles) {
  mode_t old = umask(027);
  {
    headless hd("new.85g\r");
    std::unique_ptr<target> t = getfile();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->close());
  }
  writetext("kept.85g", "OLD");
  chmod("kept.85g", 0604);
  {
    headless hd("kept.85g\ry");
    std::unique_ptr<target> t = getfile();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->close());
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(stat("new.85g", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat("kept.85g", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// The new contents of a replaced file keep its permissions, but never set-user-id or
// set-group-id.
TEST_F(SaveFile, ReplacedFileLosesSetIdBits) {
  const std::pair<mode_t, mode_t> cases[] = {
      {06755, 0755}, {04700, 0700}, {02640, 0640}, {0751, 0751},
  };
  for (auto [before, after] : cases) {
    writetext("prog.85g", "OLD");
    ASSERT_EQ(chmod("prog.85g", before), 0);
    struct stat st;
    ASSERT_EQ(stat("prog.85g", &st), 0);
    ASSERT_EQ(st.st_mode & 07777, before) << "the file system keeps the bits";
    {
      headless hd("prog.85g\ry");
      std::unique_ptr<target> t = getfile();
      ASSERT_NE(t, nullptr);
      put(*t, "NEW");
      EXPECT_TRUE(t->close());
    }
    ASSERT_EQ(stat("prog.85g", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
    EXPECT_EQ(text("prog.85g"), "NEW");
  }
}

// The new file has no name until it is complete, and then replaces the target: the folder
// shows only the old file meanwhile. Where the file system has no files without a name, the
// new file has a name of the program's own beside the target until then.
TEST_F(SaveFile, NewFileTakesItsNameOnlyWhenComplete) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "a file with no name" : "a named temporary file");
    std::filesystem::remove_all("sub");
    mkdir("sub", 0777);
    writetext("sub/x.85g", "OLD");
    fakefiles files;
    files.unnamed = unnamed;
    headless hd("sub/x.85g\ry");
    std::unique_ptr<target> t = getfile();
    ASSERT_NE(t, nullptr);
    put(*t, "NEW");
    std::vector<std::string> inside;
    for (auto &e : std::filesystem::directory_iterator("sub")) inside.push_back(e.path().filename().string());
    std::sort(inside.begin(), inside.end());
    if (unnamed) {
      EXPECT_EQ(inside, std::vector<std::string>{"x.85g"});
    } else {
      ASSERT_EQ(inside.size(), 2u);
      EXPECT_EQ(markedpid(inside[0].c_str()), getpid()) << inside[0];
    }
    EXPECT_EQ(text("sub/x.85g"), "OLD");
    EXPECT_TRUE(t->close());
    EXPECT_EQ(text("sub/x.85g"), "NEW");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("sub"), {}), 1);
  }
}

// Saves under way at once (as on two links) each keep their own file, name and failure: two
// new files of one name in a folder and a file replaced, closed in another order than they
// were opened. On a file system without files that have no name, each has a temporary file
// of its own, and removetemp (the way out of a fatal signal) removes every one of them.
TEST_F(SaveFile, SavesUnderWayAtOnceKeepTheirOwn) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "files with no name" : "named temporary files");
    for (auto &n : dir.names()) std::filesystem::remove_all(n);
    writetext("x.85g", "OLD");
    fakefiles files;
    files.unnamed = unnamed;
    savedir here("");
    std::unique_ptr<target> one = opennew(here, "A", ".txt"), two = opennew(here, "A", ".txt");
    std::unique_ptr<target> old = openfile("x.85g");
    ASSERT_TRUE(one && two && old);
    put(*one, "ONE");
    put(*two, "TWO");
    put(*old, "NEW");
    EXPECT_FALSE(two->seek(-1)); // a failure of its own
    EXPECT_EQ(two->error(), EINVAL);
    EXPECT_EQ(one->error(), 0);
    EXPECT_EQ(old->error(), 0);
    EXPECT_EQ(temps().size(), unnamed ? 0u : 3u);
    EXPECT_TRUE(old->close());
    two.reset(); // let go: nothing of it stays
    EXPECT_TRUE(one->close());
    EXPECT_EQ(one->path(), "A.txt");
    EXPECT_EQ(text("A.txt"), "ONE");
    EXPECT_EQ(text("x.85g"), "NEW");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.txt", "x.85g"}));

    std::unique_ptr<target> three = opennew(here, "B", ".txt"), four = openfile("y.85g");
    ASSERT_TRUE(three && four);
    EXPECT_EQ(temps().size(), unnamed ? 0u : 2u);
    removetemp();
    EXPECT_EQ(temps(), std::vector<std::string>{});
    three.reset(), four.reset();
    EXPECT_EQ(names(), (std::vector<std::string>{"A.txt", "x.85g"}));
  }
}

TEST_F(SaveFile, ReplacingThroughALinkKeepsTheLink) {
  writetext("real.85g", "OLD");
  ASSERT_EQ(symlink("real.85g", "link.85g"), 0);
  headless hd("link.85g\ry");
  std::unique_ptr<target> t = getfile();
  ASSERT_NE(t, nullptr);
  put(*t, "NEW");
  EXPECT_TRUE(t->close());
  struct stat st;
  ASSERT_EQ(lstat("link.85g", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(text("real.85g"), "NEW");
}

// A target dropped, or let go without being closed (as a break unwinds past it), leaves
// nothing of itself: the old file stays as it was, and a dropped one takes no more bytes.
TEST_F(SaveFile, DroppedFileLeavesTheOldOne) {
  for (bool named : {false, true}) {
    for (bool letgo : {false, true}) {
      SCOPED_TRACE(std::string(letgo ? "let go" : "dropped") + (named ? ", a named temporary file" : ""));
      writetext("x.85g", "OLD");
      fakefiles files;
      files.unnamed = !named;
      headless hd("x.85g\ry");
      std::unique_ptr<target> t = getfile();
      ASSERT_NE(t, nullptr);
      put(*t, "HALF");
      if (letgo) {
        t.reset();
      } else {
        t->drop();
        EXPECT_EQ(t->write("MORE", 4), 0u);
        EXPECT_FALSE(t->close());
      }
      EXPECT_EQ(text("x.85g"), "OLD");
      EXPECT_EQ(names(), std::vector<std::string>{"x.85g"});
    }
  }
}

TEST_F(SaveFile, CannotOpenTable) {
  mkdir("adir.85g", 0777);
  struct opencase {
    const char *what;
    std::string name;
    const char *reason;
  };
  const opencase cases[] = {
      {"missing directory", "nodir/x.85g", "No such file or directory"},
      {"a directory", "adir.85g", "Is a directory"},
      {"a name ending in a slash", "adir.85g/", "Is a directory"},
  };
  for (auto &c : cases) {
    headless hd(c.name + "\r");
    EXPECT_EQ(getfile(), nullptr) << c.what;
    std::string all; // the rows run together: the message may wrap
    for (int y = 1; y <= SCRH; y++) all += rowtext(y);
    EXPECT_TRUE(contains(all, " Can't open file " + c.name + ": " + c.reason + ". ")) << c.what << ":\n" << screen();
    EXPECT_FALSE(contains(screen(), "overwrite")) << c.what;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"adir.85g"});
}

TEST_F(SaveFile, ReadOnlyDirectory) {
  // Root may write into a folder whatever its mode: the seam refuses a new file in a folder
  // its owner may not write to, as the system refuses it to everyone else.
  fakefiles files;
  files.oncreate = [&files](int dirfd, const char *name, mode_t mode) {
    struct stat st;
    if (fstat(dirfd, &st) == 0 && !(st.st_mode & S_IWUSR)) return errno = EACCES, -1;
    return files.real.create(dirfd, name, mode);
  };
  mkdir("ro", 0777);
  writetext("ro/x.85g", "OLD");
  chmod("ro", 0555);
  headless hd("ro/x.85g\ry");
  EXPECT_EQ(getfile(), nullptr);
  chmod("ro", 0755);
  EXPECT_TRUE(contains(screen(), " Can't open file ro/x.85g: Permission denied."));
  EXPECT_EQ(text("ro/x.85g"), "OLD");
}

// A named pipe with a reader is written at once: asking whether it exists must not wait for
// a writer to come, as the save is to be that writer. (Should it wait, a writer that comes
// and goes after two seconds lets it on, and the time taken tells.)
TEST_F(SaveFile, NamedPipeIsWrittenWithoutWaitingForAWriter) {
  ASSERT_EQ(mkfifo("p.85g", 0666), 0);
  int rd = open("p.85g", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) close(open("p.85g", O_WRONLY | O_NONBLOCK));
  });
  auto t0 = std::chrono::steady_clock::now();
  headless hd("p.85g\ry");
  std::unique_ptr<target> opened = getfile();
  auto took = std::chrono::steady_clock::now() - t0;
  done = true;
  watchdog.join();
  EXPECT_LT(took, std::chrono::seconds(1));
  ASSERT_NE(opened, nullptr) << screen();
  EXPECT_TRUE(contains(screen(), "File p.85g exists, overwrite (Y/N)? Yes.")) << screen();
  put(*opened, "DATA");
  EXPECT_TRUE(opened->close());
  char buf[16];
  ssize_t n = read(rd, buf, sizeof buf);
  close(rd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "DATA");
  EXPECT_EQ(names(), std::vector<std::string>{"p.85g"});
}

// A named pipe that no program reads is refused at once, with a message, instead of waiting
// for a reader. (Should the save wait after all, a reader comes after a while: the save then
// goes through and the test fails instead of hanging.)
TEST_F(SaveFile, NamedPipeWithoutAReaderIsRefused) {
  ASSERT_EQ(mkfifo("p.85g", 0666), 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 500 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = done ? -1 : open("p.85g", O_RDONLY | O_NONBLOCK);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0) close(fd);
  });
  headless hd("p.85g\ry");
  std::unique_ptr<target> opened = getfile();
  done = true;
  reader.join();
  EXPECT_EQ(opened, nullptr);
  EXPECT_TRUE(contains(screen(), "Can't open file p.85g: it is a named pipe")) << screen();
  EXPECT_TRUE(contains(screen(), "named pipe that no program reads from")) << screen();
}

// A terminal is no save target: the bytes written to it would act on it.
TEST_F(SaveFile, TerminalIsRefused) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pts = ptsname(master);
  headless hd(pts + "\ry");
  EXPECT_EQ(getfile(), nullptr);
  EXPECT_TRUE(contains(screen(), "it is a terminal")) << screen();
  close(master);
}

// A pipe whose reader takes nothing: the write (which happens as the file is finished, the
// whole file then built) waits for room, and the target's stop ends it, as a break of the
// stop's kind: the user's break with " User break.", a signal without a word. (Should the
// write not see the stop, the pipe is drained after a while: the write then completes and
// the test fails instead of hanging.)
TEST_F(SaveFile, BreakEndsAWriteThatWaits) {
  struct row {
    const char *what;
    std::string keys; // the name, Yes to overwrite, and what follows
    int sig;          // the signal flag of the stop
    int kind;         // the break that ends the write
    bool said;        // " User break." is shown
  };
  const row rows[] = {
      {"Ctrl-C", "p.85g\ry\x03", 0, BREAK_USER, true},
      {"a signal", "p.85g\ry", SIGTERM, BREAK_SIGNAL, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    unlink("p.85g");
    ASSERT_EQ(mkfifo("p.85g", 0666), 0);
    int rd = open("p.85g", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    std::atomic<bool> done{false};
    std::thread drain([&] {
      for (int i = 0; i < 500 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      char buf[4096];
      while (!done)
        if (read(rd, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    headless hd(r.keys);
    std::unique_ptr<target> t = getfile();
    volatile sig_atomic_t flag = r.sig;
    stoptoken stop;
    stop.keys = keybreak;
    stop.signal = &flag;
    std::string big(1 << 20, 'x'); // far more than a pipe holds
    bool broke = false;
    int kind = 0;
    if (t) {
      t->stop = &stop;
      try {
        t->write(big.data(), big.size());
        t->close();
      } catch (linebreak &b) {
        broke = true;
        kind = b.kind;
      }
    }
    done = true;
    drain.join();
    close(rd);
    ASSERT_NE(t, nullptr) << screen();
    EXPECT_TRUE(broke);
    EXPECT_EQ(kind, r.kind);
    EXPECT_EQ(contains(screen(), "User break."), r.said) << screen();
  }
}

// ---- failing writes ------------------------------------------------------------------------

int fault;
size_t failwrite(const void *, size_t, FILE *) { return errno = fault, 0; }
int failseek(FILE *, long, int) { return errno = fault, -1; }
int failflush(FILE *f) {
  fflush(f);
  return errno = fault, EOF;
}
int failsync(int) { return errno = fault, -1; }
int failclose(FILE *f) {
  fclose(f);
  return errno = fault, EOF;
}
int failrename(const char *, const char *) { return errno = fault, -1; }

struct failcase {
  const char *what;
  std::function<void(fakefiles &)> arm;
  int err;
  const char *reason;
};

TEST_F(SaveFile, FailedWriteKeepsTheOldFileTable) {
  const failcase cases[] = {
      {"write: disk full", [](fakefiles &f) { f.onwrite = failwrite; }, ENOSPC, "No space left on device"},
      {"seek", [](fakefiles &f) { f.onseek = failseek; }, EIO, "Input/output error"},
      {"flush: disk full", [](fakefiles &f) { f.onflush = failflush; }, ENOSPC, "No space left on device"},
      {"sync: I/O error", [](fakefiles &f) { f.onsync = failsync; }, EIO, "Input/output error"},
      {"close: quota", [](fakefiles &f) { f.onclose = failclose; }, EDQUOT, "Disk quota exceeded"},
      {"naming: directory removed",
       [](fakefiles &f) {
         f.onrename = failrename;
         f.onplace = [](int, int, const char *, const char *) { return errno = fault, -1; };
       },
       ENOENT, "No such file or directory"},
  };
  for (bool existed : {true, false}) {
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over an old file" : ", new file"));
      tilink L;
      unlink("keep.85g");
      if (existed) writetext("keep.85g", "OLD");
      recs::variable(L, 0x85, 0x00, "A", {1, 2, 3});
      recs::eot(L, 0x85);
      headless hd(existed ? "keep.85g\ry" : "keep.85g\r");
      std::unique_ptr<target> t = getfile();
      ASSERT_NE(t, nullptr);
      fault = c.err;
      bool ok;
      {
        fakefiles files;
        c.arm(files);
        save(*t, L);
        ok = t->close();
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(t->write("X", 1), 0u); // nothing is left open
      EXPECT_TRUE(contains(screen(), std::string(" Can't write file keep.85g: ") + c.reason + ".\n")) << screen();
      if (existed) {
        EXPECT_EQ(text("keep.85g"), "OLD");
        EXPECT_EQ(names(), std::vector<std::string>{"keep.85g"});
      } else {
        EXPECT_EQ(names(), std::vector<std::string>{});
      }
    }
  }
}

// A device has nothing to keep: it is written directly, and its errors still count.
TEST_F(SaveFile, FullDeviceIsAFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  tilink L;
  recs::variable(L, 0x85, 0x00, "A", recs::pattern(100));
  recs::eot(L, 0x85);
  headless hd("/dev/full\ry");
  std::unique_ptr<target> t = getfile();
  ASSERT_NE(t, nullptr);
  save(*t, L);
  EXPECT_FALSE(t->close());
  EXPECT_TRUE(contains(screen(), " Can't write file /dev/full: No space left on device.\n")) << screen();
}

TEST_F(SaveFile, ViewSaveThatFailsKeepsTheOldFile) {
  writetext("v.85g", "OLD");
  tilink L;
  options o;
  cmdenv e{L, o};
  recs::variable(L, 0x85, 0x00, "A", {1});
  recs::eot(L, 0x85);
  headless hd("v.85g\ry");
  fault = ENOSPC;
  {
    fakefiles files;
    files.onsync = failsync;
    cmd_view(e);
  }
  EXPECT_TRUE(hd.keys.done());
  EXPECT_TRUE(contains(screen(), " Can't write file v.85g: No space left on device.\n")) << screen();
  EXPECT_FALSE(contains(screen(), "Done"));
  EXPECT_EQ(text("v.85g"), "OLD");
  EXPECT_EQ(names(), std::vector<std::string>{"v.85g"});
}

// ---- matching -------------------------------------------------------------------------------

TEST(WildMatch, Table) {
  struct matchcase {
    const char *pattern, *name;
    bool match;
  };
  const matchcase cases[] = {
      {"*.8??", "calc.85g", true},    {"*.8??", "calc.85", true},     {"*.8??", "calc.8", true},
      {"*.8??", "CALC.85G", true},    {"*.8??", "calc.8abc", false},  {"*.8??", "calc.95g", false},
      {"*.8??", "calc", false},       {"*.8??", "a.b.85g", true},     {"*.8??", "a.85g.txt", false},
      {"*.8??", "calc.", false},      {"*", "noext", true},           {"*", "a.txt", false},
      {"*.*", "a.txt", true},         {"*.*", "noext", true},         {"a?c.*", "abc.x", true},
      {"a?c.*", "ac.x", false},       {"ab?.*", "ab.x", true},        {"ab??.*", "ab.x", true},
      {"A*.TXT", "abc.txt", true},    {"a*x.txt", "abc.txt", true},   {"abc.txt", "ABC.TXT", true},
      {"abc.txt", "abcd.txt", false}, {"abc.t?t", "abc.tt", false},   {"?", "", true},
  };
  for (auto &c : cases) EXPECT_EQ(wildmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// ---- the listing ---------------------------------------------------------------------------

// The names in the current directory that the listing should show, in the order the
// directory returns them.
std::vector<std::string> inorder(const std::set<std::string> &want) {
  std::vector<std::string> v;
  DIR *d = opendir(".");
  while (dirent *e = readdir(d))
    if (want.count(e->d_name)) v.push_back(e->d_name);
  closedir(d);
  return v;
}

void makefiles(const std::vector<std::string> &names) {
  for (auto &n : names) writetext(n, "x");
}

std::string header(const recs::scratchdir &d) { return " Directory listing of *.8?? in " + d.path.substr(1) + "."; }

struct listcase {
  const char *what;
  std::vector<std::string> listed, others; // files that match, files that do not
  int lastrow;                             // the row the cursor ends on
};

TEST(ListFiles, ColumnsTable) {
  const listcase cases[] = {
      {"none", {}, {"notes.txt", "README"}, 5},
      {"five", {"a.85g", "calc.85G", "CALC.85g", "prog.82p", "x.8"}, {"a.8abc", "b.95g"}, 6},
      {"seven", {"a.85g", "b.85g", "c.85g", "d.85g", "e.85g", "f.85g", "longname.85b"}, {}, 6},
      {"eleven", {"a.85g", "b.85g", "c.85g", "d.85g", "e.85g", "f.85g", "g.85g", "h.85g", "i.85g", "j.85g", "k.85g"},
       {},
       7},
  };
  const int starts[5] = {2, 15, 29, 43, 57};
  for (auto &c : cases) {
    recs::scratchdir d;
    makefiles(c.listed);
    makefiles(c.others);
    headless hd;
    listfiles("*.8??");
    EXPECT_EQ(rowtext(1), std::string(80, ' ')) << c.what;
    std::string h = rowtext(2);
    EXPECT_EQ(h.substr(0, header(d).size()), header(d)) << c.what;
    auto names = inorder({c.listed.begin(), c.listed.end()});
    ASSERT_EQ(names.size(), c.listed.size()) << c.what;
    for (size_t i = 0; i < names.size(); i++) {
      int row = 3 + static_cast<int>(i / 5), col = starts[i % 5];
      EXPECT_EQ(rowtext(row, col - 1, col + static_cast<int>(names[i].size()) - 1), " " + names[i]) << c.what << " " << i;
    }
    std::string rest = screen();
    for (auto &n : c.others) EXPECT_FALSE(contains(rest, n)) << c.what << " " << n;
    EXPECT_EQ(wherey(), c.lastrow) << c.what;
    EXPECT_EQ(wherex(), 1) << c.what;
  }
}

TEST(ListFiles, OrdinaryFilesOnly) {
  recs::scratchdir d;
  makefiles({"shown.85g", ".hidden.85g"});
  mkdir("dir.85g", 0777);
  mkfifo("fifo.85g", 0666);
  symlink("shown.85g", "link.85g");
  symlink("missing", "dead.85g");
  headless hd;
  listfiles("*.8??");
  std::string s = screen();
  EXPECT_TRUE(contains(s, " shown.85g"));
  EXPECT_TRUE(contains(s, " link.85g"));
  for (const char *n : {"hidden", "dir.85g", "fifo", "dead"}) EXPECT_FALSE(contains(s, n)) << n;
}

// Each long name is shown whole, at the start of a slot, in directory order, on one line
// when it fits one; nothing shown overwrites another name.
TEST(ListFiles, LongNamesTakeSeveralSlots) {
  const std::vector<std::vector<std::string>> sets = {
      {"a.85g", "thirteenchr.8", "b.85g", "c.85g", "d.85g", "e.85g"},
      {"a-rather-long-calculator-name.85g", "b.85g", "another-long-one-here.82p", "c.85g", "d.85g"},
      {"x.85g", std::string(60, 'w') + ".85g", "y.85g", "z.85g"},
      {"q.85g", std::string(100, 'v') + ".85g", "r.85g"},
  };
  for (auto &set : sets) {
    recs::scratchdir d;
    makefiles(set);
    headless hd;
    listfiles("*.8??");
    auto names = inorder({set.begin(), set.end()});
    std::string all;
    for (int y = 1; y <= SCRH; y++) all += rowtext(y);
    size_t from = 2 * SCRW;
    for (auto &n : names) {
      size_t p = all.find(" " + n, from);
      ASSERT_NE(p, std::string::npos) << n;
      int col = static_cast<int>(p % SCRW) + 1;
      EXPECT_TRUE(col == 1 || col == 14 || col == 28 || col == 42 || col == 56) << n << " at " << col;
      if (n.size() + 1 <= SCRW - 1) { // one that fits a line is on one line
        EXPECT_LE(col + static_cast<int>(n.size()), SCRW - 1) << n;
      }
      from = p + n.size() + 1;
    }
  }
}

TEST(ListFiles, RootDirectoryHeader) {
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir("/"), 0);
  headless hd;
  listfiles("*.no-such-ext");
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(rowtext(2).substr(0, 40), " Directory listing of *.no-such-ext in .");
  EXPECT_EQ(rowtext(2)[40], ' ');
}

TEST(ListFiles, HeaderWhenTheDirectoryIsGone) {
  recs::scratchdir d;
  mkdir("gone", 0777);
  ASSERT_EQ(chdir("gone"), 0);
  ASSERT_EQ(rmdir((d.path + "/gone").c_str()), 0);
  headless hd;
  listfiles("*.8??");
  EXPECT_TRUE(contains(screen(), " Directory listing of *.8?? in (the current directory cannot be determined)."))
      << screen();
}

// A name typed in a UTF-8 locale: the screen shows its code page 437 glyphs, the file system
// gets the same letters in UTF-8.
TEST_F(SaveFile, TypedLettersBecomeUtf8OnDisk) {
  std::string was = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  headless hd("caf\x82 \x9B.85g\r");
  std::unique_ptr<target> r = getfile();
  setlocale(LC_CTYPE, was.c_str());
  ASSERT_NE(r, nullptr);
  put(*r, "NEW");
  EXPECT_TRUE(r->close());
  EXPECT_EQ(names(), std::vector<std::string>{"caf\u00e9 \u00a2.85g"});
  EXPECT_TRUE(contains(screen(), "(empty quits): caf\x82 \x9B.85g")) << screen();
}


// ---- the targets of the script transfers --------------------------------------------------

// Everything a descriptor holds until its writers are gone (or it has nothing more, for one
// that does not block).
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) s.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return s;
}

int openw(const std::string &path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

struct ScriptTarget : ::testing::Test {
  recs::scratchdir dir;
  // Runs marqil ARGS with standard error into the file err, standard output on out.
  int run(const std::vector<std::string> &args, int out = -1) {
    int e = openw("err");
    marqilproc m(args, out, e);
    close(e);
    return m.wait();
  }
  std::string err() { return text("err"); }
  std::vector<std::string> names() {
    auto v = dir.names();
    std::sort(v.begin(), v.end());
    return v;
  }
};

// A target that cannot be written ends the command before anything moves on the link: the
// one line says why, and no variable is received.
TEST_F(ScriptTarget, UnwritableTargetFailsBeforeTheTransfer) {
  writetext("plain", "x"); // a file where a directory should be: nothing opens under it, root or not
  struct row {
    const char *arg, *said;
  };
  const row rows[] = {
      {"--recv=nodir/x.85g", "marqil: Can't write nodir/x.85g: No such file or directory.\n"},
      {"--recv=plain/x.85g", "marqil: Can't write plain/x.85g: Not a directory.\n"},
      {"--screen=plain/s.png", "marqil: Can't write plain/s.png: Not a directory.\n"},
      {"--screen=nodir/s.85i", "marqil: Can't write nodir/s.85i: No such file or directory.\n"},
      {"--batch=plain/sub", "marqil: Can't make the directory plain/sub: Not a directory.\n"},
  };
  for (const row &r : rows) {
    for (const char *sim : {"--sim", "--sim=82"}) {
      SCOPED_TRACE(std::string(sim) + " " + r.arg);
      EXPECT_EQ(run({sim, r.arg}), 1);
      EXPECT_EQ(err(), r.said); // nothing received, nothing waited for
      EXPECT_EQ(names(), (std::vector<std::string>{"err", "plain"}));
    }
  }
}

// A pipe with a reader and standard output get exactly the file a regular file gets: the
// whole file is built before its first byte goes out, as nothing is patched by a seek there.
TEST_F(ScriptTarget, PipesGetTheWholeFile) {
  struct row {
    const char *what, *op, *ext;
    std::vector<std::string> more; // options besides the transfer
  };
  const row rows[] = {
      {"a group", "--recv=", ".85g", {"--sim"}},
      {"a TI-82 group", "--recv=", ".82g", {"--sim=82"}},
      {"a backup", "--recv=", ".85b", {"--sim", "--sim-send=backup"}},
      {"a screen dump", "--screen=", ".85i", {"--sim"}},
      {"a picture", "--screen=", ".png", {"--sim", "--png-scale=2"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto args = [&](const std::string &target) {
      std::vector<std::string> a = r.more;
      a.push_back(r.op + target);
      return a;
    };
    std::string file = std::string("file") + r.ext, fifo = std::string("fifo") + r.ext;
    ASSERT_EQ(run(args(file)), 0) << err();
    std::string want = text(file);
    ASSERT_GT(want.size(), 57u);

    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a reader is there: the save may write
    ASSERT_GE(rd, 0);
    EXPECT_EQ(run(args(fifo)), 0) << err();
    EXPECT_EQ(drain(rd), want) << "into a named pipe";
    close(rd);

    // Standard output has no name that asks for a picture: it gets a screen dump.
    if (!pngname(file.c_str())) {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      EXPECT_EQ(run(args("-"), p[1]), 0) << err();
      close(p[1]);
      EXPECT_EQ(drain(p[0]), want) << "onto standard output";
      close(p[0]);
      EXPECT_NE(err().find(" standard output"), std::string::npos) << err();
    }
    unlink(file.c_str());
    unlink(fifo.c_str());
  }
}

TEST_F(ScriptTarget, TerminalOnStandardOutputIsRefused) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  for (const char *arg : {"--recv=-", "--screen=-"}) {
    EXPECT_EQ(run({"--sim", arg}, slave), 1) << arg;
    EXPECT_EQ(err(), "marqil: Can't write standard output: it is a terminal, which the calculator's bytes would drive.\n")
        << arg;
  }
  close(slave);
  close(master);
}

// A pipe that takes no more: the write waits for room, and a signal ends it with its status,
// saying that what the pipe took is cut short.
TEST_F(ScriptTarget, ASignalEndsAWriteThatWaitsOnAFullPipe) {
  tilink L;
  recs::variable(L, 0x05, 0x12, "BIG", recs::pattern(20000));
  recs::eot(L, 0x05);
  std::unique_ptr<target> t = openfile("big.85g");
  ASSERT_NE(t, nullptr);
  save(*t, L);
  ASSERT_TRUE(t->close());
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  int room = fcntl(p[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  int e = openw("err");
  marqilproc m({"--sim", "--sim-load=big.85g", "--recv=-"}, p[1], e);
  close(e);
  close(p[1]);
  // The pipe is full and its reader reads nothing.
  ASSERT_TRUE(waitfor([&] {
    int n = 0;
    return ioctl(p[0], FIONREAD, &n) == 0 && n >= room;
  }));
  m.signal(SIGTERM);
  EXPECT_EQ(m.wait(), 128 + SIGTERM);
  EXPECT_TRUE(contains(err(), "Interrupted by SIGTERM; what it took is cut short.\n")) << err();
  EXPECT_FALSE(contains(err(), "into standard output")) << err();
  close(p[0]);
}

// ---- temporary files ------------------------------------------------------------------------

// The temporary files in the current directory.
// Whether the process holds a file with no name open in the current directory: the new file
// of a save under way.
bool unnamedopen(pid_t pid) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd", here = std::filesystem::current_path().string() + "/";
  std::error_code ec;
  for (auto &e : std::filesystem::directory_iterator(fds, ec)) {
    std::string to = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && to.rfind(here, 0) == 0 && to.size() > 10 && to.compare(to.size() - 10, 10, " (deleted)") == 0) return true;
  }
  return false;
}

std::vector<std::string> temps() {
  std::vector<std::string> v;
  for (auto &e : std::filesystem::directory_iterator(".")) {
    std::string n = e.path().filename().string();
    if (n[0] == '.') v.push_back(n);
  }
  return v;
}

// No core file from a signal a test sends to dump core.
void nocores() {
  struct rlimit none {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// A receive into x.85g with nobody at the far end of its cable waits with its temporary file
// open. Every signal ends it without leaving that file: those that stop the transfers with
// their message and status 128 + the signal, the others by the signal itself.
TEST_F(ScriptTarget, NoTemporaryFileOutlivesASignal) {
  struct row {
    int sig;
    const char *said; // nullptr: ended by the signal, with no word
  };
  const row rows[] = {
      {SIGINT, "Interrupted by SIGINT.\n"},   {SIGTERM, "Interrupted by SIGTERM.\n"}, {SIGHUP, "Interrupted by SIGHUP.\n"},
      {SIGQUIT, "Interrupted by SIGQUIT.\n"}, {SIGUSR1, "Interrupted by SIGUSR1.\n"}, {SIGUSR2, "Interrupted by SIGUSR2.\n"},
      {SIGALRM, nullptr},                     {SIGXCPU, nullptr},                     {SIGSEGV, nullptr},
  };
  nocores();
  for (const row &r : rows) {
    SCOPED_TRACE(strsignal(r.sig));
    int e = openw("err");
    marqilproc m({"--cable=c", "--recv=x.85g"}, -1, e);
    close(e);
    ASSERT_TRUE(waitfor([&] { return unnamedopen(m.pid) && contains(text("err"), "Waiting for the calculator"); }))
        << err();
    EXPECT_EQ(temps(), std::vector<std::string>{});
    m.signal(r.sig);
    int st = m.wait();
    if (r.said) {
      EXPECT_EQ(st, 128 + r.sig);
      EXPECT_TRUE(contains(err(), r.said)) << err();
    } else if (r.sig == SIGSEGV) {
      EXPECT_NE(st, 0); // by the signal, or by the sanitizer's report of it
    } else {
      EXPECT_EQ(st, 128 + r.sig);
    }
    EXPECT_EQ(temps(), std::vector<std::string>{});
    EXPECT_NE(access("x.85g", F_OK), 0);
    unlink("c");
  }
}

// The full-screen program on a real terminal (a pseudo-terminal), with a save under way in
// its command, on a file system without files that have no name: a signal that stops it, or
// one that crashes it, leaves no temporary file.
// A command busy outside the console calls is ended by the terminal's own watch, after its
// grace, just as clean.
TEST_F(SaveFile, FullScreenSignalsLeaveNoTemporaryFile) {
  struct row {
    int sig;
    bool busy; // the command makes no console call while the signal comes
  };
  const row rows[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGQUIT, false},
                      {SIGUSR1, false}, {SIGSEGV, false}, {SIGTERM, true}};
  nocores();
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(strsignal(r.sig)) + (r.busy ? ", busy" : ""));
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string pts = ptsname(master);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setsid();
      int t = open(pts.c_str(), O_RDWR), nul = open("/dev/null", O_WRONLY);
      dup2(t, 0), dup2(t, 1), dup2(nul, 2); // (a sanitizer's report of the SIGSEGV goes nowhere)
      setenv("TERM", "xterm", 1);
      close(ready[0]);
      fakefiles named; // a temporary file with a name: one to remove
      named.unnamed = false;
      terminalmain([&] {
        std::unique_ptr<target> t = openfile("x.85g");
        if (!t) _exit(3);
        put(*t, "PART");
        (void)!write(ready[1], "r", 1);
        if (r.busy)
          for (;;) pause();
        for (;;) getch();
        return 0;
      }, removetemp);
      _exit(4);
    }
    close(ready[1]);
    char b;
    bool began = read(ready[0], &b, 1) == 1; // the save is under way
    close(ready[0]);
    std::thread reader([master] { drain(master); }); // the terminal's output goes somewhere
    EXPECT_TRUE(began);
    EXPECT_EQ(temps().size(), 1u);
    kill(pid, r.sig);
    int st = 0;
    waitpid(pid, &st, 0);
    reader.join(); // the terminal's output ends with the program: then its descriptor goes
    close(master);
    if (r.sig == SIGSEGV) EXPECT_TRUE(WIFSIGNALED(st) || WEXITSTATUS(st) != 0);
    else EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == r.sig) << st;
    EXPECT_EQ(temps(), std::vector<std::string>{});
    EXPECT_NE(access("x.85g", F_OK), 0);
  }
}

// Where the file system has no files without a name, a save sweeps the folder it saves into
// of the named temporary files a killed run left: only names with the program's mark whose
// process no longer runs, regular files of this user, held by no running save. Every other
// file stays, byte for byte, whatever its name looks like.
TEST_F(SaveFile, OnlyTheTemporaryFilesOfEndedRunsAreSwept) {
  pid_t dead = fork(); // a process id that no process has once it is reaped
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  auto mark = [](long pid, const char *r) { return markedname(pid, r); };
  struct row {
    const char *what;
    std::string name;
    bool swept;
  };
  const std::vector<row> rows = {
      {"left by a killed run", mark(dead, "x7Qk2Z"), true},
      {"of a run that still runs", mark(1, "Alive1"), false},
      {"of this run", mark(getpid(), "Mine01"), false},
      {"a user's backup", ".profile.backup", false},
      {"a user's original", ".bashrc.orig01", false},
      {"a user's other backup", ".vimrc.backup", false},
      {"a user's save", ".notes.v2save", false},
      {"the shape of an older temporary file", ".A.85g.x7Qk2Z", false},
      {"five letters at the end", ".marqil-" + std::to_string(dead) + "-abcde.part", false},
      {"no number", ".marqil--abcdef.part", false},
      {"a number that is no process id", ".marqil-0-abcdef.part", false},
      {"another end", ".marqil-" + std::to_string(dead) + "-abcdef.tmp", false},
  };
  for (auto &r : rows) writetext(r.name, r.what);
  std::string dir = mark(dead, "Dddddd"), ln = mark(dead, "Llllll"), held = mark(dead, "Hhhhhh");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink("A.85g", ln.c_str()), 0);
  writetext(held, "HELD"); // a save still running holds it (its process id as good as dead)
  int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::string other = mark(dead, "Oooooo");
  bool root = geteuid() == 0;
  if (root) { // a file of another user, which only root can make here
    writetext(other, "OTHER");
    ASSERT_EQ(chown(other.c_str(), 4321, 4321), 0);
  }

  {
    fakefiles files;
    files.unnamed = false;
    std::unique_ptr<target> t = openfile("new.85g");
    ASSERT_NE(t, nullptr);
    put(*t, "NEW");
    EXPECT_TRUE(t->close());
  }
  close(holder);

  for (auto &r : rows) {
    EXPECT_EQ(access(r.name.c_str(), F_OK) != 0, r.swept) << r.what;
    if (!r.swept) {
      EXPECT_EQ(text(r.name), r.what);
    }
  }
  for (const std::string &kept : {dir, held}) EXPECT_EQ(access(kept.c_str(), F_OK), 0) << kept;
  struct stat st;
  EXPECT_EQ(lstat(ln.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(text(other), "OTHER");
  }
  EXPECT_EQ(text("new.85g"), "NEW");
}

// Every writer leaves the files of the folders it saves into as they were: names of the
// shapes that users give their own backups, and a temporary file of another run that still
// runs. So it is with files that have no name and, on a file system without them, with
// named temporary files.
TEST(SavesKeep, EveryWriterLeavesTheFilesItDidNotMake) {
  const std::vector<std::string> theirs = {".profile.backup", ".bashrc.orig01", ".vimrc.backup", ".notes.v2save",
                                           markedname(1, "Alive1")};
  auto runargs = [](int (*run)(int, char **), std::vector<std::string> args) {
    args.insert(args.begin(), "marqil");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    int saved = dup(2), err = open("../err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(err, 2);
    close(err);
    int st = run(static_cast<int>(argv.size()), argv.data());
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return st;
  };
  struct writer {
    const char *what;
    std::function<void(fakefiles &)> run;
    std::vector<std::string> made; // in the folder "here" ("sub/...": in sub)
  };
  const std::vector<writer> writers = {
      {"--recv", [&](fakefiles &) { EXPECT_EQ(runargs(runscript, {"--sim", "--recv=got.85g"}), 0); }, {"got.85g"}},
      {"--screen", [&](fakefiles &) { EXPECT_EQ(runargs(runscript, {"--sim", "--screen=s.png"}), 0); }, {"s.png"}},
      {"--batch",
       [&](fakefiles &f) {
         static int closes;
         closes = 0;
         f.onclose = [&f](FILE *fp) { // two files, then a stop
           int r = f.real.close(fp);
           if (++closes == 2) raise(SIGTERM);
           return r;
         };
         EXPECT_EQ(runargs(runscript, {"--sim", "--batch=."}), 128 + SIGTERM);
       },
       {"A.85g", "A-2.85g"}},
      {"--export", [&](fakefiles &) { EXPECT_EQ(runargs(runcontent, {"--export=.", "../in/in.85g"}), 0); },
       {"A.txt", "LIST1.txt", "STR1.txt", "DEMO.txt", "PIC1.png"}},
      {"--build through a link", [&](fakefiles &) { EXPECT_EQ(runargs(runcontent, {"--build=out.85g", "../in/P.txt"}), 0); },
       {"out.85g", "sub/real.85g"}},
      {"R", [](fakefiles &) { session s("rgot.85g\r"); }, {"got.85g"}},
      {"S", [](fakefiles &) { session s("s  s.dmp\r"); }, {"s.dmp"}},
      {"V", [](fakefiles &) { session s("rgot.85g\rvone.85g\r\x03"); }, {"got.85g", "one.85g"}},
      {"B",
       [](fakefiles &) {
         struct typeb : keysource { // B, then the break once a transfer is saved
           bool typed = false;
           void pump(bool wait) override {
             if (keywaiting()) return;
             if (!typed) return typed = true, keypush('b');
             if (wait) throw scriptend{};
             if (lastrowof("Received")) breakpush();
           }
           bool polls() const override { return true; }
         } keys;
         headless hd;
         runprogram(keys, {"--sim"});
         setkeys(&hd.keys);
       },
       {"A.85g"}},
  };
  recs::scratchdir top;
  ASSERT_EQ(mkdir("in", 0777), 0);
  writetext("in/P.txt", "Disp 1\n");
  ASSERT_EQ(chdir("in"), 0);
  ASSERT_EQ(runargs(runscript, {"--sim", "--recv=in.85g"}), 0);
  ASSERT_EQ(chdir(".."), 0);
  for (bool unnamed : {true, false}) {
    for (const writer &w : writers) {
      SCOPED_TRACE(std::string(w.what) + (unnamed ? "" : ", with named temporary files"));
      std::filesystem::remove_all("here");
      ASSERT_EQ(mkdir("here", 0777), 0);
      ASSERT_EQ(mkdir("here/sub", 0777), 0);
      for (const char *in : {"here/", "here/sub/"})
        for (const std::string &n : theirs) {
          writetext(in + n, "KEEP " + n);
          struct timespec t[2];
          clock_gettime(CLOCK_REALTIME, &t[0]);
          t[0].tv_sec -= 120; // unwritten for two minutes
          t[1] = t[0];
          ASSERT_EQ(utimensat(AT_FDCWD, (in + n).c_str(), t, 0), 0);
        }
      ASSERT_EQ(symlink("sub/real.85g", "here/out.85g"), 0);
      writetext("here/sub/real.85g", "OLD");
      ASSERT_EQ(chdir("here"), 0);
      {
        fakefiles files;
        files.unnamed = unnamed;
        conreset();
        w.run(files);
      }
      std::set<std::string> want(w.made.begin(), w.made.end()), got;
      want.insert("out.85g"), want.insert("sub/real.85g"), want.insert("sub");
      for (const std::string &n : theirs) {
        want.insert(n), want.insert("sub/" + n);
        EXPECT_EQ(text(n), "KEEP " + n);
        EXPECT_EQ(text("sub/" + n), "KEEP " + n);
      }
      for (auto &e : std::filesystem::recursive_directory_iterator(".")) got.insert(e.path().string().substr(2));
      EXPECT_EQ(got, want) << text("../err");
      for (const std::string &m : w.made) EXPECT_GT(recs::readall(m).size(), 0u) << m;
      ASSERT_EQ(chdir(".."), 0);
    }
  }
}

// A variable that cannot be written is named with the reason, and the export goes on with
// the next: every other variable is there, and the status is 1.
TEST(ExportFiles, AVariableThatCannotBeWrittenIsNamedAndTheExportGoesOn) {
  recs::scratchdir dir;
  const char *recv[] = {"marqil", "--sim", "--recv=in.85g"}, *exp[] = {"marqil", "--export=x", "in.85g"};
  ASSERT_EQ(runscript(3, const_cast<char **>(recv)), 0);
  int st;
  {
    fakefiles files;
    files.onplace = [&files](int dirfd, int fd, const char *from, const char *to) {
      if (!strcmp(to, "STR1.txt")) return errno = EIO, -1;
      return files.real.place(dirfd, fd, from, to);
    };
    int saved = dup(2), err = open("err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(err, 2);
    close(err);
    st = runcontent(3, const_cast<char **>(exp));
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
  EXPECT_EQ(st, 1);
  std::string said = text("err");
  EXPECT_TRUE(contains(said, "marqil: Can't write x/STR1.txt (STR1 of in.85g): Input/output error.\n")) << said;
  std::set<std::string> got;
  for (auto &e : std::filesystem::directory_iterator("x")) got.insert(e.path().filename().string());
  EXPECT_EQ(got, (std::set<std::string>{"A.txt", "LIST1.txt", "DEMO.txt", "PIC1.png"}));
  EXPECT_TRUE(contains(said, "marqil: Wrote x/PIC1.png (PIC1, picture).\n")) << said; // after STR1
}

// ---- the file X sends -------------------------------------------------------------------------

// A named pipe that no program writes: X waits for its data without blocking the program,
// and Ctrl-C ends the wait. (Should the wait not see the break, a writer comes after a while
// and the test fails instead of hanging.)
TEST_F(SaveFile, SendFromAPipeWithoutAWriterEndsAtTheBreak) {
  ASSERT_EQ(mkfifo("p.85g", 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) close(open("p.85g", O_WRONLY | O_NONBLOCK));
  });
  session s("xp.85g\r\x03");
  done = true;
  writer.join();
  EXPECT_NE(rowof(" User break."), 0) << screen();
  EXPECT_FALSE(shows("Data transfered successfully.")) << screen();
  EXPECT_EQ(lastrowof(" Ready."), lastrowof(" User break.") + 2) << screen();
}

// The wait of openread for a named pipe's writer ends at its stop, as a break of the stop's
// kind: the user's break with " User break.", a signal without a word. (Should the wait not
// see the stop, a writer comes after a while and the test fails instead of hanging.)
TEST_F(SaveFile, OpenReadEndsAtItsStop) {
  struct row {
    const char *what;
    std::string keys;
    int sig;  // the signal flag of the stop
    int kind; // the break that ends the wait
    bool said; // " User break." is shown
  };
  const row rows[] = {
      {"Ctrl-C", "\x03", 0, BREAK_USER, true},
      {"a signal", "", SIGUSR1, BREAK_SIGNAL, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    unlink("p.85g");
    ASSERT_EQ(mkfifo("p.85g", 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < 1000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) close(open("p.85g", O_WRONLY | O_NONBLOCK));
    });
    headless hd(r.keys);
    volatile sig_atomic_t flag = r.sig;
    stoptoken stop;
    stop.keys = keybreak;
    stop.signal = &flag;
    int kind = 0;
    FILE *f = nullptr;
    try {
      f = openread("p.85g", &stop);
    } catch (linebreak &b) {
      kind = b.kind;
    }
    done = true;
    writer.join();
    if (f) fclose(f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(kind, r.kind);
    EXPECT_EQ(contains(screen(), "User break."), r.said) << screen();
  }
}

// What a named pipe's writer wrote is read whole, and read back from the stream openread
// returns as a file is: to its end, and again from the start after a seek.
TEST_F(SaveFile, OpenReadOfAPipeReadsWhatItsWriterWrote) {
  ASSERT_EQ(mkfifo("p.85g", 0600), 0);
  const std::string sent = "**TI85**" + std::string(5000, 'z');
  std::thread writer([&] {
    int fd = -1;
    waitfor([&] { return (fd = open("p.85g", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }); // openread has opened it
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    (void)!write(fd, sent.data(), sent.size());
    close(fd);
  });
  FILE *f = openread("p.85g", nullptr);
  writer.join();
  ASSERT_NE(f, nullptr);
  auto whole = [f] {
    std::string got;
    char buf[1000];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
    return got;
  };
  EXPECT_EQ(whole(), sent);
  ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(whole(), sent);
  EXPECT_EQ(fclose(f), 0);
}

// A group file of one program, PIPED, as the save writes it; and the named pipe p.85g that X
// is to read it from.
std::string pipedgroup() {
  tilink L;
  recs::variable(L, 0x05, 0x12, "PIPED", recs::pattern(300));
  recs::eot(L, 0x05);
  std::unique_ptr<target> t = openfile("g.85g");
  if (!t) return "";
  save(*t, L);
  if (!t->close() || mkfifo("p.85g", 0600) != 0) return "";
  return text("g.85g");
}

// A group file written into a named pipe while X waits for it is sent whole.
TEST_F(SaveFile, SendFromAPipeSendsWhatItsWriterWrites) {
  std::string group = pipedgroup();
  ASSERT_FALSE(group.empty());
  std::thread writer([&] {
    int fd = -1;
    waitfor([&] { return (fd = open("p.85g", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }); // X has opened it
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    (void)!write(fd, group.data(), group.size());
    close(fd);
  });
  session s("xp.85g\r");
  writer.join();
  EXPECT_TRUE(shows("Data transfered successfully.")) << screen();
  ASSERT_NE(s.calc(), nullptr);
  bool got = false;
  for (auto &v : s.calc()->vars) got = got || s.calc()->name(v) == recs::bytes{'P', 'I', 'P', 'E', 'D'};
  EXPECT_TRUE(got);
}

// A writer that never stops: X reads no more than the largest group file, sends the group
// that begins the stream, and leaves the rest unread (the writer then gets EPIPE); its memory
// stays bounded however much the writer has to give.
TEST_F(SaveFile, SendFromAPipeThatNeverEndsReadsAtMostOneGroupFile) {
  std::string group = pipedgroup();
  ASSERT_FALSE(group.empty());
  auto oldpipe = signal(SIGPIPE, SIG_IGN);
  size_t wrote = 0;
  int err = 0;
  std::thread writer([&] {
    int fd = -1;
    waitfor([&] { return (fd = open("p.85g", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    std::string more(4096, '\x5A');
    for (std::string chunk = group; err == 0 && wrote < (64u << 20); chunk = more) {
      ssize_t k = write(fd, chunk.data(), chunk.size());
      if (k < 0) err = errno;
      else wrote += static_cast<size_t>(k);
    }
    close(fd);
  });
  session s("xp.85g\r");
  writer.join();
  signal(SIGPIPE, oldpipe);
  EXPECT_TRUE(shows("Data transfered successfully.")) << screen();
  EXPECT_EQ(err, EPIPE) << "X read on after the largest group file (" << wrote << " bytes)";
  EXPECT_LT(wrote, size_t{53 + 2 + 0xFFFF + 2} + (2u << 20)); // what X read, and a pipe's buffer
}

} // namespace
