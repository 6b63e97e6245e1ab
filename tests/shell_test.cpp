// The shell: markup renderer, status area, command line, port chooser, start-up screen and
// the commands that need no calculator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "commands/commandline.h"
#include "output.h"
#include "cable/serial.h"
#include "console/console.h"
#include "console/headless.h"
#include "shell/shell.h"
#include "testutil.h"

namespace {

std::string row(int y) { return rowtext(y); }

// ---- markup ------------------------------------------------------------------------------

struct markupcase {
  const char *name;
  std::string text;
  std::string shown; // characters printed from column 1
  int attr;          // attribute afterwards (starting from 0x17)
};

TEST(Markup, EscapesTable) {
  const markupcase cases[] = {
      {"text 15", "|15", "", 0x1F},
      {"text 9", "|09", "", 0x19},
      {"background 0", "|16", "", 0x07},
      {"background 4", "|20", "", 0x47},
      {"colon counts ten", "|1:", "", 0x47},
      {"110 is background 6", "|::", "", 0x67},
      {"double bar", "||15", "|", 0x1F},
      {"bar and one digit at the end", "x|1", "x|1", 0x17},
      {"bar and dash", "|-a", "|-a", 0x17},
      {"bar at the very end", "ab|", "ab|", 0x17},
      {"two digits exactly", "|145", "5", 0x1E},
      {"repeat", "\x1C" "xA\x03" "b", "AAAb", 0x17},
      {"attribute", "\x1D\x4E" "z", "z", 0x4E},
      {"empty", "", "", 0x17},
      {"repeat cut short", "q\x1C" "xA", "q", 0x17},
  };
  for (auto &c : cases) {
    headless hd;
    textattr(0x17);
    output(c.text.c_str());
    EXPECT_EQ(rowtext(1, 1, c.shown.size() + 1), c.shown + " ") << c.name;
    EXPECT_EQ(con.attr, c.attr) << c.name;
  }
}

TEST(Markup, ColourAppliesToFollowingText) {
  headless hd;
  textattr(0x10);
  output("|12[|14L|12]|15ist");
  EXPECT_EQ(row(1).substr(0, 6), "[L]ist");
  EXPECT_EQ(at(1, 1).attr, 0x1C);
  EXPECT_EQ(at(2, 1).attr, 0x1E);
  EXPECT_EQ(at(3, 1).attr, 0x1C);
  EXPECT_EQ(at(4, 1).attr, 0x1F);
}

TEST(StatusLine, DefaultTextsOnRowsTwentyFourAndFive) {
  headless hd;
  window(1, 2, 80, 23);
  gotoxy(7, 5);
  updatestatusline(4, def_sl1, def_sl2);
  EXPECT_EQ(trimmed(24), "[L]ist files [C]hange Directory  [B]atch Receive");
  EXPECT_EQ(trimmed(25),
            "[Q]uit, [S]creen, [D]isp.buf, [V]iew.buf, [R]ecv, [X]mit, TI-8[5/2], [H]elp");
  EXPECT_EQ(trimmed(24).size(), 48u);
  EXPECT_EQ(trimmed(25).size(), 75u);
  EXPECT_EQ(at(1, 24).attr, 0x4C);  // bracket light red on red
  EXPECT_EQ(at(2, 24).attr, 0x4E);  // letter yellow
  EXPECT_EQ(at(4, 24).attr, 0x4F);  // rest white
  EXPECT_EQ(at(80, 24).attr & 0x70, 0x40);
  EXPECT_EQ(at(80, 25).attr & 0x70, 0x40);
  EXPECT_EQ(at(64, 25).ch, '5');
  EXPECT_EQ(at(64, 25).attr, 0x4E); // the "5" after "|14" is yellow
  EXPECT_EQ(con.wt, 2);             // work area current again, cursor where it was
  EXPECT_EQ(con.wb, 23);
  EXPECT_EQ(wherex(), 7);
  EXPECT_EQ(wherey(), 5);
}

// The status line shows the model in use: its digit in "TI-8[5/2]" yellow as a command letter,
// the other white, from the start (--sim=82, --model) and after whatever changed it (2 and 5,
// a receive that follows the calculator); the texts of a pause give it back as it was.
TEST(StatusLine, TheModelInUseIsLit) {
  struct row { const char *what, *keys; std::vector<const char *> args; char lit; };
  const row rows[] = {
      {"the TI-85 at start", "", {"--sim"}, '5'},
      {"2", "2", {"--sim"}, '2'},
      {"2, then 5", "25", {"--sim"}, '5'},
      {"the virtual TI-82", "", {"--sim=82"}, '2'},
      {"--model=82", "", {"--sim", "--model=82"}, '2'},
      {"a picture's pause ends", "s\x1b\r", {"--sim=82"}, '2'},
      {"R from a TI-85 on the TI-82 protocol", "r\r", {"--sim", "--model=82"}, '5'},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    session s(r.keys, r.args);
    EXPECT_EQ(s.L.ctype, r.lit - '0');
    EXPECT_EQ(trimmed(25), "[Q]uit, [S]creen, [D]isp.buf, [V]iew.buf, [R]ecv, [X]mit, TI-8[5/2], [H]elp");
    ASSERT_EQ(at(64, 25).ch, '5');
    ASSERT_EQ(at(66, 25).ch, '2');
    EXPECT_EQ(at(64, 25).attr, r.lit == '5' ? 0x4E : 0x4F);
    EXPECT_EQ(at(66, 25).attr, r.lit == '2' ? 0x4E : 0x4F);
    EXPECT_EQ(at(65, 25).attr, 0x4C); // the slash and the brackets stay light red
    EXPECT_EQ(at(67, 25).attr, 0x4C);
    EXPECT_EQ(at(2, 25).attr, 0x4E);
  }
}

// ---- command line ------------------------------------------------------------------------

struct argcase {
  std::vector<const char *> args;
  int port;   // expected port, or -1 when the program ends
  int status; // exit status when it ends
};

// What the command line read into: the options and the port, as the program starts them.
struct readout {
  options opt;
  uint16_t port = 0x3F8;
};
using rd = const readout &;

// Runs getcmdline on the arguments into r; keys feed the help pages when they are shown.
int runargs(const argcase &c, int &status, readout &r) {
  r = readout{};
  headless hd("  ");
  std::vector<char *> argv{const_cast<char *>("marqil")};
  for (auto *a : c.args) argv.push_back(const_cast<char *>(a));
  try {
    getcmdline(argv.size(), argv.data(), r.opt, r.port);
  } catch (progexit &e) {
    status = e.status;
    return -1;
  }
  return r.port;
}
int runargs(const argcase &c, int &status) {
  readout r;
  return runargs(c, status, r);
}

TEST(CommandLine, OptionsTable) {
  const argcase cases[] = {
      {{"word"}, 0x3F8, 0},
      {{"-p2"}, 0x2F8, 0},
      {{"/P3"}, 0x3E8, 0},
      {{"-p4x"}, 0x2E8, 0},
      {{"-p5"}, 0x3F8, 0},
      {{"-p"}, 0x3F8, 0},
      {{"-p2", "-p1"}, 0x3F8, 0},
      {{"-a2F8"}, 0x2F8, 0},
      {{"/A3e8"}, 0x3E8, 0},
      {{"-a"}, 0, 0},
      {{"-azz"}, 0, 0},
      {{"-a12345"}, 0x2345, 0},
      {{"-ax2F8"}, 0, 0},
      {{"-a123456789AB"}, 0x89AB, 0},
      {{"-p2", "-a3E8"}, 0x3E8, 0}, // both choose the serial port: the last holds
      {{"-a3E8", "/p4"}, 0x2E8, 0},
      {{"-p5", "--sim"}, 0x3F8, 0}, // -p5 chooses no port
      {{"-p2", "--sim"}, -1, 1},    // two cables
      {{"-x"}, -1, 1},
      {{"-"}, -1, 1},
      {{"/"}, -1, 1},
      {{"-p2", "-x"}, -1, 1},
      {{"--bogus"}, -1, 1},
      {{"--sim=99"}, -1, 1},
  };
  for (auto &c : cases) {
    int status = -2;
    int got = runargs(c, status);
    std::string name;
    for (auto *a : c.args) name += std::string(a) + " ";
    EXPECT_EQ(got, c.port) << name;
    if (c.port < 0) {
      EXPECT_EQ(status, c.status) << name;
    }
  }
}

TEST(CommandLine, LongOptionsFillOptions) {
  readout r;
  headless hd;
  const char *argv[] = {"marqil", "--sim=82", "--sim-load=a.82g", "--sim-load=b.82g", "--sim-send=backup",
                        "--sim-memory=1000", "--sim-quirks"};
  getcmdline(7, const_cast<char **>(argv), r.opt, r.port);
  EXPECT_EQ(r.opt.sim, 82);
  ASSERT_EQ(r.opt.simload.size(), 2u);
  EXPECT_EQ(r.opt.simload[1], "b.82g");
  EXPECT_TRUE(r.opt.simbackup);
  EXPECT_EQ(r.opt.simmemory, 1000);
  EXPECT_TRUE(r.opt.simquirks);
  EXPECT_EQ(r.port, 0x3F8);
  // one cable each time: two would be bad usage
  const char *device[] = {"marqil", "--device=/dev/ttyUSB0"};
  getcmdline(2, const_cast<char **>(device), r.opt, r.port);
  EXPECT_EQ(r.opt.device, "/dev/ttyUSB0");
  readout fresh;
  const char *cable[] = {"marqil", "--cable=/tmp/c"};
  getcmdline(2, const_cast<char **>(cable), fresh.opt, fresh.port);
  EXPECT_EQ(fresh.opt.cable, "/tmp/c");
  EXPECT_EQ(fresh.port, 0x3F8);
}

TEST(CommandLine, BadOptionShowsHelpPages) {
  int status = 0;
  readout r;
  headless hd("ab");
  const char *argv[] = {"prog", "-x"};
  try {
    getcmdline(2, const_cast<char **>(argv), r.opt, r.port);
  } catch (progexit &e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(hd.keys.done()); // both pauses waited for a key
  bool usage = false;
  for (int y = 1; y <= 25; y++)
    if (trimmed(y) == "Command line: prog [-pn|-axxx]") usage = true;
  EXPECT_TRUE(usage);
}

// A long option's value comes after "=" or as the next argument, whatever that argument is
// ("-" and words that start with "-" included); an optional value only after "=".
TEST(CommandLine, LongOptionValuesComeEitherWay) {
  struct valuecase {
    std::vector<const char *> args;
    std::function<bool(rd)> holds;
  };
  using sv = std::vector<std::pair<options::scriptop, std::string>>;
  const valuecase cases[] = {
      {{"--recv", "got.85g"}, [](rd r) { return r.opt.script == sv{{options::RECV, "got.85g"}}; }},
      {{"--recv=got.85g"}, [](rd r) { return r.opt.script == sv{{options::RECV, "got.85g"}}; }},
      {{"--send", "-", "--screen", "-"},
       [](rd r) { return r.opt.script == sv{{options::SEND, "-"}, {options::SCREEN, "-"}}; }},
      {{"--send=-", "--recv=-"}, [](rd r) { return r.opt.script == sv{{options::SEND, "-"}, {options::RECV, "-"}}; }},
      {{"--batch", "--odd-dir", "-p2"},
       [](rd r) { return r.opt.script == sv{{options::BATCH, "--odd-dir"}} && r.port == 0x2F8; }},
      {{"--png-scale", "64"}, [](rd r) { return r.opt.pngscale == 64; }},
      {{"--png-scale=1"}, [](rd r) { return r.opt.pngscale == 1; }},
      {{"--timeout", "2.5"}, [](rd r) { return r.opt.timeout == 2.5; }},
      {{"--device", "/dev/ttyUSB0"}, [](rd r) { return r.opt.device == "/dev/ttyUSB0"; }},
      {{"--gray", "/dev/pts/4"}, [](rd r) { return r.opt.gray == "/dev/pts/4"; }},
      {{"--cable", "c", "--model", "82"}, [](rd r) { return r.opt.cable == "c" && r.opt.model == 82; }},
      {{"--sim-load", "a.85g", "--sim-load=b.85g"},
       [](rd r) { return r.opt.simload == std::vector<std::string>{"a.85g", "b.85g"}; }},
      {{"--sim-send", "backup"}, [](rd r) { return r.opt.simbackup; }},
      {{"--sim-memory", "0"}, [](rd r) { return r.opt.simmemory == 0; }},
      {{"--sim", "82"}, [](rd r) { return r.opt.sim == 85; }}, // "82" is a word of its own: ignored
      {{"--sim=echo"}, [](rd r) { return r.opt.sim == -1; }},
      {{"--silver"}, [](rd r) { return r.opt.silver == 1; }},
      {{"--silver=3"}, [](rd r) { return r.opt.silver == 3; }},
      {{"--calc=82"}, [](rd r) { return r.opt.calc == 82; }},
      {{"--keep-damaged"}, [](rd r) { return r.opt.keepdamaged; }},
  };
  for (auto &c : cases) {
    std::string name;
    for (auto *a : c.args) name += std::string(a) + " ";
    int status = -2;
    readout r;
    EXPECT_NE(runargs({c.args, 0, 0}, status, r), -1) << name;
    EXPECT_TRUE(c.holds(r)) << name;
  }
}

// What readargs says of the first argument it cannot take (the line a script sees).
TEST(CommandLine, FaultsNameTheOptionAndWhatItsValueMustBe) {
  struct faultcase {
    std::vector<const char *> args;
    std::string line;
  };
  const faultcase cases[] = {
      {{"-z"}, "bad option -z (marqil --help lists them)"},
      {{"--recv=a", "--bogus", "-z"}, "bad option --bogus (marqil --help lists them)"},
      {{"--png-scale=65"}, "bad option --png-scale=65: the value must be 1 to 64"},
      {{"--png-scale", "0"}, "bad option --png-scale 0: the value must be 1 to 64"},
      {{"--silver=100"}, "bad option --silver=100: the value must be 1 to 99"},
      {{"--timeout=0"}, "bad option --timeout=0: the value must be a number of seconds above 0"},
      {{"--timeout", "abc"}, "bad option --timeout abc: the value must be a number of seconds above 0"},
      {{"--model=83"}, "bad option --model=83: the value must be 85 or 82"},
      {{"--sim-memory=-1"}, "bad option --sim-memory=-1: the value must be a number of bytes, 0 or more"},
      {{"--sim-send=all"}, "bad option --sim-send=all: the value must be backup or group"},
      {{"--sim-quirks=1"}, "bad option --sim-quirks=1: it takes no value"},
      {{"--send"}, "bad option --send: it needs a value"},
      {{"--batch", "-"}, "bad option --batch -: the value must be a directory (- is none)"},
      {{"--recv="}, "bad option --recv=: it needs a value"},
      {{"--sim="}, "bad option --sim=: it needs a value"},
      {{"--cable\x1b[2J"}, "bad option --cable?[2J (marqil --help lists them)"},
      {{"--ca\nble"}, "bad option --ca?ble (marqil --help lists them)"},
  };
  for (auto &c : cases) {
    readout r;
    std::vector<char *> argv{const_cast<char *>("marqil")};
    for (auto *a : c.args) argv.push_back(const_cast<char *>(a));
    argfault f = readargs(argv.size(), argv.data(), r.opt, r.port);
    EXPECT_NE(f.kind, argfault::NONE) << c.line;
    EXPECT_EQ(faultline(f), c.line);
  }
  readout r;
  const char *fine[] = {"marqil", "--send", "-", "-p2"};
  EXPECT_EQ(readargs(4, const_cast<char **>(fine), r.opt, r.port).kind, argfault::NONE);
}

// The options that choose the cable: two of different kinds are bad usage, in whatever order,
// the line naming both as given; one of the same kind again replaces the one before.
// --calc chooses no cable: its calculator runs on the one --cable or --gray=pty chooses.
TEST(CommandLine, OneCableIsChosen) {
  struct cablecase {
    std::vector<const char *> args;
    std::string line;                 // the fault, "" for none
    std::function<bool(rd)> holds = {}; // with no fault: what the options chose
  };
  const cablecase cases[] = {
      {{"--device=/dev/ttyUSB0", "--sim", "--recv=x.85g"},
       "bad option --sim: --device=/dev/ttyUSB0 chooses another cable"},
      {{"--sim", "--recv=x.85g", "--device=/dev/ttyUSB0"},
       "bad option --device=/dev/ttyUSB0: --sim chooses another cable"},
      {{"-p2", "--sim", "--recv=x.85g"}, "bad option --sim: -p2 chooses another cable"},
      {{"--sim=82", "/P3"}, "bad option /P3: --sim=82 chooses another cable"},
      {{"--sim", "--cable=c"}, "bad option --cable=c: --sim chooses another cable"},
      {{"--cable", "c", "--sim=echo"}, "bad option --sim=echo: --cable c chooses another cable"},
      {{"-a2F8", "--silver"}, "bad option --silver: -a2F8 chooses another cable"},
      {{"--silver=2", "--gray", "/dev/ttyUSB0"}, "bad option --gray /dev/ttyUSB0: --silver=2 chooses another cable"},
      {{"--gray=/dev/ttyUSB1", "--device=/dev/ttyUSB0"},
       "bad option --device=/dev/ttyUSB0: --gray=/dev/ttyUSB1 chooses another cable"},
      {{"--device=/dev/ttyUSB0", "-p1"}, "bad option -p1: --device=/dev/ttyUSB0 chooses another cable"},
      {{"--device=a", "--cable=b"}, "bad option --cable=b: --device=a chooses another cable"},
      {{"--calc", "--cable=c", "--gray=pty"}, "bad option --gray=pty: --cable=c chooses another cable"},
      {{"-p1", "-p2", "--sim"}, "bad option --sim: -p2 chooses another cable"}, // the one that holds
      {{"--device=/dev/[2J", "--sim"}, "bad option --sim: --device=/dev/?[2J chooses another cable"},
      {{"--sim", "--cable=	a"}, "bad option --cable=?a: --sim chooses another cable"},
      {{"--device=a", "--sim=83"}, "bad option --sim=83: the value must be 85, 82 or echo"},
      {{"--sim=82", "--sim=85"}, "", [](rd r) { return r.opt.sim == 85; }},
      {{"--sim=echo", "--sim=82"}, "", [](rd r) { return r.opt.sim == 82; }},
      {{"--sim=82", "--sim"}, "", [](rd r) { return r.opt.sim == 85; }},
      {{"-p1", "-p2"}, "", [](rd r) { return r.port == 0x2F8; }},
      {{"--device=A", "--device=B"}, "", [](rd r) { return r.opt.device == "B"; }},
      {{"--cable=a", "--cable", "b"}, "", [](rd r) { return r.opt.cable == "b"; }},
      {{"--gray=a", "--gray=b"}, "", [](rd r) { return r.opt.gray == "b"; }},
      {{"--silver=2", "--silver"}, "", [](rd r) { return r.opt.silver == 1; }},
      {{"--calc", "--cable=c"}, "", [](rd r) { return r.opt.calc == 85 && r.opt.cable == "c"; }},
      {{"--gray=pty", "--calc=82"}, "", [](rd r) { return r.opt.calc == 82 && r.opt.gray == "pty"; }},
      {{"--sim", "--sim-load=a.85g", "--sim-memory=10", "--model=82"}, "",
       [](rd r) { return r.opt.sim == 85 && r.opt.model == 82; }},
      {{"-p", "--device=a"}, "", [](rd r) { return r.opt.device == "a" && r.port == 0x3F8; }}, // -p chooses nothing
  };
  for (auto &c : cases) {
    readout r;
    std::vector<char *> argv{const_cast<char *>("marqil")};
    std::string name;
    for (auto *a : c.args) argv.push_back(const_cast<char *>(a)), name += std::string(a) + " ";
    argfault f = readargs(argv.size(), argv.data(), r.opt, r.port);
    EXPECT_EQ(faultline(f), c.line) << name;
    if (c.line.empty()) {
      EXPECT_TRUE(c.holds(r)) << name;
    }
  }
}

// The option that was not understood is named on the line above the help pages, with what
// its value must be when that was wrong.
TEST(CommandLine, UnknownOptionIsNamedFirst) {
  struct namecase {
    std::vector<const char *> args;
    std::string line;
  };
  const namecase cases[] = {
      {{"--bogus"}, " Unknown option: --bogus"},
      {{"--sim=83"}, " Bad option: --sim=83: the value must be 85, 82 or echo"},
      {{"--png-scale", "65"}, " Bad option: --png-scale 65: the value must be 1 to 64"},
      {{"--recv"}, " Bad option: --recv: it needs a value"},
      {{"-x"}, " Unknown option: -x"},
      {{"-p2", "/q"}, " Unknown option: /q"},
      {{"-p2", "--sim"}, " Bad option: --sim: -p2 chooses another cable"},
      {{"-"}, " Unknown option: -"},
      {{"--a\nb\x1b"}, " Unknown option: --a?b?"},
  };
  for (auto &c : cases) {
    int status = -2;
    EXPECT_EQ(runargs({c.args, -1, 1}, status), -1) << c.line;
    EXPECT_EQ(status, 1) << c.line;
    int y = rowof("Authors:");
    ASSERT_GT(y, 1) << c.line;
    EXPECT_EQ(trimmed(y - 1), c.line);
    EXPECT_EQ(rowof(c.line.substr(0, 12)), y - 1) << c.line;
  }
}

// ---- port chooser ------------------------------------------------------------------------

struct choosercase {
  const char *name;
  std::string keys;
  int port; // -1: ends with status 0
};

TEST(PortChooser, KeysTable) {
  const choosercase cases[] = {
      {"enter at once", "\r", 0x3F8},
      {"right", std::string("\0\x4D\r", 3), 0x2F8},
      {"left wraps to com4", std::string("\0\x4B\r", 3), 0x2E8},
      {"right wraps to com1", std::string("\0\x4D\0\x4D\0\x4D\0\x4D\r", 9), 0x3F8},
      {"alt g", std::string("\0\x22\r", 3), 0x2E8},
      {"alt f", std::string("\0\x21\r", 3), 0x3E8},
      {"alt d", std::string("\0\x20\r", 3), 0x2F8},
      {"alt s after right", std::string("\0\x4D\0\x1F\r", 5), 0x3F8},
      {"digits select nothing", "234\r", 0x3F8},
      {"unknown extended key", std::string("\0\x4D\0\x48\r", 5), 0x2F8},
      {"esc", "\x1b", -1},
  };
  for (auto &c : cases) {
    headless hd(c.keys);
    window(1, 2, 80, 23);
    textattr(0x1F);
    int got;
    try {
      got = getport();
    } catch (progexit &e) {
      EXPECT_EQ(e.status, 0) << c.name;
      got = -1;
    }
    EXPECT_EQ(got, c.port) << c.name;
  }
}

TEST(PortChooser, DrawsItemsAndKeepsTheChoiceLit) {
  headless hd(std::string("\0\x4D\r", 3));
  window(1, 2, 80, 23);
  textattr(0x1F);
  getport();
  EXPECT_EQ(trimmed(3), " Marrowquill!  Please Choose A Serial Port.");
  EXPECT_EQ(trimmed(4), " com1         com2         com3         com4");
  EXPECT_EQ(at(2, 4).attr, 0x1E);  // com1 plain: yellow on blue
  EXPECT_EQ(at(15, 4).attr, 0x3F); // com2 lit: white on cyan
  EXPECT_EQ(at(28, 4).attr, 0x1E);
  EXPECT_EQ(con.attr, 0x1F);
  EXPECT_EQ(wherey(), 5); // "\r\n\n" after the chooser row
}

// ---- the whole program -------------------------------------------------------------------

TEST(StartUp, ScreenLayout) {
  session s("");
  EXPECT_EQ(s.status, -1);
  // title bar
  EXPECT_EQ(row(1).substr(0, 39), "            Marrowquill (MARQIL) v1.03t");
  EXPECT_LE(trimmed(1).size(), 79u);
  for (int x = 1; x <= 80; x++) ASSERT_EQ(at(x, 1).attr, 0x4F) << x;
  // banner box, rows 3-6 of the screen (work area rows 2-5), columns 5-43
  EXPECT_EQ(trimmed(2), "");
  EXPECT_EQ(at(5, 3).ch, 0xC9);
  EXPECT_EQ(at(43, 3).ch, 0xBB);
  for (int x = 6; x <= 42; x++) ASSERT_EQ(at(x, 3).ch, 0xCD) << x;
  EXPECT_EQ(at(5, 6).ch, 0xC8);
  EXPECT_EQ(at(43, 6).ch, 0xBC);
  EXPECT_EQ(at(5, 4).ch, 0xBA);
  EXPECT_EQ(at(43, 4).ch, 0xBA);
  EXPECT_EQ(at(43, 5).ch, 0xBA);
  EXPECT_EQ(at(5, 3).attr, 0x1E);
  EXPECT_EQ(row(4).substr(5, 37), "  Marrowquill (MARQIL) V1.04         ");
  EXPECT_EQ(at(8, 4).attr, 0x1B);
  EXPECT_EQ(at(8, 5).attr, 0x1F);
  EXPECT_EQ(trimmed(7), "");
  // port line, hint, Ready
  EXPECT_EQ(trimmed(8), " Serial-port address: 0x03F8");
  EXPECT_EQ(trimmed(9), " Hit both SHIFT keys (Ctrl-C) to break out of an unsuccesful operation.");
  EXPECT_EQ(trimmed(10), "");
  EXPECT_EQ(trimmed(11), " Ready.");
  EXPECT_EQ(at(2, 11).attr, 0x1F);
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 11); // "\n\r" leaves the cursor under " Ready." (work-area row 11)
  // status area
  EXPECT_EQ(trimmed(24), "[L]ist files [C]hange Directory  [B]atch Receive");
  EXPECT_EQ(at(80, 25).attr & 0x70, 0x40);
}

// A machine with no serial devices (noserialdevices): the port chosen is looked for, and none
// is opened.

TEST(StartUp, PortLineShowsTheChosenAddress) {
  noserialdevices none;
  serialseam use{none};
  session a("", {"-p2"});
  EXPECT_TRUE(rowof(" Serial-port address: 0x02F8"));
  EXPECT_TRUE(rowof(" No serial device at 0x02F8."));
  session b("", {"-a"});
  EXPECT_TRUE(rowof(" Serial-port address: 0x00 "));
  EXPECT_EQ(none.opens, 0);
}

TEST(StartUp, NoArgumentsAsksForThePort) {
  session s("\x1b", {});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(rowof(" Marrowquill!  Please Choose A Serial Port."), 9);
  EXPECT_FALSE(rowof("Serial-port address"));
}

struct keycase {
  const char *name;
  std::string keys;
  int status;         // -1: still running
  const char *shows;  // a text that must be on the screen afterwards ("" for none)
};

TEST(CommandLoop, KeysTable) {
  const keycase cases[] = {
      {"q quits", "q", 1, " Thank you for using Marrowquill. "},
      {"Q quits", "Q", 1, " Thank you for using Marrowquill. "},
      {"page down quits", std::string("\0\x51", 2), 1, " Thank you for using Marrowquill. "},
      {"ctrl-r is the TI-82", "\x12", -1, " Protocol set to TI-82. "},
      {"2", "2", -1, " Protocol set to TI-82. "},
      {"5", "5", -1, " Protocol set to TI-85. "},
      {"batch", "b\x03", -1, " Batch Super-Receive Mode - Press both SHIFT keys (Ctrl-C) to Terminate."},
      {"up arrow is help", std::string("\0\x48" "xy", 4), -1, "Command line: marqil [-pn|-axxx]"},
      {"h is help", "hxy", -1, " [H]elp:    show this text"},
      {"Ctrl-C ends the help pauses", "h\x03\x03", -1, "Command line: marqil [-pn|-axxx]"},
  };
  for (auto &c : cases) {
    session s(c.keys);
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_TRUE(rowof(c.shows)) << c.name;
  }
}

TEST(CommandLoop, QuitLeavesWhiteOnBlack) {
  session s("q");
  EXPECT_EQ(trimmed(1), " Thank you for using Marrowquill.");
  EXPECT_EQ(at(2, 1).attr, 0x0F);
  EXPECT_EQ(at(80, 25).attr, 0x0F);
  EXPECT_EQ(con.attr, 0x07);
  EXPECT_EQ(trimmed(2), "");
}

TEST(CommandLoop, ModelKeysSetCtype) {
  session a("\x12");
  EXPECT_EQ(a.L.ctype, 2);
  session b("2\x15");
  EXPECT_EQ(b.L.ctype, 5);
}

// The program runs on the link its caller made and leaves it to the caller: with the cable it
// opened (and the virtual calculator behind it) and the model chosen, its waits still ended
// by the user's break, and watched again by the observer it had before, not by the program's
// own, which is gone: what the link says afterwards reaches nobody.
TEST(CommandLoop, TheLinkIsLeftToItsCaller) {
  session s("2q");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.calc(), nullptr);
  EXPECT_EQ(s.L.ctype, 2);
  EXPECT_EQ(s.L.stop.keys, &keybreak);
  EXPECT_EQ(s.L.observer, &s.L.quiet);
  s.L.observer->said(" Said after the program ended. "); // as the link says its trace
  EXPECT_FALSE(shows("Said after the program ended.")) << screentext();
}

