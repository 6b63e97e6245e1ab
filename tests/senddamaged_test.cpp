// A group file whose checksum does not match its data is not sent in silence: the reader
// tells X and --send so, --send refuses the file before a byte moves (unless
// --send-damaged), and X asks first, taking only a key typed after its question.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cable/simcable.h"
#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "data/groupfile.h"
#include "records.h"
#include "options.h"
#include "testutil.h"
#include "vcalc/vcalc.h"

namespace {

using recs::bytes;

const bytes hello = {5, 0, 'H', 'E', 'L', 'L', 'O'};                        // a TI-85 string
const bytes ielo = {5, 0, 'I', 'E', 'L', 'L', 'O'};                         // the same, one byte changed
const bytes pi85 = {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}; // a real

bytes hdr85(unsigned size, uint8_t type, const std::string &name) {
  return recs::varpayload(0x85, static_cast<uint16_t>(size), type, name);
}

// A TI-85 group of the string S and the real R.
bytes intact() { return recs::groupfile(0x0C, recs::section({hdr85(7, 0x0C, "S"), hello, hdr85(10, 0, "R"), pi85})); }

// The file with S's first letter changed: its checksum no longer matches.
bytes flipped() {
  bytes f = intact();
  auto at = std::search(f.begin(), f.end(), hello.begin() + 2, hello.end());
  *at = 'I';
  return f;
}
bytes flippedsum() {
  bytes f = intact();
  f.back() ^= 0x40;
  return f;
}
bytes cut(bytes f, size_t n) { return bytes(f.begin(), f.end() - static_cast<long>(n)); }

// A screen dump as S saves it: the screen's one chunk, and no checksum.
bytes screendump(const calcmodel &m) {
  bytes f(GROUPHEAD);
  grouphead(f.data(), m, COMMENT_SCREEN);
  bytes bits(m.screenbytes(), 0x5A);
  bytes chunk = recs::section({bits});
  f.push_back(static_cast<uint8_t>(chunk.size())), f.push_back(static_cast<uint8_t>(chunk.size() >> 8));
  f.insert(f.end(), chunk.begin(), chunk.end());
  return f;
}

// A file of a variable and its data that takes exactly a screen dump's data length, under
// the given comment, ending with its data (no checksum) unless sum.
bytes screenshaped(const calcmodel &m, groupcomment c, bool sum) {
  bytes hd = hdr85(0, 0x0C, "S");
  size_t datalen = m.screenbytes() + 2 - (2 + hd.size()) - 2;
  bytes d(datalen, 0x20);
  d[0] = static_cast<uint8_t>(datalen - 2), d[1] = static_cast<uint8_t>((datalen - 2) >> 8);
  hd = hdr85(static_cast<unsigned>(datalen), 0x0C, "S");
  bytes f = groupbytes(m, recs::section({hd, d}), c);
  return sum ? f : cut(f, 2);
}

// ---- the reader --------------------------------------------------------------------------

TEST(DamagedReader, TheChecksumAfterTheDataIsChecked) {
  bytes tail = recs::groupfile(0x0C, recs::section({hdr85(7, 0x0C, "S"), hello, bytes(10, 1)}));
  bytes tailflipped = tail;
  tailflipped[tailflipped.size() - 4] ^= 1; // in the tail that is left unread
  bytes trailing = intact();
  trailing.push_back(0);
  struct sumcase {
    const char *what;
    bytes file;
    groupread::sumcheck sum;
  };
  const sumcase cases[] = {
      {"intact", intact(), groupread::SUMOK},
      {"a byte of data changed", flipped(), groupread::SUMBAD},
      {"a byte of the checksum changed", flippedsum(), groupread::SUMBAD},
      {"a byte changed where no variable is read", tailflipped, groupread::SUMBAD},
      {"the unread tail intact", tail, groupread::SUMOK},
      {"a byte after the checksum", trailing, groupread::SUMOK},
      {"cut inside the checksum", cut(intact(), 1), groupread::SUMMISSING},
      {"cut before the checksum", cut(intact(), 2), groupread::SUMMISSING},
      // A variable under a screen dump's comment and data length is no screen: its checksum
      // is missing.
      {"a screen dump's length and comment, no checksum", screenshaped(TI85, COMMENT_SCREEN, false),
       groupread::SUMMISSING},
      {"a screen dump's length and comment, a checksum", screenshaped(TI85, COMMENT_SCREEN, true), groupread::SUMOK},
      {"a screen dump's length, a group's comment", screenshaped(TI85, COMMENT_GROUP, false), groupread::SUMMISSING},
      {"a TI-82 screen dump's length and comment, no checksum", screenshaped(TI82, COMMENT_SCREEN, false),
       groupread::SUMMISSING},
  };
  for (const sumcase &c : cases) {
    SCOPED_TRACE(c.what);
    groupread g = readgroup(c.file.data(), c.file.size(), "f", HSIZE);
    ASSERT_EQ(g.how, groupread::READ) << g.message;
    EXPECT_EQ(g.sum, c.sum);
  }
  // The TI-82's screen is another size: a file of the TI-85's screen's shape is no TI-82 dump.
  bytes other = screenshaped(TI85, COMMENT_SCREEN, false);
  other[9] = TI82.filecode;
  groupread g = readgroup(other.data(), other.size(), "f", HSIZE);
  EXPECT_EQ(g.sum, groupread::SUMMISSING);
  // A refusal for the file's shape stands as it was: the checksum is not what it tells of.
  for (const calcmodel *m : calcmodels) {
    bytes d = screendump(*m);
    groupread s = readgroup(d.data(), d.size(), "s", HSIZE);
    EXPECT_EQ(s.how, groupread::BADFILE) << m->title;
    EXPECT_EQ(s.sum, groupread::SUMOK) << m->title;
  }
}

// ---- --send ------------------------------------------------------------------------------

// The transfers for scripts in this process on the simulated cable, standard error (and, for
// "-", standard input) on files; the virtual calculator is looked at afterwards, on the link
// the transfers ran on.
struct DamagedScript : ::testing::Test {
  recs::scratchdir dir;
  int status = -1;
  std::string err;
  long heard = -1;   // bytes the calculator received
  bytes s;           // S's data on the calculator ({} for none)
  void run(std::vector<std::string> args, const bytes *in = nullptr) {
    args.insert(args.begin(), {"marqil", "--sim"});
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stderr);
    int saved = dup(2), savedin = dup(0);
    int e = open("err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(e, 2);
    close(e);
    if (in) {
      recs::writeall("in", *in);
      int i = open("in", O_RDONLY | O_CLOEXEC);
      dup2(i, 0);
      close(i);
    }
    tilink L;
    status = runscript(static_cast<int>(argv.size()) - 1, argv.data(), L);
    fflush(stderr);
    dup2(saved, 2), dup2(savedin, 0);
    close(saved), close(savedin);
    bytes said = recs::readall("err");
    err.assign(said.begin(), said.end());
    simcable *line = simline(L);
    ASSERT_NE(line, nullptr);
    auto &calc = dynamic_cast<vcalc &>(line->peer());
    heard = calc.link.bytesin;
    const vvar *v = calc.find({'S'});
    s = v ? v->data : bytes{};
  }
};

TEST_F(DamagedScript, ADamagedFileIsRefusedUnlessSendDamaged) {
  const std::string refusal = "marqil: f.85g: its checksum does not match its data: not sent (--send-damaged sends it anyway).\n";
  const std::string notfile = "marqil: f.85g is not a group file, or is cut short: nothing sent.\n";
  struct sendcase {
    const char *what;
    bytes file;                    // f.85g (g.85g is always intact)
    std::vector<std::string> args; // after --sim
    int status;
    std::string said;              // the whole of standard error, or (sent) its last line
    bytes s;                       // S on the calculator afterwards; {} when nothing reached it
  };
  const sendcase cases[] = {
      {"intact", intact(), {"--send=f.85g"}, 0, "marqil: Sent 2 variables from f.85g.\n", hello},
      {"a byte of data changed", flipped(), {"--send=f.85g"}, 1, refusal, {}},
      {"a byte of the checksum changed", flippedsum(), {"--send=f.85g"}, 1, refusal, {}},
      {"cut before its checksum", cut(intact(), 2), {"--send=f.85g"}, 1,
       "marqil: f.85g: it ends before its checksum: not sent (--send-damaged sends it anyway).\n", {}},
      {"a byte changed, --send-damaged", flipped(), {"--send-damaged", "--send=f.85g"}, 0,
       "marqil: Sent 2 variables from f.85g.\n", ielo},
      {"--send-damaged after --send", flipped(), {"--send=f.85g", "--send-damaged"}, 0,
       "marqil: Sent 2 variables from f.85g.\n", ielo},
      {"intact, --send-damaged", intact(), {"--send-damaged", "--send=f.85g"}, 0,
       "marqil: Sent 2 variables from f.85g.\n", hello},
      // A refusal ends the transfers as any failing one does: those after it are not run.
      {"a damaged file, then an intact one", flipped(), {"--send=f.85g", "--send=g.85g"}, 1, refusal, {}},
      {"a TI-85 screen dump", screendump(TI85), {"--send=f.85g"}, 1, notfile, {}},
      {"a TI-82 screen dump", screendump(TI82), {"--send=f.85g"}, 1, notfile, {}},
      {"a screen dump, --send-damaged", screendump(TI85), {"--send-damaged", "--send=f.85g"}, 1, notfile, {}},
  };
  for (const sendcase &c : cases) {
    SCOPED_TRACE(c.what);
    recs::writeall("f.85g", c.file);
    recs::writeall("g.85g", intact());
    run(c.args);
    EXPECT_EQ(status, c.status) << err;
    if (c.s.empty()) {
      EXPECT_EQ(err, c.said);
      EXPECT_EQ(heard, 0) << "nothing reached the calculator";
    } else {
      EXPECT_TRUE(err.ends_with(c.said)) << err;
    }
    EXPECT_EQ(s, c.s);
    bool damaged = c.file != intact() && c.s == ielo;
    const std::string anyway = "marqil: f.85g: its checksum does not match its data: sending it all the same "
                               "(--send-damaged).\n";
    EXPECT_EQ(err.find(anyway) != std::string::npos, damaged) << err;
  }
  // An intact file, then a damaged one: the first goes, the second is refused.
  recs::writeall("f.85g", flipped());
  recs::writeall("g.85g", intact());
  run({"--send=g.85g", "--send=f.85g"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.substr(err.find("marqil: Sent 2 variables from g.85g.\n")), "marqil: Sent 2 variables from g.85g.\n" + refusal);
  EXPECT_EQ(s, hello) << "the intact file went";
}

TEST_F(DamagedScript, ADamagedFileOnStandardInputIsRefused) {
  bytes f = flipped();
  run({"--send=-"}, &f);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "marqil: standard input: its checksum does not match its data: not sent (--send-damaged sends it "
                 "anyway).\n");
  EXPECT_EQ(heard, 0);
  run({"--send-damaged", "--send", "-"}, &f);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(s, ielo);
}

// ---- X -------------------------------------------------------------------------------------

struct DamagedX : ::testing::Test {
  recs::scratchdir dir;
  options o;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> L; // on line
  vcalc *calc = nullptr;
  void plug() {
    L.reset();
    auto c = std::make_unique<vcalc>(85);
    calc = c.get();
    line = std::make_unique<guardedline>(std::move(c));
    L = std::make_unique<screenlink>(*line);
    L->release();
  }
};

// The descriptors open in this process.
int openfds() {
  namespace fs = std::filesystem;
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The keys of a headless console, which also count the descriptors open when the program
// first looks for a key after X's question.
struct askkeys : scriptkeys {
  int whileasked = -1;
  explicit askkeys(const scriptkeys &k) : scriptkeys(k) {}
  void pump(bool wait) override {
    if (whileasked < 0 && shows("Send it anyway")) whileasked = openfds();
    scriptkeys::pump(wait);
  }
};

// The cell where text first shows on the screen, as (column, row); (0, 0) for none.
std::pair<int, int> cellof(const std::string &text) {
  int y = lastrowof(text);
  if (!y) return {0, 0};
  return {static_cast<int>(rowtext(y).rfind(text)) + 1, y};
}

TEST_F(DamagedX, XAsksBeforeItSendsADamagedFile) {
  const std::string bad = " The checksum of f.85g does not match its data. Send it anyway (Y/N)? ";
  const std::string nosum = " f.85g ends before its checksum. Send it anyway (Y/N)? ";
  struct askcase {
    const char *what;
    bytes file;
    std::string ahead; // typed before X reads any key
    std::string later; // typed as X reads them, one by one
    std::string shows; // the question and its answer; empty: no question
    bytes s;           // S on the calculator afterwards; {} when nothing reached it
    bool keyleft;      // a key is still unread
  };
  const askcase cases[] = {
      {"intact: no question", intact(), "f.85g\ry", "", "", hello, true},
      {"Y after the question", flipped(), "f.85g\r", "Y", bad + "Yes.", ielo, false},
      {"y after the question", flipped(), "f.85g\r", "y", bad + "Yes.", ielo, false},
      {"n after the question", flipped(), "f.85g\r", "n", bad + "No.", {}, false},
      {"any other key is a No", flipped(), "f.85g\r", "x", bad + "No.", {}, false},
      {"Ctrl-C is a No", flipped(), "f.85g\r", "\x03", bad + "No.", {}, false},
      {"y typed ahead is dropped: the question waits", flipped(), "f.85g\ry", "", bad, {}, false},
      {"y typed ahead is dropped, n answers", flipped(), "f.85g\ry", "n", bad + "No.", {}, false},
      {"n typed ahead is dropped, y answers", flipped(), "f.85g\rnnY", "y", bad + "Yes.", ielo, false},
      {"cut before its checksum", cut(intact(), 2), "f.85g\r", "y", nosum + "Yes.", hello, false},
  };
  for (const askcase &c : cases) {
    SCOPED_TRACE(c.what);
    headless hd(aheadkeys{c.ahead}, c.later);
    askkeys keys(hd.keys);
    setkeys(&keys);
    plug();
    recs::writeall("f.85g", c.file);
    int before = openfds();
    bool waiting = false;
    try {
      cmdenv e{*L, o};
      cmd_xmit(e);
    } catch (scriptend &) {
      waiting = true; // still asking when the keys ran out
    }
    setkeys(&hd.keys);
    std::string s = screentext();
    EXPECT_EQ(waiting, c.later.empty() && !c.shows.empty()) << s;
    if (c.shows.empty()) {
      EXPECT_FALSE(shows("Send it anyway")) << s;
    } else {
      EXPECT_TRUE(shows(c.shows)) << s;
      EXPECT_EQ(count(s, "Send it anyway"), 1u) << s;
    }
    // The answer in the save prompt's colour, light cyan, after the question's white.
    for (const char *answer : {"Yes.", "No."}) {
      if (!c.shows.ends_with(answer)) continue;
      auto [x, y] = cellof(std::string("(Y/N)? ") + answer);
      ASSERT_NE(y, 0) << s;
      EXPECT_EQ(at(x + 4, y).attr & 0x0F, 15);
      EXPECT_EQ(at(x + 7, y).attr & 0x0F, 11);
    }
    EXPECT_EQ(shows("Data transfered successfully."), !c.s.empty()) << s;
    if (c.s.empty()) {
      EXPECT_EQ(calc->link.bytesin, 0) << "nothing reached the calculator";
      EXPECT_EQ(calc->find({'S'}), nullptr);
    } else {
      ASSERT_NE(calc->find({'S'}), nullptr) << s;
      EXPECT_EQ(calc->find({'S'})->data, c.s);
    }
    EXPECT_EQ(keywaiting() || !keys.done(), c.keyleft);
    // The file stays open while X asks, as it does while X sends; it is closed when X ends,
    // the way out of keys that ran out included.
    if (!c.shows.empty()) {
      EXPECT_EQ(keys.whileasked, before + 1);
    }
    EXPECT_EQ(openfds(), before);
  }
}

} // namespace
