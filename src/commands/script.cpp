// Transfers for scripts: --recv, --send, --screen and --batch run the program's own receive,
// send and save procedures with no terminal, one after another in the order given, on any
// cable. The console is a model nobody sees, so the packet traces go nowhere; what happened
// is told on standard error in plain words, with a progress bar when that is a terminal.
// Every line there starts with "marqil: ", so that it reads as this program's among others.
// Each transfer shares the procedures of its command (R, X, S, B: commands.h) and says what
// happened in its own words.
//
// A wait on the calculator ends as the break ends it in the program: by SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1 or SIGUSR2 (exit status 128 + the signal), or, with --timeout,
// once the lines have not moved for that long (status 1), or when the cable in use is lost or
// both its lines stay low. Either way a transfer cut short saves nothing: a file is only ever
// written once its transfer is complete and exactly what arrived, and moved into place only
// once written whole. The target is opened before the transfer begins, so that one that
// cannot be written is known before anything moves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <string>

#include "cable/bytecable.h"
#include "cable/line.h"
#include "clock.h"
#include "commands/commands.h"
#include "console/console.h"
#include "data/data.h"
#include "data/groupfile.h"
#include "options.h"
#include "tidef.h"
#include "tools/batch.h"
#include "commands/script.h"
#include "tools/tools.h"

namespace {

volatile sig_atomic_t stopsig = 0;
void onsignal(int s) { stopsig = s; }
bool signalseen() { return stopsig != 0; }

// The signals that end the transfers as the break does (status 128 + the signal), and those
// that end the program at once: the new file of a save in progress is removed first.
const int stopsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
const int fatalsignals[] = {SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
                            SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSYS};
struct sigaction oldactions[NSIG];
void onfatal(int s) {
  removetemp();
  sigaction(s, &oldactions[s], nullptr); // the previous handler, or the default, takes it
  raise(s);
}

// ---- messages on standard error ---------------------------------------------------------

bool tty = false;     // standard error is a terminal: the progress bar is drawn in place
bool barshown = false;

void clearbar() {
  if (!barshown) return;
  fprintf(stderr, "\r%79s\r", "");
  barshown = false;
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  clearbar();
  va_list ap;
  va_start(ap, fmt);
  fputs("marqil: ", stderr);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  fflush(stderr);
}

// ---- the wait on the calculator ---------------------------------------------------------

// Stands between the link and the cable in use: every status read notes whether the lines
// moved, and a signal, a cable lost or a calculator silent for too long becomes the break,
// which getbit takes at its next sample.
struct watchline : linedev {
  linedev *in;
  long limitms = 0;     // 0: no time limit
  long seen = 0;        // when the lines last moved
  long lowsince = 0;    // when both lines last went low
  uint8_t levels = 0xFF;
  enum why { NONE, SIGNAL, LOST, TIMEOUT } broke = NONE;