TEST(CommandLoop, VirtualTi82IsSpokenToAsATi82) {
  session a("", {"--sim=82"});
  EXPECT_EQ(a.L.ctype, 2);
  session b("", {"--sim"});
  EXPECT_EQ(b.L.ctype, 5);
}

TEST(CommandLoop, UnassignedKeysPrintNothing) {
  session before("");
  std::vector<std::string> rows;
  for (int y = 1; y <= 25; y++) rows.push_back(rowtext(y));
  int x = wherex(), y = wherey();
  session after("\r\x1bzZ\x7f!");
  for (int r = 1; r <= 25; r++) EXPECT_EQ(rowtext(r), rows[r - 1]) << r;
  EXPECT_EQ(wherex(), x);
  EXPECT_EQ(wherey(), y);
}

TEST(CommandLoop, ChangeDirectory) {
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  {
    session s("c/\r");
    EXPECT_TRUE(rowof(" Directory changed to /."));
    char now[PATH_MAX];
    EXPECT_STREQ(getcwd(now, sizeof now), "/");
    // the result line overwrites the prompt from column 1 and leaves the cursor at column 8
    int y = rowof(" Directory changed to /.");
    EXPECT_EQ(rowtext(y).substr(0, 24), " Directory changed to /.");
    EXPECT_EQ(wherex(), 8);
  }
  ASSERT_EQ(chdir(cwd), 0);
  {
    testing::internal::CaptureStderr();
    session s("c/no/such/dir\r");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "chdir(): No such file or directory\n");
    EXPECT_TRUE(rowof(" Change to what directory? >/no/such/dir"));
    char now[PATH_MAX];
    EXPECT_STREQ(getcwd(now, sizeof now), cwd);
  }
  {
    testing::internal::CaptureStderr();
    session s("c\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "chdir(): No such file or directory\n");
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// Esc and Ctrl-C give the directory prompt up: nothing is changed and nothing reported.
TEST(CommandLoop, ChangeDirectoryGivenUp) {
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  for (const char *keys : {"c/\x1b", "c/\x03", "c/tmp\x03\r"}) {
    testing::internal::CaptureStderr();
    session s(keys);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << keys;
    char now[PATH_MAX];
    EXPECT_STREQ(getcwd(now, sizeof now), cwd) << keys;
    EXPECT_EQ(rowof("Directory changed"), 0) << keys;
    int y = rowof(" Change to what directory? >");
    EXPECT_GT(y, 0) << keys;
    EXPECT_EQ(wherey() + 1, y + 1) << keys; // the next output starts on the line under it (work area from row 2)
    ASSERT_EQ(chdir(cwd), 0);
  }
}

// On the Linux console the Shift keys themselves are seen, and the texts name only them.
TEST(StartUp, ShiftTextsOnTheLinuxConsole) {
  struct consolekeys : scriptkeys {
    using scriptkeys::scriptkeys;
    bool seesshift() const override { return true; }
  };
  headless hd;
  consolekeys k("b\x03");
  runprogram(k);
  EXPECT_EQ(trimmed(9), " Hit both SHIFT keys to break out of an unsuccesful operation.");
  EXPECT_TRUE(rowof(" Batch Super-Receive Mode - Press both SHIFT keys to Terminate."));
  EXPECT_EQ(rowof("Ctrl-C"), 0);
  setkeys(&hd.keys);
}

TEST(CommandLoop, PromptTextIsLightCyan) {
  session s("cab");
  int y = rowof(" Change to what directory? >ab");
  ASSERT_TRUE(y);
  EXPECT_EQ(at(2, y).attr, 0x1F);
  EXPECT_EQ(at(29, y).attr, 0x1B);
}

} // namespace
