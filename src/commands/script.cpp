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

#include "cable/twowire.h"
#include "clock.h"
#include "commands/cablechoice.h"
#include "commands/commands.h"
#include "commands/script.h"
#include "console/console.h"
#include "data/data.h"
#include "data/groupfile.h"
#include "link/link.h"
#include "commands/commandline.h"
#include "signals.h"
#include "tools/batch.h"
#include "tools/tools.h"

namespace {

// ---- messages on standard error, and the progress bar -------------------------------------

// What the transfers tell on standard error: the lines of say, and the progress of the packets
// the link reports, as a bar drawn in place when standard error is a terminal, else a line a
// packet.
struct scriptout : linkobserver {
  bool tty = false;      // standard error is a terminal: the progress bar is drawn in place
  bool barshown = false;
  enum direction { IN, OUT } dir = IN;
  std::string curname;     // the variable whose data comes next
  int parts = 0, part = 0; // data parts of the current variable (a backup has three)
  long pktstart = 0, lastdraw = 0;

  void clearbar() {
    if (!barshown) return;
    fprintf(stderr, "\r%79s\r", "");
    barshown = false;
  }

  void vsay(const char *fmt, va_list ap) {
    clearbar();
    fputs("marqil: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    fflush(stderr);
  }
  void say(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
  }

  // A transfer begins: its direction and what it brings.
  void begin(direction d, const char *name) {
    dir = d;
    curname = name, parts = 0;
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

  // The link's trace is the full-screen program's: nobody sees it here.
  void variable(const std::string &name, int n) override {
    curname = name;
    parts = n;
    part = 0;
  }

  void progress(const uint8_t *rec, unsigned done) override {
    if (rec[1] != C_DATA) return;
    unsigned len = rec[2] | rec[3] << 8;
    std::string name = curname.empty() ? "data" : curname;
    if (parts > 1) name += " part " + std::to_string(part + 1);
    long now = nowms();
    if (done == 0) pktstart = now, lastdraw = 0;
    if (done == PKT_CUT) return clearbar();
    if (done == PKT_DONE) {
      part++;
      clearbar();
      if (!tty) say("%s %s, %u bytes", dir == IN ? "Received" : "Sent", name.c_str(), len);
      return;
    }
    if (tty && (now - lastdraw >= 100 || done == len)) {
      drawbar(name, done, len, now - pktstart);
      lastdraw = now;
    }
  }
};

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

// One run of the transfers: the options, the link of the cable, and what is told.
struct scriptrun {
  const options &opt;
  tilink &L;
  scriptout &out;
  const signalguard &sig;
  // What ends a write that waits on a pipe: a stop signal (the time limit is the link's alone).
  stoptoken filestop = {};

  void say(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    out.vsay(fmt, ap);
    va_end(ap);
  }
  int stopsig() const { return sig.caught(); }

  // A transfer begins: its direction and what it brings, and the time limit counts from now.
  void begin(scriptout::direction d, const char *name = "") {
    out.begin(d, name);
    L.stop.rearm();
  }

  // What ended a wait that the break (of the given kind) cut short, told in words; the exit
  // status.
  int broken(const char *cut, breakkind kind = BREAK_USER) {
    out.clearbar();
    L.release(); // a line may be left pulled
    if (kind == BREAK_SIGNAL || stopsig()) {
      int s = stopsig() ? stopsig() : SIGINT;
      say("Interrupted by %s%s.", signame(s).c_str(), cut);
      return 128 + s;
    }
    std::string lost = L.lostwhy();
    if (kind == BREAK_LOST || !lost.empty()) {
      say("%s%s.", lost.empty() ? "The cable is lost" : printable(lost).c_str(), cut);
      return 1;
    }
    if (kind == BREAK_STUCK) { // the stuck-low break: no calculator holds both lines low for long
      auto *w = dynamic_cast<twowire *>(&L.transport());
      double s = static_cast<double>(coarsems() - (w ? w->lowsince : coarsems())) / 1000;
      char t[32];
      snprintf(t, sizeof t, "%.1f", s);
      say("Both lines of the cable stayed low for %s second%s: a fault in the cable or at its far end; gave up%s.",
          t, strcmp(t, "1.0") ? "s" : "", cut);
      return 1;
    }
    say("No answer from the calculator for %s: gave up%s.", seconds(opt.timeout).c_str(), cut);
    return 1;
  }

  const char *incut() const { return L.hl ? "; the transfer in progress is not saved" : ""; }

  // A signal that came while no wait was under way (saving a file, say).
  bool signalled() const { return stopsig() != 0; }

  // The file a transfer is saved into, opened before the transfer begins so that a target that
  // cannot be written is known before anything moves: "-" is standard output. A path as a
  // line may show it.
  static std::string shownpath(const std::string &path) { return path == "-" ? "standard output" : printable(path); }
  std::unique_ptr<target> opentarget(const std::string &path) {
    std::unique_ptr<target> t = path == "-" ? openfd(1, "standard output") : openfile(path.c_str());
    if (t) t->stop = &filestop;
    return t;
  }
  int cannotopen(const std::string &path) {
    int e = errno;
    say("Can't write %s: %s.", shownpath(path).c_str(), whycannot(e, path.c_str()).c_str());
    return 1;
  }

  int finishsave(target &t, const std::string &path) {
    if (signalled()) {
      t.drop();
      return broken("; nothing saved");
    }
    try {
      if (!t.close()) {
        say("Can't write %s: %s.", shownpath(path).c_str(), strerror(errno));
        return 1;
      }
    } catch (linebreak &) { // a pipe (or a device) that took no more until a signal came
      t.drop();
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

  int receive(const std::string &path);
  std::string ownername(uint32_t at) const;
  FILE *readstdin(std::string &bytes);
  int sendone(const std::string &arg);
  int screen(const std::string &path);
  int batch(const std::string &dirname);
};

int scriptrun::receive(const std::string &path) {
  std::unique_ptr<target> t = opentarget(path);
  if (!t) return cannotopen(path);
  say("Waiting for the calculator to send...");
  begin(scriptout::IN);
  recvreport rep;
  try {
    rep = L.recv(0);
  } catch (linebreak &b) {
    t->drop();
    return broken(incut(), b.kind);
  }
  recvcheck c = checkrecv(rep);
  if (refused(c)) return 1; // a broken one among them
  haul w;
  arrival a = judgerecv(L, rep, w);
  if (a == arrival::TOOBIG) return say("The transfer is too large for the buffer: nothing saved."), 1;
  if (a == arrival::NOVARS) return say("The calculator sent no variables: nothing saved."), 1;
  savefile(*t, L.records(), L.ctype, SAVE_ALL, 0); // what it says, the console's, nobody sees here
  if (int st = finishsave(*t, path)) return st;
  say("Received %s into %s.", haulwords(w).c_str(), shownpath(path).c_str());
  return salvaged(c, shownpath(path));
}

// The variable a record belongs to: the last header at or before it.
std::string scriptrun::ownername(uint32_t at) const {
  std::string n = "the data";
  recbuf b = L.records();
  for (uint32_t off = 0; off <= at && off < HSIZE && off < L.hl; off = b.next(off))
    if (b.view(off).isheader()) n = shownname(b, off);
  return n;
}

// Standard input read whole into stdinbytes (at most one byte more than the largest group
// file), as a stream of its own over them; nullptr, with the line said, when it cannot be read
// or is larger than that.
FILE *scriptrun::readstdin(std::string &stdinbytes) {
  stdinbytes.clear();
  char buf[4096];
  while (stdinbytes.size() <= GROUPMAX) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR && !stopsig()) continue;
    if (n < 0 && stopsig()) return nullptr; // the caller tells of the signal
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

int scriptrun::sendone(const std::string &arg) {
  bool fromstdin = arg == "-"; // "-" is standard input, read whole before a byte goes out
  std::string path = fromstdin ? "standard input" : arg;
  std::string shown = printable(path);
  std::string stdinbytes; // what --send=- read, held while it is read
  FILE *f = fromstdin ? readstdin(stdinbytes) : fopen(path.c_str(), "rb");
  if (fromstdin && stopsig()) {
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
  begin(scriptout::OUT);
  sendresult lastsend;
  try {
    lastsend = L.sendgroup(g);
  } catch (linebreak &b) {
    return broken(L.hl ? "; the calculator may hold part of what was sent" : "", b.kind);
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

int scriptrun::screen(const std::string &path) {
  std::unique_ptr<target> t = opentarget(path);
  if (!t) return cannotopen(path);
  begin(scriptout::IN, "screen");
  uint8_t asked = L.ctype; // a receive follows the calculator that answers
  recvreport rep;
  try {
    L.sendack(C_SCR);
    rep = L.recv(5);
  } catch (linebreak &b) {
    t->drop();
    return broken("", b.kind);
  }
  if (rep.toobig) return say("The transfer is too large for the buffer: nothing saved."), 1;
  if (rep.how != recvreport::DONE) return say("%s; nothing saved.", printable(rep.why).c_str()), 1;
  recbuf b = L.records();
  uint32_t off = firstdata(b);
  bitmap m = bitmapof(b, off);
  std::string why;
  bool drawn = off < L.hl && b.view(off).cmd() == C_DATA && m.rows != 0;
  if (!drawn || !isscreen(b, off, why)) {
    if (!drawn) say("The calculator sent no screen: nothing saved.");
    else say("The calculator sent no screen (%s): nothing saved.", why.c_str());
    if (const calcmodel *o = othermodel(b, asked))
      say("The calculator is a %s: give --model=%d to ask it in its protocol.", o->title, o->number);
    return 1;
  }
  bool png = pngname(path.c_str());
  if (!savescreen(*t, L, off, path.c_str(), opt.pngscale)) {
    t->drop();
    return say("Can't write %s: the picture could not be made.", shownpath(path).c_str()), 1;
  }
  if (int st = finishsave(*t, path)) return st;
  int model = b.view(off).model()->number; // a screen comes from a known model
  if (png)
    say("Saved the TI-%d screen as %s (%ux%u pixels).", model, shownpath(path).c_str(), m.perrow * 8 * opt.pngscale,
        m.rows * opt.pngscale);
  else
    say("Saved the TI-%d screen as %s.", model, shownpath(path).c_str());
  return 0;
}

int scriptrun::batch(const std::string &dirname) {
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
    begin(scriptout::IN);
    recvreport rep;
    try {
      rep = L.recv(0);
    } catch (linebreak &b) {
      std::string files = "; " + std::to_string(saved) + (saved == 1 ? " file" : " files") + " saved";
      if (b.kind == BREAK_TIMEOUT && !stopsig() && L.hl == 0) {
        L.release();
        say("No transfer for %s: batch ended%s.", seconds(opt.timeout).c_str(), files.c_str());
        return 0;
      }
      return broken((incut() + files).c_str(), b.kind);
    }
    recvcheck c = checkrecv(rep);
    if (refused(c)) continue; // the batch goes on with the next transfer (a broken one among them)
    haul w;
    arrival a = judgerecv(L, rep, w);
    if (a == arrival::TOOBIG) {
      say("A transfer too large for the buffer was not saved.");
      continue;
    }
    if (a == arrival::NOVARS) {
      say("The calculator sent no variables.");
      continue;
    }
    std::string path;
    if (!savebatch(into, L.records(), L.ctype, path)) return say("Can't write %s: %s.", printable(path).c_str(), strerror(errno)), 1;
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
  tilink L;
  return runscript(argc, argv, L);
}

int runscript(int argc, char **argv, tilink &L) {
  options opt;
  uint16_t port = 0x3F8;
  argfault f = readargs(argc, argv, opt, port);
  if (f.kind != argfault::NONE) {
    fprintf(stderr, "marqil: %s\n", faultline(f).c_str());
    return 2;
  }
  if (opt.script.empty()) {
    fprintf(stderr, "marqil: nothing to do: give --recv, --send, --screen or --batch\n");
    return 2;
  }

  signalguard signals(STOPSIGNALS, removetemp, true);
  scriptout out;
  out.tty = isatty(2);

  // The console is the model alone, drawn nowhere: what the commands' procedures print there
  // (a save's trace) nobody sees. No key is read, and none is pressed.
  setscreen(nullptr);
  conreset();

  L.ctype = startmodel(opt, L.ctype);
  L.observer = &out;
  // A wait ends at a stop signal, at a cable lost, or once nothing has moved for --timeout.
  L.stop.signal = signals.flag();
  L.stop.limitms = opt.timeout > 0 ? static_cast<long>(opt.timeout * 1000 + 0.5) : 0;
  L.stop.lostbreaks = true;
  L.stop.rearm();
  scriptrun run{opt, L, out, signals};
  run.filestop.signal = signals.flag();
  int status = 0;
  lineopen line = openline(opt, port, L);
  if (line.how == lineopen::FAILED) {
    const std::string &t = line.text;
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    run.say("%s", b == std::string::npos ? "The cable cannot be used." : printable(t.substr(b, e - b + 1)).c_str());
    status = 1;
  } else {
    L.release();
    for (auto &[op, arg] : opt.script) {
      if (signals.caught()) {
        status = run.broken("");
        break;
      }
      switch (op) {
      case options::RECV: status = run.receive(arg); break;
      case options::SEND: status = run.sendone(arg); break;
      case options::SCREEN: status = run.screen(arg); break;
      case options::BATCH: status = run.batch(arg); break;
      }
      if (status) break;
    }
    out.clearbar();
    L.release();
  }
  // The link may outlive the run (a test looks at the calculator behind it): it is told
  // nothing more, and no signal of this run stops it.
  L.observer = &L.quiet;
  L.stop = stoptoken{};
  return status;
}
