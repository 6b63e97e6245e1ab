// The command line: the port options, the table of long options, and the usage text.
#include "commands/commandline.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/commands.h"
#include "commands/completion.h"
#include "console/console.h"
#include "data/tokens.h"
#include "shell/shell.h"

const char version[] = "Marrowquill (MARQIL) v1.03t";

std::string faultline(const argfault &f) {
  std::string a = printable(f.arg);
  switch (f.kind) {
  case argfault::NONE: break;
  case argfault::UNKNOWN: return "bad option " + a + " (marqil --help lists them)";
  case argfault::NOVALUE: return "bad option " + a + ": it needs a value";
  case argfault::BADVALUE: return "bad option " + a + ": " + f.must;
  case argfault::CONFLICT: return "bad option " + a + ": " + printable(f.other) + " chooses another cable";
  }
  return {};
}

// Names the option the command line got wrong, on the line above the help pages.
[[noreturn]] static void badoption(const argfault &f, const char *progname) {
  if (f.kind == argfault::UNKNOWN) cprintf(" Unknown option: %s", printable(f.arg).c_str());
  else cprintf(" Bad option: %s", faultline(f).c_str() + strlen("bad option "));
  syntax(progname);
  doexit(1);
}

static bool parsemodel(const char *v, int &out) {
  if (!strcmp(v, "85")) out = 85;
  else if (!strcmp(v, "82")) out = 82;
  else return false;
  return true;
}

// A whole decimal number from lo to hi.
static bool parsenumber(const char *v, long lo, long hi, long &out) {
  char *end;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (errno || end == v || *end || n < lo || n > hi) return false;
  return out = n, true;
}

// A positive number of seconds.
static bool parseseconds(const char *v, double &out) {
  char *end;
  errno = 0;
  double d = strtod(v, &end);
  if (errno || end == v || *end || !(d > 0) || d > 1e9) return false;
  return out = d, true;
}