  explicit watchline(linedev *l) : in(l) {}
  void setmcr(uint8_t v) override { in->setmcr(v); }
  uint8_t getmsr() override {
    uint8_t v = in->getmsr();
    long now = coarsems();
    uint8_t lv = v & (MSR_DSR | MSR_CTS);
    if (lv != levels) {
      if (lv == 0) lowsince = now;
      levels = lv, seen = now;
    }
    check(now);
    return v;
  }
  // A byte cable has no lines: its bytes are the signs of life, its tries the samples.
  void bytetry(bool moved) override {
    long now = coarsems();
    if (moved) seen = now;
    check(now);
  }
  // A signal, a cable lost or a calculator silent for too long becomes the break.
  void check(long now) {
    if (broke == NONE) {
      if (stopsig) broke = SIGNAL;
      else if (!linelost().empty()) broke = LOST; // the cable reads as unplugged from now on
      else if (limitms && now - seen >= limitms) broke = TIMEOUT;
      if (broke != NONE) breakpush();
    }
  }
  void idlewait() override { in->idlewait(); }
  // A new wait begins: the time limit counts from now.
  void rearm() {
    keyreset();
    broke = NONE;
    seen = coarsems();
  }
};

watchline *watch;

// ---- progress -----------------------------------------------------------------------------

enum direction { IN, OUT } dir = IN;
std::string curname;  // the variable whose data comes next
int parts = 0, part = 0; // data parts of the current variable (a backup has three)
long pktstart = 0, lastdraw = 0;

// A transfer begins: its direction and what it brings, and the time limit counts from now.
void begin(direction d, const char *name = "") {
  dir = d;
  curname = name, parts = 0;
  watch->rearm();
}

void drawbar(const std::string &name, unsigned done, unsigned len, long ms) {
  char rate[32];
  double bps = ms > 0 ? done * 1000.0 / ms : 0;
  if (bps >= 1024) snprintf(rate, sizeof rate, "%.1f KB/s", bps / 1024);
  else snprintf(rate, sizeof rate, "%.0f B/s", bps);
  enum { BARW = 20 };
  char bar[BARW + 1];
  unsigned fill = len ? static_cast<unsigned>(uint64_t{done} * BARW / len) : unsigned{BARW};
  for (unsigned i = 0; i < BARW; i++) bar[i] = i < fill ? '#' : '.';
  bar[BARW] = 0;
  char line[128];
  snprintf(line, sizeof line, "%s %-12.12s [%s] %u of %u bytes  %s", dir == IN ? "Receiving" : "Sending",
           name.c_str(), bar, done, len, rate);
  fprintf(stderr, "\r%-79.79s", line);
  fflush(stderr);
  barshown = true;
}

void onprogress(const uint8_t *rec, unsigned done) {
  uint8_t cmd = rec[1];
  bool inh = rec >= h && rec < h + HSIZE;
  if (cmd == C_VAR) {
    if (done == PKT_DONE && inh) {
      size_t off = static_cast<size_t>(rec - h);
      curname = shownname(off);
      parts = hbyte(off + 6) == backuptype(hbyte(off) & 0x0F) ? 3 : 1;
      part = 0;
    }
    return;
  }
  if (cmd != C_DATA) return;
  unsigned len = rec[2] | rec[3] << 8;
  std::string name = curname.empty() ? "data" : curname;
  if (parts > 1) name += " part " + std::to_string(part + 1);
  long now = nowms();
  if (done == 0) pktstart = now, lastdraw = 0;
  if (done == PKT_CUT) return clearbar();
  if (done == PKT_DONE) {
    part++;
    clearbar();
    if (!tty) {
      say("%s %s, %u bytes", dir == IN ? "Received" : "Sent", name.c_str(), len);
    }
    return;
  }
  if (tty && (now - lastdraw >= 100 || done == len)) {
    drawbar(name, done, len, now - pktstart);
    lastdraw = now;
  }
}

// ---- the transfers ----------------------------------------------------------------------

std::string seconds(double t) {
  char b[48];
  snprintf(b, sizeof b, "%g second%s", t, t == 1 ? "" : "s");
  return b;
}

std::string signame(int s) {
  const char *abbrev = sigabbrev_np(s);
  return abbrev ? std::string("SIG") + abbrev : "a signal";
}

// What ended a wait that the break (of the given kind) cut short, told in words; the exit
// status.
int broken(const char *cut, breakkind kind = BREAK_USER) {
  clearbar();
  setmcr(3); // a line may be left pulled
  if (watch->broke == watchline::SIGNAL || stopsig) {
    int s = stopsig ? stopsig : SIGINT;
    say("Interrupted by %s%s.", signame(s).c_str(), cut);
    return 128 + s;
  }
  if (kind == BREAK_LOST || watch->broke == watchline::LOST || !linelost().empty()) {
    say("%s%s.", linelost().empty() ? "The cable is lost" : printable(linelost()).c_str(), cut);
    return 1;
  }
  if (kind == BREAK_STUCK) { // the stuck-low break: no calculator holds both lines low for long
    double s = static_cast<double>(coarsems() - watch->lowsince) / 1000;
    char t[32];
    snprintf(t, sizeof t, "%.1f", s);
    say("Both lines of the cable stayed low for %s second%s: a fault in the cable or at its far end; gave up%s.",
        t, strcmp(t, "1.0") ? "s" : "", cut);
    return 1;
  }
  say("No answer from the calculator for %s: gave up%s.", seconds(opt.timeout).c_str(), cut);
  return 1;
}

const char *incut() { return hl ? "; the transfer in progress is not saved" : ""; }

// A signal that came while no wait was under way (saving a file, say).
bool signalled() { return stopsig != 0; }

// The file a transfer is saved into, opened before the transfer begins so that a target that
// cannot be written is known before anything moves: "-" is standard output. A path as a line
// may show it.
std::string shownpath(const std::string &path) { return path == "-" ? "standard output" : printable(path); }
bool opentarget(const std::string &path) {
  if (path == "-") return openfd(1, "standard output");
  return openfile(path.c_str());
}
int cannotopen(const std::string &path) {
  int e = errno;
  say("Can't write %s: %s.", shownpath(path).c_str(), whycannot(e, path.c_str()).c_str());
  return 1;
}

int finishsave(const std::string &path) {
  if (signalled()) {
    dropfile();
    return broken("; nothing saved");
  }
  try {
    if (!closefile()) {
      say("Can't write %s: %s.", shownpath(path).c_str(), strerror(errno));
      return 1;
    }
  } catch (linebreak &) { // a pipe (or a device) that took no more until a signal came
    dropfile();
    return broken("; what it took is cut short");
  }
  return 0;
}

// A receive that may not be saved: says why, and true. (--keep-damaged lets a damaged one be
// saved, for salvage; one that did not end as the protocol ends it never is.)
bool refused(const recvcheck &c) {
  if (c.how == recvcheck::EXACT || (c.how == recvcheck::DAMAGED && opt.keepdamaged)) return false;
  say("%s: nothing saved.", c.why.c_str());
  return true;
}

// After a save: a damaged transfer kept for salvage is still a failure (status 1), said so.
// shown: the path as the line shows it.
int salvaged(const recvcheck &c, const std::string &shown) {
  if (c.how == recvcheck::EXACT) return 0;
  say("%s: %s was saved all the same, for salvage (--keep-damaged).", c.why.c_str(), shown.c_str());
  return 1;
}

int receive(const std::string &path) {
  if (!opentarget(path)) return cannotopen(path);
  say("Waiting for the calculator to send...");
  begin(IN);
  try {
    recv(0);
  } catch (linebreak &b) {
    dropfile();
    return broken(incut(), b.kind);
  }
  recvcheck c = checkrecv(lastrecv);
  if (refused(c)) return 1; // a broken one among them
  haul w;
  arrival a = judgerecv(w);
  if (a == arrival::TOOBIG) return say("The transfer is too large for the buffer: nothing saved."), 1;
  if (a == arrival::NOVARS) return say("The calculator sent no variables: nothing saved."), 1;
  savefile(SAVE_ALL, h);
  if (int st = finishsave(path)) return st;
  say("Received %s into %s.", haulwords(w).c_str(), shownpath(path).c_str());
  return salvaged(c, shownpath(path));
}

// The variable a record belongs to: the last header at or before it.
std::string ownername(uint32_t at) {
  std::string n = "the data";
  for (uint32_t off = 0; off <= at && off < HSIZE && off < hl; off = recnext(off))
    if (hbyte(off + 1) == C_VAR) n = shownname(off);
  return n;
}


std::string stdinbytes; // what --send=- read, held while it is sent

// Standard input read whole (at most one byte more than the largest group file), as a stream
// of its own; nullptr, with the line said, when it cannot be read or is larger than that.
FILE *readstdin() {
  stdinbytes.clear();
  char buf[4096];
  while (stdinbytes.size() <= GROUPMAX) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR && !stopsig) continue;
    if (n < 0 && stopsig) return nullptr; // the caller tells of the signal
    if (n < 0) return say("Can't read standard input: %s.", strerror(errno)), nullptr;
    if (n == 0) break;
    stdinbytes.append(buf, static_cast<size_t>(n));
  }
  if (stdinbytes.size() > GROUPMAX)
    return say("Standard input is larger than any group file: nothing sent."), nullptr;
  if (stdinbytes.empty()) return say("Standard input is empty, not a group file: nothing sent."), nullptr;
  FILE *f = fmemopen(stdinbytes.data(), stdinbytes.size(), "rb");
  if (!f) say("Can't read standard input: %s.", strerror(errno));
  return f;
}

