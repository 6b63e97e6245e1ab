// Names never reach the terminal raw: printable() against a table of hostile names and
// against every short byte string; every message of the real program that prints a name,
// with hostile names, on standard output and standard error; and the full-screen program,
// whose cells reach a real terminal (a pseudo-terminal) only as the glyphs of code page 437.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "data/tokens.h"
#include "marqilproc.h"
#include "commands/commandline.h"
#include "records.h"
#include "tools/tools.h"

namespace {

// The points a terminal acts on rather than shows: C1 controls, and the marks, embeddings,
// overrides and isolates of the text's direction.
bool actingpoint(uint32_t u) {
  return (u >= 0x80 && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

// What in text a terminal would act on instead of showing, in words; "" when nothing. UTF-8 is
// judged by the table of well-formed byte sequences (each lead byte's range for the byte
// after it). controls: C0 controls and DEL are allowed (a terminal's own output); otherwise
// only the line end is.
std::string actedon(const std::string &text, bool controls = false) {
  struct form {
    uint8_t lo, hi;   // the lead byte
    uint8_t lo2, hi2; // the byte after it
    int n;
  };
  static const form forms[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
                               {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                               {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
  auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  char where[64];
  for (size_t i = 0; i < text.size();) {
    uint8_t b = at(i);
    snprintf(where, sizeof where, "byte %02X at %zu", b, i);
    if (b < 0x80) {
      if ((b < 0x20 || b == 0x7F) && b != '\n' && !controls) return std::string("a control: ") + where;
      i++;
      continue;
    }
    const form *f = nullptr;
    for (const form &c : forms)
      if (b >= c.lo && b <= c.hi) f = &c;
    if (!f) return std::string("no UTF-8 begins so: ") + where;
    if (i + f->n > text.size() || at(i + 1) < f->lo2 || at(i + 1) > f->hi2)
      return std::string("UTF-8 cut short or malformed: ") + where;
    uint32_t u = b & (0x7F >> f->n);
    for (int k = 1; k < f->n; k++) {
      if (k > 1 && (at(i + k) & 0xC0) != 0x80) return std::string("UTF-8 cut short: ") + where;
      u = u << 6 | (at(i + k) & 0x3F);
    }
    if (actingpoint(u)) {
      snprintf(where, sizeof where, "U+%04X at %zu", u, i);
      return std::string("a point the terminal acts on: ") + where;
    }
    i += f->n;
  }
  return "";
}

// ---- printable() --------------------------------------------------------------------------

TEST(Printable, HostileNamesTable) {
  struct row {
    const char *what;
    std::string in, want;
  };
  const row rows[] = {
      {"plain ASCII", "got.85g", "got.85g"},
      {"printable UTF-8", "\u00e9\u65e5\u03b8 caf\u00e9", "\u00e9\u65e5\u03b8 caf\u00e9"},
      {"four bytes", "\U0001F600", "\U0001F600"},
      {"a backslash stays", "a\\b\\x41", "a\\b\\x41"},
      {"C1 CSI in UTF-8", "a\xC2\x9B" "2J", "a\\xC2\\x9B2J"},
      {"OSC 52 sets the clipboard", "\xC2\x9D" "52;c;aGk=\xC2\x9C", "\\xC2\\x9D52;c;aGk=\\xC2\\x9C"},
      {"NEL and the first and last C1", "\xC2\x85\xC2\x80\xC2\x9F", "\\xC2\\x85\\xC2\\x80\\xC2\\x9F"},
      {"no-break space is no C1", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"raw 0x9B", "x\x9B" "2J", "x\\x9B2J"},
      {"invalid UTF-8", "\xFF\xFE", "\\xFF\\xFE"},
      {"a lone continuation byte", "a\x80" "b", "a\\x80b"},
      {"a sequence cut short", "\xE2\x80" "x", "\\xE2\\x80x"},
      {"a sequence cut short at the end", "x\xF0\x9F\x98", "x\\xF0\\x9F\\x98"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a lead byte of no UTF-8", "\xF8\x88\x80\x80", "\\xF8\\x88\\x80\\x80"},
      {"0xFF with continuations", "\xFF\xBF\xBF", "\\xFF\\xBF\\xBF"},
      {"right-to-left override U+202E", "cod\xE2\x80\xAE" "gnp.exe", "cod\\xE2\\x80\\xAEgnp.exe"},
      {"the embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
      {"left-to-right isolate U+2066", "a\xE2\x81\xA6" "b", "a\\xE2\\x81\\xA6b"},
      {"the other isolates", "\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
      {"the marks U+200E, U+200F, U+061C", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C"},
      {"beside the bidi ranges", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
      {"ESC, as before", "X\x1b[2J", "X?[2J"},
      {"BEL, DEL, CR, LF, NUL", std::string("a\x07\x7F\r\n\0z", 7), "a?????z"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string got = printable(r.in);
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(actedon(got), "") << got;
    EXPECT_EQ(printable(got), got); // a line that shows a shown name again changes nothing
  }
}

// Every string of up to two bytes, and every lead byte before three bytes of a set that holds
// each kind of continuation and non-continuation: what printable() gives is safe, and a
// string with nothing to act on comes back unchanged.
TEST(Printable, EveryShortStringIsShownSafely) {
  auto judge = [](const std::string &s) {
    std::string got = printable(s);
    std::string why = actedon(got);
    if (!why.empty()) return "printable gives " + why;
    bool controls = false;
    for (unsigned char c : s) controls |= c < 0x20 || c == 0x7F;
    if (!controls && actedon(s).empty() && got != s) return std::string("a safe string was changed");
    return std::string();
  };
  std::string s;
  auto hex = [&] {
    std::string h;
    for (unsigned char c : s) h += escapetext(&c, 1);
    return h;
  };
  int faults = 0;
  for (int a = 0; a < 256 && faults < 10; a++) {
    s.assign(1, static_cast<char>(a));
    if (std::string w = judge(s); !w.empty()) ADD_FAILURE() << hex() << ": " << w, faults++;
    for (int b = 0; b < 256 && faults < 10; b++) {
      s.assign({static_cast<char>(a), static_cast<char>(b)});
      if (std::string w = judge(s); !w.empty()) ADD_FAILURE() << hex() << ": " << w, faults++;
    }
  }
  const uint8_t tails[] = {'A', 0x7F, 0x80, 0x81, 0x85, 0x8E, 0x8F, 0x90, 0x9B, 0x9C,
                           0x9F, 0xA0, 0xA6, 0xAA, 0xAE, 0xAF, 0xBF, 0xC0, 0xC2, 0xE2};
  for (int a = 0x80; a < 256 && faults < 10; a++)
    for (uint8_t b : tails)
      for (uint8_t c : tails)
        for (uint8_t d : tails) {
          s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          if (std::string w = judge(s); !w.empty() && faults < 10) ADD_FAILURE() << hex() << ": " << w, faults++;
        }
}

// ---- every message that prints a name, through the real program ---------------------------

struct hostilename {
  const char *what;
  std::string name, shown;
};
const hostilename hostilenames[] = {
    {"C1 CSI in UTF-8", "csi\xC2\x9B" "2J", "csi\\xC2\\x9B2J"},
    {"OSC 52", "osc\xC2\x9D" "52;c;aGk=\xC2\x9C", "osc\\xC2\\x9D52;c;aGk=\\xC2\\x9C"},
    {"raw 0x9B", "raw\x9B" "2J", "raw\\x9B2J"},
    {"invalid UTF-8", "bad\xFF\xFE", "bad\\xFF\\xFE"},
    {"bidi override U+202E", "rlo\xE2\x80\xAE" "txt", "rlo\\xE2\\x80\\xAEtxt"},
    {"isolate U+2066", "lri\xE2\x81\xA6" "x", "lri\\xE2\\x81\\xA6x"},
    {"ESC", "esc\x1b[2J", "esc?[2J"},
    {"BEL", "bel\x07", "bel?"},
    {"printable UTF-8, as it is", "\u00e9\u65e5\u03b8", "\u00e9\u65e5\u03b8"},
};

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool hasline(const std::string &text, const std::string &line) {
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

struct ran {
  int status = -1;
  std::string out, err;
};

// The program with args to its end (or, with until, until its standard error holds that text,
// then SIGTERM), its output and error in files of the scratch folder.
ran run(const std::vector<std::string> &args, const std::string &until = "") {
  int out = open("out.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open("err.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  marqilproc p(args, out, err);
  close(out), close(err);
  ran r;
  if (!until.empty()) {
    EXPECT_TRUE(waitfor([&] { return slurp("err.log").find(until) != std::string::npos; })) << slurp("err.log");
    p.signal(SIGTERM);
  }
  r.status = p.wait();
  r.out = slurp("out.log"), r.err = slurp("err.log");
  return r;
}

// A TI-85 group file of one program P, its listing "0→A".
void groupfile(const std::string &path) {
  recs::writeall(path, recs::groupfile(5, "P", 0x12, {0x07, 0x00, 0x44, 0x30, 0x00, 0x0B, 0x33, 0x41, 0x6F}));
}
void listing(const std::string &path) { recs::writeall(path, {'0', 0xE2, 0x86, 0x92, 'A', '\n'}); }

TEST(HostileNames, EveryMessageThatPrintsANameShowsItEscaped) {
  struct site {
    const char *what;
    std::function<void(const std::string &n)> prepare;
    std::function<std::vector<std::string>(const std::string &n)> args;
    std::function<std::string(const std::string &s)> line; // what it prints, with the name as shown
    bool onstdout;                                        // that line is on standard output
    bool stays = false;                                   // runs until it says how to stop it, then SIGTERM
  };
  auto none = [](const std::string &) {};
  const site sites[] = {
      {"--show, a missing file", none, [](auto &n) { return std::vector<std::string>{"--show", n}; },
       [](auto &s) { return "marqil: Can't show " + s + ": No such file or directory."; }, false},
      {"--show, a real file", [](auto &n) { groupfile(n + ".85g"); },
       [](auto &n) { return std::vector<std::string>{"--show", n + ".85g"}; },
       [](auto &s) { return s + ".85g: TI-85 group file, 1 variable"; }, true},
      {"--export into a hostile folder",
       [](auto &n) {
         ASSERT_EQ(mkdir(n.c_str(), 0700), 0);
         groupfile("p.85g");
       },
       [](auto &n) { return std::vector<std::string>{"--export=" + n, "p.85g"}; },
       [](auto &s) { return "marqil: Wrote " + s + "/P.txt (P, program)."; }, false},
      {"--export of a missing file", none, [](auto &n) { return std::vector<std::string>{"--export=.", n}; },
       [](auto &s) { return "marqil: Can't export " + s + ": No such file or directory."; }, false},
      {"--build from a hostile source", [](auto &n) { listing(n + ".txt"); },
       [](auto &n) { return std::vector<std::string>{"--build=o.85g", n + ".txt"}; },
       [](auto &s) {
         return "marqil: " + s + ".txt: " + s + " is no TI-85 program name: 1 to 8 letters and digits, a letter first.";
       },
       false},
      {"--build into a hostile file", [](auto &) { listing("P.txt"); },
       [](auto &n) { return std::vector<std::string>{"--build=" + n + ".85g", "P.txt"}; },
       [](auto &s) { return "marqil: Built " + s + ".85g: 1 program."; }, false},
      {"--build into a file of no model", [](auto &) { listing("P.txt"); },
       [](auto &n) { return std::vector<std::string>{"--build=" + n, "P.txt"}; },
       [](auto &s) {
         return "marqil: bad option --build=" + s + ": the value must be a file named NAME.85g or NAME.82g, or - with --model";
       },
       false},
      {"--recv", none, [](auto &n) { return std::vector<std::string>{"--sim", "--recv=" + n}; },
       [](auto &s) { return "marqil: Received 5 variables into " + s + "."; }, false},
      {"--send, a missing file", none, [](auto &n) { return std::vector<std::string>{"--sim", "--send=" + n}; },
       [](auto &s) { return "marqil: Can't open " + s + ": No such file or directory."; }, false},
      {"--send, a real file", [](auto &n) { groupfile(n); },
       [](auto &n) { return std::vector<std::string>{"--sim", "--send=" + n}; },
       [](auto &s) { return "marqil: Sent 1 variable from " + s + "."; }, false},
      {"--send, not a group file", [](auto &n) { listing(n); },
       [](auto &n) { return std::vector<std::string>{"--sim", "--send=" + n}; },
       [](auto &s) { return "marqil: " + s + " is not a group file, or is cut short: nothing sent."; }, false},
      {"--batch into a file", [](auto &n) { listing(n); },
       [](auto &n) { return std::vector<std::string>{"--sim", "--batch=" + n}; },
       [](auto &s) { return "marqil: " + s + " is not a directory."; }, false},
      {"--sim-load of a missing file", none,
       [](auto &n) { return std::vector<std::string>{"--sim", "--sim-load=" + n, "--recv=x.85g"}; },
       [](auto &s) { return "marqil: Can't load " + s + ": No such file or directory."; }, false},
      {"--calc on a hostile cable file", none,
       [](auto &n) { return std::vector<std::string>{"--calc", "--cable=" + n}; },
       [](auto &s) { return "marqil: virtual TI-85 on the cable " + s + " (end 0); stop it with Ctrl-C"; }, false,
       true},
      {"a bad option's value", none, [](auto &n) { return std::vector<std::string>{"--nosuch=" + n}; },
       [](auto &s) { return "marqil: bad option --nosuch=" + s + " (marqil --help lists them)"; }, false},
  };
  for (const site &st : sites) {
    for (const hostilename &h : hostilenames) {
      SCOPED_TRACE(std::string(st.what) + ", " + h.what);
      recs::scratchdir dir;
      st.prepare(h.name);
      std::string want = st.line(h.shown);
      ran r = run(st.args(h.name), st.stays ? "stop it with Ctrl-C\n" : "");
      EXPECT_NE(r.status, -1);
      EXPECT_EQ(actedon(r.out), "") << r.out;
      EXPECT_EQ(actedon(r.err), "") << r.err;
      EXPECT_TRUE(hasline(st.onstdout ? r.out : r.err, want)) << want << "\nout:\n" << r.out << "\nerr:\n" << r.err;
    }
  }
}

// What a file holds is shown through the tables, so hostile bytes in a variable's name (of
// either model) reach neither output raw, from --show nor from --export's lines.
TEST(HostileNames, AVariableNamedWithHostileBytesIsShownSafely) {
  for (const hostilename &h : hostilenames) {
    for (uint8_t id : {uint8_t{5}, uint8_t{2}}) {
      SCOPED_TRACE(std::string(h.what) + (id == 5 ? ", TI-85" : ", TI-82"));
      recs::scratchdir dir;
      uint8_t type = id == 5 ? 0x12 : 0x05; // a program
      recs::writeall("v.8xg", recs::groupfile(id, h.name.substr(0, 8), type, {0x01, 0x00, 0x30}));
      for (const std::vector<std::string> &args : {std::vector<std::string>{"--show", "v.8xg"},
                                                   std::vector<std::string>{"--export=.", "v.8xg"}}) {
        ran r = run(args);
        EXPECT_NE(r.status, -1);
        EXPECT_NE(r.out + r.err, "");
        EXPECT_EQ(actedon(r.out), "") << r.out;
        EXPECT_EQ(actedon(r.err), "") << r.err;
      }
    }
  }
}

// ---- the full-screen program ----------------------------------------------------------------

// The bytes a real terminal (a pseudo-terminal, 80x25, TERM=xterm, UTF-8) gets from the
// full-screen program while body runs on it, until it has ended.
std::string fullscreen(const std::function<void()> &body) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
  winsize ws{};
  ws.ws_row = 25, ws.ws_col = 80;
  std::string pts = ptsname(master);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int t = open(pts.c_str(), O_RDWR), nul = open("/dev/null", O_WRONLY);
    ioctl(t, TIOCSWINSZ, &ws);
    dup2(t, 0), dup2(t, 1), dup2(nul, 2);
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    _exit(terminalmain([&] {
      body();
      return 0;
    }, removetemp));
  }
  std::string got;
  char buf[4096];
  for (;;) { // the terminal's output, to the end of the program (then EIO)
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  return got;
}

// A name is drawn cell by cell, each byte as its code page 437 glyph: no glyph is a control, a
// C1 control or a mark of direction, so neither a message that prints a name with cprintf nor
// the L listing of hostile files passes one to the terminal.
TEST(HostileNames, TheFullScreenShowsEveryByteAsAGlyph) {
  for (int b = 0; b < 256; b++) {
    std::string g = cp437_utf8(static_cast<uint8_t>(b));
    EXPECT_EQ(actedon(g), "") << b;
    EXPECT_NE(g, "") << b;
  }
  recs::scratchdir dir;
  for (const hostilename &h : hostilenames)
    if (h.name.find('\x07') == std::string::npos) listing(h.name + ".85g"); // (BEL rings, as a name)
  std::string out = fullscreen([] {
    for (const hostilename &h : hostilenames)
      if (h.name.find('\x07') == std::string::npos) cprintf(" Can't open file %s: x.\r\n", h.name.c_str());
    listfiles("*.8??");
  });
  EXPECT_EQ(actedon(out, true), "");
  // The C1 CSI's two bytes as their glyphs, ┬ and ¢.
  EXPECT_NE(out.find("csi\u252C\u00A2" "2J"), std::string::npos);
}

} // namespace

// A terminal type that is no terminal's is named in the one line the program prints, with its
// bytes that would act on the terminal as escapes.
TEST(HostileNames, AHostileTerminalTypeIsShownEscaped) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int t = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(t, 0);
  recs::scratchdir dir;
  int err = open("err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const char *was = getenv("TERM");
  std::string before = was ? was : "";
  setenv("TERM", "no\x1b]52;c;QUJD\x07\xc2\x9b" "2J", 1);
  marqilproc p({"--sim"}, t, err, t);
  if (was) setenv("TERM", before.c_str(), 1);
  else unsetenv("TERM");
  close(err);
  EXPECT_EQ(p.wait(), 2);
  close(t);
  close(master);
  std::ifstream f("err");
  std::stringstream said;
  said << f.rdbuf();
  EXPECT_EQ(said.str(), "marqil: TERM=no\\x1B]52;c;QUJD\\x07\\xC2\\x9B2J: no description of this terminal type is installed\n");
}