namespace {

// Whether a long option takes a value: as getopt_long has it, a required value comes after
// "=" or as the next argument (whatever that is, "-" included), an optional one only after "=".
enum class optvalue { NONE, REQUIRED, OPTIONAL };

// Whether an option goes with --show, --export and --build, which take files and no cable.
enum class withfiles { NO, YES };

// The kind of cable an option chooses. Options of one kind replace each other (the last one
// holds); an option of another kind than the one before is bad usage. --calc chooses none:
// its calculator runs on the cable --cable or --gray=pty chooses.
enum class cablekind { NONE, SERIALPORT, DEVICE, GRAYLINK, SILVERLINK, SIMULATED, CABLEFILE };

// The cable the arguments read so far chose, and the last option that chose it, as given.
struct cablechoice {
  cablekind kind = cablekind::NONE;
  std::string by;
};

// An option (given: as the user gave it) chooses a cable of kind k: a conflict with the one
// chosen before, unless that was of the same kind.
argfault choosecable(cablechoice &chosen, cablekind k, const std::string &given) {
  if (chosen.kind != cablekind::NONE && chosen.kind != k) return {argfault::CONFLICT, given, "", chosen.by};
  chosen = {k, given};
  return {};
}

struct longopt {
  const char *name;
  optvalue value;
  const char *must; // what a value must be, for the line that refuses a bad one
  // Sets what the option says in o; v is nullptr for an option given without a value.
  bool (*apply)(options &o, const char *v);
  withfiles files = withfiles::NO;
  cablekind cable = cablekind::NONE; // the cable it chooses, if any
  argwant wants = argwant::RUN;      // --help, --version and --completion: what they ask for
  offer values = {};                 // what the shell completion offers as its value
  offer follow = {};                 // --show, --export, --build: the files that follow
};

// The files the program reads as group files, single variables and backups: .85g, .82g,
// .85b, .82b and the rest of .85? and .82?.
const char *const calcfiles = "8[25]?";

bool script(options &o, options::scriptop op, const char *v) { return o.script.emplace_back(op, v), true; }

// One of --show, --export and --build, once.
bool content(options &o, options::contentop op, const char *v) {
  if (o.content != options::NOCONTENT) return false;
  o.content = op;
  if (v) o.contentto = v;
  return true;
}
const char *const onecontent = "give one of --show, --export and --build";

const longopt longopts[] = {
    {"help", optvalue::NONE, "", [](options &, const char *) { return true; }, withfiles::YES, cablekind::NONE,
     argwant::HELP},
    {"version", optvalue::NONE, "", [](options &, const char *) { return true; }, withfiles::YES, cablekind::NONE,
     argwant::VERSION},
    // The shell completion made from this table, for the build: not in --help.
    {"completion", optvalue::REQUIRED, "the value must be bash or zsh",
     [](options &o, const char *v) { return (!strcmp(v, "bash") || !strcmp(v, "zsh")) && (o.completion = v, true); },
     withfiles::YES, cablekind::NONE, argwant::COMPLETION, {offer::HIDDEN}},
    {"device", optvalue::REQUIRED, "", [](options &o, const char *v) { return o.device = v, true; }, withfiles::NO,
     cablekind::DEVICE, argwant::RUN, {offer::DEVICES}},
    {"gray", optvalue::REQUIRED, "", [](options &o, const char *v) { return o.gray = v, true; }, withfiles::NO,
     cablekind::GRAYLINK, argwant::RUN, {offer::DEVICES, "pty"}},
    {"silver", optvalue::OPTIONAL, "the value must be 1 to 99",
     [](options &o, const char *v) {
       long n = 1;
       return (!v || parsenumber(v, 1, 99, n)) && (o.silver = static_cast<int>(n), true);
     },
     withfiles::NO, cablekind::SILVERLINK, argwant::RUN, {offer::WORDS, "1 2 3 4"}},
    {"sim", optvalue::OPTIONAL, "the value must be 85, 82 or echo",
     [](options &o, const char *v) {
       if (!v) return o.sim = 85, true;
       if (!strcmp(v, "echo")) return o.sim = -1, true;
       return parsemodel(v, o.sim);
     },
     withfiles::NO, cablekind::SIMULATED, argwant::RUN, {offer::WORDS, "85 82 echo"}},
    {"sim-load", optvalue::REQUIRED, "", [](options &o, const char *v) { return o.simload.push_back(v), true; },
     withfiles::NO, cablekind::NONE, argwant::RUN, {offer::FILES, calcfiles}},
    {"sim-send", optvalue::REQUIRED, "the value must be backup or group",
     [](options &o, const char *v) {
       if (!strcmp(v, "backup")) return o.simbackup = true, true;
       if (!strcmp(v, "group")) return o.simbackup = false, true;
       return false;
     },
     withfiles::NO, cablekind::NONE, argwant::RUN, {offer::WORDS, "backup group"}},
    {"sim-memory", optvalue::REQUIRED, "the value must be a number of bytes, 0 or more",
     [](options &o, const char *v) { return parsenumber(v, 0, LONG_MAX, o.simmemory); }},
    {"sim-quirks", optvalue::NONE, "", [](options &o, const char *) { return o.simquirks = true, true; }},
    {"cable", optvalue::REQUIRED, "", [](options &o, const char *v) { return o.cable = v, true; }, withfiles::NO,
     cablekind::CABLEFILE, argwant::RUN, {offer::FILES}},
    {"calc", optvalue::OPTIONAL, "the value must be 85 or 82",
     [](options &o, const char *v) { return v ? parsemodel(v, o.calc) : (o.calc = 85, true); }, withfiles::NO,
     cablekind::NONE, argwant::RUN, {offer::WORDS, "85 82"}},
    {"model", optvalue::REQUIRED, "the value must be 85 or 82",
     [](options &o, const char *v) { return parsemodel(v, o.model); }, withfiles::YES, cablekind::NONE, argwant::RUN,
     {offer::WORDS, "85 82"}},
    {"png-scale", optvalue::REQUIRED, "the value must be 1 to 64",
     [](options &o, const char *v) {
       long n;
       return parsenumber(v, 1, 64, n) && (o.pngscale = static_cast<int>(n), true);
     },
     withfiles::YES},
    {"recv", optvalue::REQUIRED, "", [](options &o, const char *v) { return script(o, options::RECV, v); },
     withfiles::NO, cablekind::NONE, argwant::RUN, {offer::FILES, calcfiles}},
    {"send", optvalue::REQUIRED, "", [](options &o, const char *v) { return script(o, options::SEND, v); },
     withfiles::NO, cablekind::NONE, argwant::RUN, {offer::FILES, calcfiles}},
    {"screen", optvalue::REQUIRED, "", [](options &o, const char *v) { return script(o, options::SCREEN, v); },
     withfiles::NO, cablekind::NONE, argwant::RUN, {offer::FILES}},
    // A batch makes many files: no stream stands for its directory.
    {"batch", optvalue::REQUIRED, "the value must be a directory (- is none)",
     [](options &o, const char *v) { return strcmp(v, "-") != 0 && script(o, options::BATCH, v); }, withfiles::NO,
     cablekind::NONE, argwant::RUN, {offer::DIRS}},
    {"timeout", optvalue::REQUIRED, "the value must be a number of seconds above 0",
     [](options &o, const char *v) { return parseseconds(v, o.timeout); }},
    {"keep-damaged", optvalue::NONE, "", [](options &o, const char *) { return o.keepdamaged = true, true; }},
    {"send-damaged", optvalue::NONE, "", [](options &o, const char *) { return o.senddamaged = true, true; }},
    // Screen dumps have no extension of their own: for --show and --export they are among
    // every file, offered where none of the calculator's files fits.
    {"show", optvalue::NONE, onecontent, [](options &o, const char *) { return content(o, options::SHOW, nullptr); },
     withfiles::YES, cablekind::NONE, argwant::RUN, {}, {offer::FILES, calcfiles}},
    {"export", optvalue::REQUIRED, onecontent, [](options &o, const char *v) { return content(o, options::EXPORT, v); },
     withfiles::YES, cablekind::NONE, argwant::RUN, {offer::DIRS}, {offer::FILES, calcfiles}},
    // The sources are listings, as --export writes them.
    {"build", optvalue::REQUIRED, onecontent, [](options &o, const char *v) { return content(o, options::BUILD, v); },
     withfiles::YES, cablekind::NONE, argwant::RUN, {offer::FILES, "8[25]g"}, {offer::FILES, "txt"}},
    {"ascii", optvalue::NONE, "", [](options &o, const char *) { return o.ascii = true, true; }, withfiles::YES},
    // The name of the program built from the SOURCE that follows: one --name a SOURCE.
    {"name", optvalue::REQUIRED, "give one --name before each SOURCE",
     [](options &o, const char *v) {
       if (!o.names.empty() && o.names.back().first == o.files.size()) return false;
       return o.names.emplace_back(o.files.size(), v), true;
     },
     withfiles::YES},
};

// One long option, argv[i] (its value perhaps argv[i + 1], and then i moves past it). With
// files (--show, --export, --build) only the options that go with them are taken.
argfault readlong(int argc, char **argv, int &i, bool files, cablechoice &chosen, options &opts, argwant &wanted) {
  const char *a = argv[i] + 2;
  const char *eq = strchr(a, '=');
  std::string name = eq ? std::string(a, eq) : std::string(a);
  for (const longopt &o : longopts) {
    if (name != o.name) continue;
    if (files && o.files == withfiles::NO)
      return {argfault::BADVALUE, argv[i], "--show, --export and --build take files, --ascii, --png-scale, --model and --name only"};
    const char *v = eq ? eq + 1 : nullptr;
    std::string given = argv[i];
    if (o.value == optvalue::NONE && v) return {argfault::BADVALUE, given, "it takes no value"};
    if (o.value == optvalue::REQUIRED && !v) {
      if (i + 1 >= argc) return {argfault::NOVALUE, given, ""};
      v = argv[++i];
      given += " ";
      given += v;
    }
    if (v && !*v) return {argfault::NOVALUE, given, ""};
    if (!o.apply(opts, v)) return {argfault::BADVALUE, given, o.must};
    if (o.wants != argwant::RUN) wanted = o.wants;
    if (o.cable != cablekind::NONE) return choosecable(chosen, o.cable, given);
    return {};
  }
  return {argfault::UNKNOWN, argv[i], ""};
}

} // namespace