int sendone(const std::string &arg) {
  bool fromstdin = arg == "-"; // "-" is standard input, read whole before a byte goes out
  std::string path = fromstdin ? "standard input" : arg;
  std::string shown = printable(path);
  FILE *f = fromstdin ? readstdin() : fopen(path.c_str(), "rb");
  if (fromstdin && stopsig) {
    if (f) fclose(f);
    return broken("; nothing sent");
  }
  if (!f) return fromstdin ? 1 : (say("Can't open %s: %s.", shown.c_str(), strerror(errno)), 1);
  if (!fromstdin && isdirectory(f)) {
    fclose(f);
    return say("%s is a directory, not a group file.", shown.c_str()), 1;
  }
  // The messages name the file as the prompt's line buffer would hold it: 127 bytes at most.
  groupread g = readgroup(f, path.substr(0, 127), HSIZE);
  fclose(f);
  // A file whose checksum fails is refused before anything moves, as a refusal of the file
  // (status 1, and the transfers after it are not run), unless --send-damaged is given.
  if (g.how == groupread::READ && g.sum != groupread::SUMOK) {
    const char *why = g.sum == groupread::SUMBAD ? "its checksum does not match its data" : "it ends before its checksum";
    if (!opt.senddamaged) return say("%s: %s: not sent (--send-damaged sends it anyway).", shown.c_str(), why), 1;
    say("%s: %s: sending it all the same (--send-damaged).", shown.c_str(), why);
  }
  begin(OUT);
  try {
    sendgroup(g);
  } catch (linebreak &b) {
    dropfile();
    return broken(hl ? "; the calculator may hold part of what was sent" : "", b.kind);
  }
  switch (lastsend.how) {
  case sendresult::SENT:
    if (lastsend.backup) say("Sent a backup from %s.", shown.c_str());
    else say("Sent %d variable%s from %s.", lastsend.vars, lastsend.vars == 1 ? "" : "s", shown.c_str());
    return 0;
  case sendresult::BADFILE:
    say("%s is not a group file, or is cut short: nothing sent.", shown.c_str());
    return 1;
  case sendresult::TOOBIG:
    say("%s is too large for the transfer buffer: nothing sent.", shown.c_str());
    return 1;
  case sendresult::NOACK:
    say("The calculator did not take %s.", ownername(lastsend.at).c_str());
    return 1;
  case sendresult::REFUSED:
    if (lastsend.reply == C_SKIP) say("The calculator refused %s: out of memory.", ownername(lastsend.at).c_str());
    else say("The calculator refused %s (it answered %02x).", ownername(lastsend.at).c_str(), lastsend.reply);
    return 1;
  case sendresult::GAVEUP:
    say("The calculator stopped answering in the middle of the transfer: it gave it up.");
    return 1;
  }
  return 1;
}

int screen(const std::string &path) {
  if (!opentarget(path)) return cannotopen(path);
  begin(IN, "screen");
  try {
    sendack(C_SCR);
    recv(5);
  } catch (linebreak &b) {
    dropfile();
    return broken("", b.kind);
  }
  if (hfull) return say("The transfer is too large for the buffer: nothing saved."), 1;
  if (lastrecv.how != recvreport::DONE) return say("%s; nothing saved.", printable(lastrecv.why).c_str()), 1;
  uint32_t off = firstdata();
  bitmap m = bitmapof(off);
  if (off >= hl || hbyte(off + 1) != C_DATA || m.rows == 0)
    return say("The calculator sent no screen: nothing saved."), 1;
  std::string why;
  if (!isscreen(off, why)) return say("The calculator sent no screen (%s): nothing saved.", why.c_str()), 1;
  bool png = pngname(path.c_str());
  if (!savescreen(off, path.c_str())) {
    dropfile();
    return say("Can't write %s: the picture could not be made.", shownpath(path).c_str()), 1;
  }
  if (int st = finishsave(path)) return st;
  int model = modelofid(hbyte(off))->number; // a screen comes from a known model
  if (png)
    say("Saved the TI-%d screen as %s (%ux%u pixels).", model, shownpath(path).c_str(), m.perrow * 8 * opt.pngscale,
        m.rows * opt.pngscale);
  else
    say("Saved the TI-%d screen as %s.", model, shownpath(path).c_str());
  return 0;
}

int batch(const std::string &dirname) {
  std::string shown = printable(dirname);
  struct stat st;
  if (stat(dirname.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dirname.c_str(), 0777) != 0)
      return say("Can't make the directory %s: %s.", shown.c_str(), strerror(errno)), 1;
  } else if (!S_ISDIR(st.st_mode)) {
    return say("%s is not a directory.", shown.c_str()), 1;
  }
  // The folder is opened once, and must take a new file before anything is received.
  savedir into(dirname);
  if (into.fd < 0) return say("Can't save files in %s: %s.", shown.c_str(), strerror(into.err)), 1;
  if (!foldertakes(into.fd)) return say("Can't save files in %s: %s.", shown.c_str(), strerror(errno)), 1;
  say("Saving every transfer into %s until stopped...", shown.c_str());
  int saved = 0;
  for (;;) {
    begin(IN);
    try {
      recv(0);
    } catch (linebreak &b) {
      std::string files = "; " + std::to_string(saved) + (saved == 1 ? " file" : " files") + " saved";
      if (b.kind == BREAK_USER && watch->broke == watchline::TIMEOUT && !stopsig && hl == 0) {
        setmcr(3);
        say("No transfer for %s: batch ended%s.", seconds(opt.timeout).c_str(), files.c_str());
        return 0;
      }
      return broken((incut() + files).c_str(), b.kind);
    }
    recvcheck c = checkrecv(lastrecv);
    if (refused(c)) continue; // the batch goes on with the next transfer (a broken one among them)
    haul w;
    arrival a = judgerecv(w);
    if (a == arrival::TOOBIG) {
      say("A transfer too large for the buffer was not saved.");
      continue;
    }
    if (a == arrival::NOVARS) {
      say("The calculator sent no variables.");
      continue;
    }
    std::string path;
    if (!savebatch(into, path)) return say("Can't write %s: %s.", printable(path).c_str(), strerror(errno)), 1;
    saved++;
    say("Received %s into %s.", haulwords(w).c_str(), printable(path).c_str());
    salvaged(c, printable(path));
    if (signalled()) return broken(("; " + std::to_string(saved) + (saved == 1 ? " file" : " files") + " saved").c_str());
  }
}

} // namespace