std::string completion(const std::string &shell) {
  std::vector<completeopt> opts;
  for (const longopt &o : longopts)
    opts.push_back({o.name,
                    o.value == optvalue::NONE       ? completeopt::NONE
                    : o.value == optvalue::REQUIRED ? completeopt::REQUIRED
                                                    : completeopt::OPTIONAL,
                    o.files == withfiles::YES, o.values, o.follow});
  return completionscript(shell, opts);
}

argfault readargs(int argc, char **argv, options &o, uint16_t &port, argwant *wants) {
  argwant wanted = argwant::RUN;
  cablechoice chosen;
  argfault f;
  bool files = contentargs(argc, argv);
  for (int i = 1; i < argc && f.kind == argfault::NONE; i++) {
    const char *a = argv[i];
    if (a[0] == '-' && a[1] == '-') {
      f = readlong(argc, argv, i, files, chosen, o, wanted);
      continue;
    }
    if (files) { // every other argument is a file, - standard input
      o.files.push_back(a);
      continue;
    }
    if (a[0] != '-' && a[0] != '/') continue;
    switch (a[1] | 0x20) {
    case 'p':
      switch (a[2]) {
      case '1': port = 0x3F8; break;
      case '2': port = 0x2F8; break;
      case '3': port = 0x3E8; break;
      case '4': port = 0x2E8; break;
      }
      if (a[2] >= '1' && a[2] <= '4') f = choosecable(chosen, cablekind::SERIALPORT, a); // -p5, -p: ignored
      break;
    case 'a': {
      uint16_t v = 0; // the low 16 bits of the whole number, however many digits
      for (const char *p = a + 2; *p; p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f') d = (*p | 0x20) - 'a' + 10;
        else break;
        v = static_cast<uint16_t>(v * 16 + d);
      }
      port = v;
      f = choosecable(chosen, cablekind::SERIALPORT, a);
      break;
    }
    default:
      f = {argfault::UNKNOWN, a, ""};
    }
  }
  if (wants) *wants = wanted;
  return f;
}

void getcmdline(int argc, char **argv, options &o, uint16_t &port) {
  if (argc == 1) {
    port = getport();
    return;
  }
  argfault f = readargs(argc, argv, o, port);
  if (f.kind != argfault::NONE) badoption(f, argv[0]);
}

static bool startswith(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

bool scriptargs(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    for (const char *p : {"--recv", "--send", "--screen", "--batch"})
      if (!strncmp(argv[i], p, strlen(p)) && (argv[i][strlen(p)] == 0 || argv[i][strlen(p)] == '=')) return true;
  return false;
}

bool contentargs(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    for (const char *p : {"--show", "--export", "--build"})
      if (!strncmp(argv[i], p, strlen(p)) && (argv[i][strlen(p)] == 0 || argv[i][strlen(p)] == '=')) return true;
  return false;
}

bool calcargs(int argc, char **argv) {
  bool calc = false;
  for (int i = 1; i < argc; i++) calc |= !strcmp(argv[i], "--calc") || startswith(argv[i], "--calc=");
  return calc;
}

void usage() {
  printf("Usage: marqil [-p1|-p2|-p3|-p4|-aHEX] [options]\n"
         "       marqil --show|--export=DIR|--build=OUT [--ascii] FILE...\n"
         "Moves variables, groups, backups and screens between this PC and a TI-82 or TI-85\n"
         "on a two-wire serial link cable, a GrayLink or a SilverLink.\n\n"
         "The two-wire cable (its wires on a serial port's modem lines):\n"
         "  -p1 .. -p4      serial port COM1-COM4 (I/O address 0x3F8, 0x2F8, 0x3E8, 0x2E8);\n"
         "                  also written /p1, in either case\n"
         "  -aHEX           serial port at I/O address HEX (eg -a2F8)\n"
         "  --device=PATH   the two-wire cable on this serial device (eg /dev/ttyUSB0) instead\n"
         "The TI-GRAPH LINK cables:\n"
         "  --gray=PATH     the gray serial GrayLink (or an adapter that acts as one) on the\n"
         "                  serial device PATH (eg /dev/ttyUSB0)\n"
         "  --silver[=N]    the N-th USB SilverLink (TI-GRAPH LINK USB; default the first)\n"
         "Without a calculator:\n"
         "  --sim[=85|82]   a virtual TI-85 (default) or TI-82 on a simulated cable\n"
         "  --sim=echo      a peer on the simulated cable that echoes every byte (talk mode)\n"
         "  --sim-load=FILE fill the virtual calculator from a group file (repeatable)\n"
         "  --sim-send=backup  the virtual calculator sends a memory backup on R\n"
         "  --sim-memory=BYTES free memory of the virtual calculator\n"
         "  --sim-quirks    acknowledges of packets with data carry their length\n"
         "  --cable=PATH    a cable to another process through the shared file PATH\n"
         "  --calc[=85|82]  run only a virtual calculator on --cable=PATH, with no screen\n"
         "  --model=85|82   start on the TI-85 (default) or the TI-82 protocol\n"
         "  --png-scale=N   a screen saved as .png draws each pixel N x N (default 4)\n"
         "  --calc --gray=pty  the same behind a GrayLink on a new pseudo-terminal, whose\n"
         "                  path is the first line of output (marqil --gray=PATH uses it)\n"
         "  --help          this text\n"
         "  --version       the version\n\n"
         "Transfers with no terminal, on any of the cables above (run in the order given,\n"
         "then the program ends; every line on standard error starts with \"marqil: \"):\n"
         "  --recv=FILE     wait for the calculator to send; save it as FILE\n"
         "  --send=FILE     send the group file FILE (repeatable; - reads standard input)\n"
         "  --screen=FILE   fetch the screen: FILE.png a picture, any other name a screen dump\n"
         "  --batch=DIR     save transfer after transfer into new files in DIR until a signal\n"
         "  --timeout=SECS  give up when the calculator shows no sign of life for SECS seconds\n"
         "  --keep-damaged  save a receive whose packets failed their checksum, or that left\n"
         "                  variables out, for salvage (the status is still 1)\n"
         "  --send-damaged  send a group file whose checksum does not match its data (or\n"
         "                  that ends before its checksum) all the same\n"
         "A FILE of - is standard output for --recv and --screen.\n"
         "Exit status: 0 done, 1 a transfer failed, was refused or was damaged, 2 bad usage,\n"
         "130 or 143 ended by SIGINT or SIGTERM (--batch too), 128 + N by signal N\n"
         "(SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2).\n\n"
         "A value may follow its option after = or as the next argument (--recv got.85g);\n"
         "the optional values of --sim, --calc and --silver only after =.\n"
         "With no arguments the program asks for the serial port.\n\n"
         "What is in a file, with no cable and no terminal:\n"
         "  marqil --show FILE...          print what each group file, variable, backup or\n"
         "                                 screen dump holds: values, listings, previews\n"
         "  marqil --export=DIR FILE...    write each variable into DIR as NAME.txt (its text\n"
         "                                 or listing, UTF-8) or NAME.png (a picture, a screen)\n"
         "  marqil --build=OUT SOURCE...   turn listings (one program a file, named after the\n"
         "                                 file) into the group file OUT.85g or OUT.82g\n"
         "                                 (an existing OUT is replaced; - is standard output,\n"
         "                                 the model from --model=85|82)\n"
         "  --name=NAME     --build: the name of the program of the SOURCE that follows\n"
         "  --ascii         the text in ASCII spellings (both are read back)\n"
         "A FILE of - is standard input. Exit status: 0 done, 1 a file could not be read or\n"
         "written, was damaged or did not tokenize, 2 bad usage.\n");
}