recvcheck checkrecv(const recvreport &r) {
  if (r.how != recvreport::DONE) {
    std::string why = printable(r.why);
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    if (why.empty()) why = "The transfer did not end as a transfer ends";
    return {recvcheck::BROKEN, why};
  }
  std::string why;
  if (r.badsums > 0)
    why = std::to_string(r.badsums) + (r.badsums == 1 ? " packet" : " packets") + " failed the checksum";
  if (r.strays > 0) {
    why += why.empty() ? "" : "; ";
    why += std::to_string(r.strays) + (r.strays == 1 ? " packet belongs" : " packets belong") + " to no variable";
  }
  if (!r.leftout.empty()) {
    why += why.empty() ? "Left out" : "; left out";
    for (size_t i = 0; i < r.leftout.size(); i++) why += (i ? ", " : " ") + printable(r.leftout[i]);
    why += " (under another machine id)";
  }
  if (why.empty()) return {};
  return {recvcheck::DAMAGED, why};
}

int runscript(int argc, char **argv) {
  resetstate();
  argfault f = readargs(argc, argv);
  if (f.kind != argfault::NONE) {
    fprintf(stderr, "marqil: %s\n", faultline(f).c_str());
    return 2;
  }
  if (opt.script.empty()) {
    fprintf(stderr, "marqil: nothing to do: give --recv, --send, --screen or --batch\n");
    return 2;
  }

  struct sigaction sa {}, oldpipe;
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: a signal cuts a sleep on the cable short
  for (int s : stopsignals) sigaction(s, &sa, &oldactions[s]);
  sa.sa_handler = onfatal;
  for (int s : fatalsignals) sigaction(s, &sa, &oldactions[s]);
  waitstopped = signalseen;
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &oldpipe); // a closed standard error is no reason to die mid-save
  stopsig = 0;
  tty = isatty(2);

  // The console is the model alone: drawn nowhere, fed no keys.
  setscreen(nullptr);
  setkeys(nullptr);
  keyreset();
  conreset();

  ctype = startmodel(opt, ctype);
  int status = 0;
  lineopen line = openline(opt, port);
  if (line.how == lineopen::FAILED) {
    const std::string &t = line.text;
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    say("%s", b == std::string::npos ? "The cable cannot be used." : printable(t.substr(b, e - b + 1)).c_str());
    status = 1;
  } else {
    watchline w(currentline());
    watch = &w;
    w.limitms = opt.timeout > 0 ? static_cast<long>(opt.timeout * 1000 + 0.5) : 0;
    linedev *inner = setline(&w);
    pktprogress = onprogress;
    setmcr(3);
    for (auto &[op, arg] : opt.script) {
      if (stopsig) {
        status = broken("");
        break;
      }
      switch (op) {
      case options::RECV: status = receive(arg); break;
      case options::SEND: status = sendone(arg); break;
      case options::SCREEN: status = screen(arg); break;
      case options::BATCH: status = batch(arg); break;
      }
      if (status) break;
    }
    clearbar();
    pktprogress = nullptr;
    setmcr(3);
    setline(inner);
    watch = nullptr;
  }
  dropfile();
  setbytecable(nullptr); // closed here, while the library it goes through is still there
  keyreset();
  waitstopped = nullptr;
  for (int s : stopsignals) sigaction(s, &oldactions[s], nullptr);
  for (int s : fatalsignals) sigaction(s, &oldactions[s], nullptr);
  sigaction(SIGPIPE, &oldpipe, nullptr);
  return status;
}
