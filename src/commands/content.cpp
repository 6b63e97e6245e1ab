// What a file holds, with no cable and no terminal: --show prints what every variable of a
// group file, a single-variable file, a backup or a screen dump holds; --export writes each
// of them into a folder as NAME.txt (its value or listing, UTF-8) or NAME.png (a picture or a
// screen), under the batch's rules for names; --build turns listings back into programs, one
// a source file, in a new group file. Every text shown is made from the tables of the token
// and value modules (a byte no table explains is an escape), so no byte of a file reaches the
// terminal raw. Lines about what happened go to standard error, each starting "marqil: ".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "commands/commands.h"
#include "data/data.h"
#include "data/groupfile.h"
#include "data/names.h"
#include "data/tokens.h"
#include "data/values.h"
#include "console/console.h"
#include "commands/commandline.h"
#include "tools/batch.h"
#include "signals.h"
#include "tools/tools.h"

namespace {

void tell(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void tell(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("marqil: ", stderr);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  fflush(stderr);
}

// A path as a line may show it.
std::string shown(const std::string &path) { return path == "-" ? "standard input" : printable(path); }

// The longest file read: a group file's largest size (a source, more: see readsource).
enum : size_t { SOURCEMAX = 4u << 20 };

// A whole file (- standard input), at most max bytes; false with why.
bool readwhole(const std::string &path, size_t max, std::vector<uint8_t> &out, std::string &why) {
  int fd = path == "-" ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return why = strerror(errno), false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (fd) close(fd);
    return why = "it is a directory", false;
  }
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = strerror(errno);
      if (fd) close(fd);
      return false;
    }
    if (got == 0) break;
    if (out.size() + static_cast<size_t>(got) > max) {
      if (fd) close(fd);
      return why = "it is larger than " + std::to_string(max) + " bytes", false;
    }
    out.insert(out.end(), buf, buf + got);
  }
  if (fd) close(fd);
  return true;
}

spelling spell(const options &o) { return o.ascii ? spelling::ASCII : spelling::UNICODE; }

// ---- what a file holds ------------------------------------------------------------------

// A file's contents as views: its variables (a backup's among them, each after the backup's
// own line), or its screen.
struct fileview {
  const calcmodel *model = nullptr;
  std::string what;                 // "TI-85 group file, 3 variables"
  struct item {
    varview view;
    int depth = 0;                  // 1: a variable inside a backup
    std::string backup;             // not empty: no variable, but a backup's summary line
  };
  std::vector<item> items;
  std::vector<std::string> problems; // what is wrong with the file itself
  bool screen = false;               // a screen dump: its one item is the screen, no variable
};

std::string plural(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool readfileview(const std::string &path, spelling sp, fileview &fv, std::string &why) {
  std::vector<uint8_t> bytes;
  if (!readwhole(path, GROUPMAX, bytes, why)) return false;
  fileload f = loadfile(bytes.data(), bytes.size());
  if (!f.why.empty()) return why = f.why, false;
  const calcmodel &m = *f.model;
  fv.model = f.model;
  if (f.badsum) fv.problems.push_back("its checksum does not match its data");
  if (f.trailing) fv.problems.push_back(plural(f.trailing, "byte follows", "bytes follow") + " its checksum");
  if (f.isscreen) {
    fv.what = std::string(m.title) + " screen dump";
    varview v = viewscreen(m, f.screen.data(), f.screen.size(), sp);
    if (v.name.empty()) v.name = "screen";
    if (v.rawname.empty()) v.rawname = {'s', 'c', 'r', 'e', 'e', 'n'};
    fv.screen = true;
    fv.items.push_back({std::move(v), 0, {}});
    return true;
  }
  size_t vars = 0;
  bool backup = false;
  for (const grouprec &r : f.recs) {
    if (r.kind == grouprec::BACKUP) {
      backup = true;
      backupview b = viewbackup(m, r, sp);
      fv.items.push_back({{}, 0, b.summary});
      for (const std::string &p : b.problems) fv.problems.push_back("backup: " + p);
      for (varview &v : b.vars) fv.items.push_back({std::move(v), 1, {}});
      continue;
    }
    vars++;
    fv.items.push_back({viewvariable(m, r.hdr, r.parts.empty() ? std::vector<uint8_t>{} : r.parts[0], sp), 0, {}});
  }
  fv.what = std::string(m.title) + (backup && vars == 0 ? " backup" : " group file, " + plural(vars, "variable", "variables"));
  if (backup && vars) fv.what += " and a backup";
  return true;
}

// A view's first line: its name, kind, size and notes.
std::string headline(const varview &v) {
  std::string s = v.name + ": " + v.kind + ", " + plural(v.size, "byte", "bytes");
  for (const std::string &n : v.notes) s += ", " + n;
  if (!v.problem.empty()) s += ", damaged";
  return s;
}

void printview(const varview &v, const std::string &indent) {
  std::string out = indent + headline(v) + "\n";
  std::string text = v.text;
  if (!text.empty() && text.back() == '\n') text.pop_back(); // a listing's last line end
  if (!text.empty() || v.form == textform::LISTING) {
    size_t at = 0;
    for (;;) {
      size_t nl = text.find('\n', at);
      out += indent + "  " + text.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }
  fwrite(out.data(), 1, out.size(), stdout);
}

// Says what is wrong with a file's bytes; true when anything is.
bool tellproblems(const std::string &path, const fileview &fv) {
  bool any = false;
  for (const std::string &p : fv.problems) tell("%s: %s.", shown(path).c_str(), p.c_str()), any = true;
  for (const fileview::item &it : fv.items)
    if (!it.view.problem.empty())
      tell("%s: %s: %s.", shown(path).c_str(), it.view.name.c_str(), it.view.problem.c_str()), any = true;
  return any;
}

int show(const std::string &path, spelling sp) {
  fileview fv;
  std::string why;
  if (!readfileview(path, sp, fv, why)) {
    tell("Can't show %s: %s.", shown(path).c_str(), why.c_str());
    return 1;
  }
  std::string head = shown(path) + ": " + fv.what + "\n";
  fwrite(head.data(), 1, head.size(), stdout);
  for (const fileview::item &it : fv.items) {
    if (!it.backup.empty()) {
      std::string line = "backup: " + it.backup + "\n";
      fwrite(line.data(), 1, line.size(), stdout);
    } else {
      printview(it.view, it.depth ? "  " : "");
    }
  }
  fflush(stdout);
  return tellproblems(path, fv) ? 1 : 0;
}

// ---- writing files ----------------------------------------------------------------------

// Writes the bytes as the file t (opennew, openfile, openfd) and closes it; false with a line.
bool finish(target &t, const void *p, size_t n, const std::string &what) {
  if (n && t.write(p, n) != n) {
    int e = t.error();
    t.drop();
    tell("Can't write %s: %s.", what.c_str(), strerror(e ? e : EIO));
    return false;
  }
  if (!t.close()) {
    tell("Can't write %s: %s.", what.c_str(), strerror(errno ? errno : EIO));
    return false;
  }
  return true;
}

// ---- the names of files ------------------------------------------------------------------
//
// One rule names every file an export writes: the variable's name as safename spells it
// (letters and digits, tokens in ASCII, other bytes %HH; a program's so that --build reads it
// back), then, where variables of different kinds in the same file share that name and
// extension (a TI-82's program A and real number A), each of them with its kind added after a
// dot: A.program.txt, A.real-number.txt. A file name that is taken still gets its number:
// A-2.txt. --build reverses it: the folder and the extension go, then a number -N, then
// .program.

bool ispicture(const varview &v) { return !v.bits.empty() && v.width && v.height; }
bool isprogram(const varview &v) { return v.kind == "program"; } // the kinds table's word

const char *const programmark = ".program";

// The stem of each item's file (empty for a backup's summary).
std::vector<std::string> filestems(const fileview &fv) {
  if (fv.screen) return {"screen"}; // no variable: no name of the calculator's
  std::vector<std::string> stems;
  for (const fileview::item &it : fv.items)
    stems.push_back(it.backup.empty() ? safename(std::string(it.view.rawname.begin(), it.view.rawname.end()),
                                                 fv.model->pcid, isprogram(it.view))
                                      : "");
  std::vector<std::string> out = stems;
  for (size_t i = 0; i < stems.size(); i++) {
    bool shared = false;
    for (size_t k = 0; k < stems.size() && !stems[i].empty(); k++)
      shared |= k != i && stems[k] == stems[i] && ispicture(fv.items[k].view) == ispicture(fv.items[i].view) &&
                fv.items[k].view.kind != fv.items[i].view.kind;
    if (!shared) continue;
    std::string kind;
    for (char c : fv.items[i].view.kind) kind += c == ' ' ? '-' : c;
    out[i] += isprogram(fv.items[i].view) ? programmark : "." + kind;
  }
  return out;
}

// Every variable is written, or named in a line that says why it was not; the export goes on
// with the next.
int exportfile(savedir &dir, const std::string &path, const options &o) {
  fileview fv;
  std::string why;
  if (!readfileview(path, spell(o), fv, why)) {
    tell("Can't export %s: %s.", shown(path).c_str(), why.c_str());
    return 1;
  }
  int status = tellproblems(path, fv) ? 1 : 0;
  std::vector<std::string> stems = filestems(fv);
  for (size_t i = 0; i < fv.items.size(); i++) {
    const fileview::item &it = fv.items[i];
    if (!it.backup.empty()) continue;
    const varview &v = it.view;
    if (!v.problem.empty()) {
      tell("%s: %s is damaged: not written.", shown(path).c_str(), v.name.c_str());
      continue;
    }
    bool picture = ispicture(v);
    if (!picture && v.form == textform::PREVIEW) {
      tell("%s: %s (%s) has no text form: not written.", shown(path).c_str(), v.name.c_str(), v.kind.c_str());
      continue;
    }
    const std::string &base = stems[i];
    const char *ext = picture ? ".png" : ".txt";
    std::unique_ptr<target> t = opennew(dir, base, ext);
    if (!t) {
      tell("%s: %s (%s) not written: %s.", shown(path).c_str(), v.name.c_str(), v.kind.c_str(),
           whycannot(errno, dir.prefix.c_str()).c_str());
      status = 1;
      continue;
    }
    std::string what = shown(dir.prefix + base + ext) + " (" + v.name + " of " + shown(path) + ")";
    bool ok;
    if (picture) {
      std::string said;
      ok = writepng(*t, v.bits.data(), v.width / 8, v.height, o.pngscale, said);
      if (!ok) cprintf("%s", said.c_str());
      ok = ok && finish(*t, nullptr, 0, what);
      if (!ok) t->drop();
    } else {
      std::string text = v.text;
      if (v.form == textform::VALUE && (text.empty() || text.back() != '\n')) text += '\n';
      ok = finish(*t, text.data(), text.size(), what);
    }
    if (!ok) {
      status = 1;
      continue;
    }
    tell("Wrote %s (%s, %s).", shown(t->path()).c_str(), v.name.c_str(), v.kind.c_str());
  }
  return status;
}

int exportall(const std::string &to, const options &o) {
  struct stat st;
  if (stat(to.c_str(), &st) != 0 && errno == ENOENT && mkdir(to.c_str(), 0777) != 0) {
    tell("Can't make %s: %s.", shown(to).c_str(), strerror(errno));
    return 1;
  }
  savedir dir(to == "." ? "" : to);
  if (dir.fd < 0 || !foldertakes(dir.fd)) {
    int e = dir.fd < 0 ? dir.err : errno;
    tell("Can't write into %s: %s.", shown(to).c_str(), whycannot(e, to.c_str()).c_str());
    return 1;
  }
  // The files are made from files that stay: they reach the disk together, at the end.
  dir.eachsynced = false;
  int status = 0;
  for (const std::string &f : o.files) {
    int s = exportfile(dir, f, o);
    if (s) status = s;
  }
  if (!dir.flushed()) {
    tell("Can't write into %s: %s.", shown(to).c_str(), strerror(errno));
    status = 1;
  }
  return status;
}

// The model a group file's name asks for: .85g or .82g, in either case.
const calcmodel *modelofname(const std::string &path) {
  for (const calcmodel *m : calcmodels) {
    std::string ext = std::string(".8") + m->digit + "g";
    if (path.size() > ext.size() && strcasecmp(path.c_str() + path.size() - ext.size(), ext.c_str()) == 0) return m;
  }
  return nullptr;
}

// A source's file name without the folder and the last extension.
std::string basename_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = b.find_last_of('.');
  if (dot != std::string::npos && dot > 0) b.erase(dot);
  return b;
}

// The program's name in a source's file name, as an export wrote it (see filestems): the
// file name without the folder and the extension, without a number -N, without .program.
std::string stemname(const std::string &path) {
  std::string b = basename_of(path);
  size_t dash = b.find_last_of('-');
  if (dash != std::string::npos && dash > 0 && dash + 1 < b.size() &&
      b.find_first_not_of("0123456789", dash + 1) == std::string::npos)
    b.erase(dash);
  size_t mark = strlen(programmark);
  if (b.size() > mark && b.compare(b.size() - mark, mark, programmark) == 0) b.erase(b.size() - mark);
  return b;
}

// The --name given for the source at index i, if one was.
const std::string *givenname(const options &o, size_t i) {
  for (const auto &n : o.names)
    if (n.first == i) return &n.second;
  return nullptr;
}

// The model of the group file --build writes: OUT's name says it, or --model for "-".
const calcmodel *buildmodel(const std::string &out, const options &o) {
  if (out != "-") return modelofname(out);
  for (const calcmodel *c : calcmodels)
    if (c->number == o.model) return c;
  return nullptr;
}

// A count of bytes with its thousands set apart: 45,012.
std::string thousands(size_t n) {
  std::string d = std::to_string(n);
  for (size_t at = d.size(); at > 3; at -= 3) d.insert(at - 3, ",");
  return d;
}

// What the calculator can hold (the models' table): a program, or the whole group, takes room
// bytes of its memory and chain bytes of one transfer. The line that says which limit it
// passes (who says what takes them), or "".
std::string overlimit(const calcmodel &m, const std::string &who, long room, size_t chain) {
  if (room > m.memory)
    return who + " " + thousands(static_cast<size_t>(room)) + " bytes; a " + m.title + " holds at most " +
           thousands(static_cast<size_t>(m.memory)) + " bytes of variables (its memory)";
  if (chain > m.transfer)
    return who + " " + thousands(chain) + " bytes of a transfer; a transfer carries at most " + thousands(m.transfer) +
           " bytes (the transfer buffer)";
  return "";
}

int build(const std::string &out, const options &o) {
  const calcmodel *m = buildmodel(out, o);
  if (!m && out == "-") {
    tell("bad option --build=-: standard output needs --model=85 or --model=82");
    return 2;
  }
  if (!m) {
    tell("bad option --build=%s: the value must be a file named NAME.85g or NAME.82g, or - with --model",
         printable(out).c_str());
    return 2;
  }
  if (o.model && o.model != m->number) {
    tell("bad option --model=%d: %s is a %s group file", o.model, printable(out).c_str(), m->title);
    return 2;
  }
  for (const auto &n : o.names)
    if (n.first >= o.files.size()) {
      tell("bad option --name=%s: no SOURCE follows it", printable(n.second).c_str());
      return 2;
    }
  if (out == "-" && isatty(1)) {
    tell("Can't build onto a terminal: send standard output to a file or a pipe.");
    return 2;
  }
  std::vector<grouprec> recs;
  std::vector<std::vector<uint8_t>> names;
  size_t section = 0; // the bytes the chunks take in the file
  long room = 0;      // ... of the calculator's memory
  bool failed = false;
  for (size_t i = 0; i < o.files.size(); i++) {
    const std::string &src = o.files[i];
    const std::string *given = givenname(o, i);
    if (src == "-" && !given) {
      tell("Can't build from standard input: give its program's name with --name=NAME before the -.");
      failed = true;
      continue;
    }
    std::vector<uint8_t> text;
    std::string why;
    if (!readwhole(src, SOURCEMAX, text, why)) {
      tell("Can't read %s: %s.", shown(src).c_str(), why.c_str());
      failed = true;
      continue;
    }
    std::string base = given ? *given : basename_of(src);
    std::vector<uint8_t> name;
    if (!programname(*m, given ? base : stemname(src), name)) {
      tell("%s: %s is no %s program name: %s.", shown(src).c_str(), shown(base).c_str(), m->title,
           m->names == NAME_COUNTED ? "1 to 8 letters and digits, a letter first"
                                    : "1 to 8 of A-Z, θ and 0-9, a letter or θ first");
      failed = true;
      continue;
    }
    bool twice = false;
    for (const std::vector<uint8_t> &n : names) twice |= n == name;
    if (twice) {
      tell("%s: a program named %s is built already.", shown(src).c_str(), shown(base).c_str());
      failed = true;
      continue;
    }
    tokenized t = tokenize(*m, std::string_view(reinterpret_cast<const char *>(text.data()), text.size()));
    for (const tokwarning &w : t.warnings) tell("%s:%zu:%zu: warning: %s.", shown(src).c_str(), w.line, w.column, w.what.c_str());
    if (!t.ok) {
      tell("%s:%zu:%zu: %s.", shown(src).c_str(), t.line, t.column, t.why.c_str());
      failed = true;
      continue;
    }
    if (t.bytes.size() > 0xFFFF - 2) {
      tell("%s: the program takes %zu bytes, more than a variable holds (65,533).", shown(src).c_str(), t.bytes.size());
      failed = true;
      continue;
    }
    std::vector<uint8_t> data = {static_cast<uint8_t>(t.bytes.size()), static_cast<uint8_t>(t.bytes.size() >> 8)};
    data.insert(data.end(), t.bytes.begin(), t.bytes.end());
    grouprec r;
    r.hdr = varheader(*m, static_cast<uint16_t>(data.size()), m->progtype, name);
    section += 2 + r.hdr.size() + 2 + data.size();
    long takes = m->room(data.size(), headername(*m, r.hdr).size());
    r.parts.push_back(std::move(data));
    groupread alone;
    alone.recs = {r};
    std::string over = overlimit(*m, shown(src) + ": the program takes", takes, alone.chainbytes());
    if (!over.empty()) {
      tell("%s", over.c_str());
      failed = true;
      continue;
    }
    room += takes;
    recs.push_back(std::move(r));
    names.push_back(name);
  }
  if (failed) {
    tell("Nothing written.");
    return 1;
  }
  if (section > 0xFFFF) {
    tell("The programs take %zu bytes, more than a group file holds (65,535): nothing written.", section);
    return 1;
  }
  groupread all;
  all.recs = recs;
  std::string over = overlimit(*m, "The programs take", room, all.chainbytes());
  if (!over.empty()) {
    tell("%s", over.c_str());
    tell("Nothing written.");
    return 1;
  }
  std::vector<uint8_t> file = groupbytes(*m, recs);
  // An ordinary file there (or a link to one, or a link that leads nowhere) is replaced, and
  // said so; a pipe, a device or standard output is written, never replaced.
  struct stat st;
  bool replaces = out != "-" && lstat(out.c_str(), &st) == 0 &&
                  (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && (stat(out.c_str(), &st) != 0 || S_ISREG(st.st_mode))));
  std::unique_ptr<target> t = out == "-" ? openfd(1, "standard output") : openfile(out.c_str());
  if (!t) {
    int e = errno;
    tell("Can't write %s: %s.", shown(out).c_str(), whycannot(e, out.c_str()).c_str());
    return 1;
  }
  if (!finish(*t, file.data(), file.size(), out == "-" ? "standard output" : shown(out))) return 1;
  tell("%s %s: %s.", replaces ? "Replaced" : "Built", out == "-" ? "standard output" : shown(out).c_str(),
       plural(recs.size(), "program", "programs").c_str());
  return 0;
}

} // namespace

int runcontent(int argc, char **argv) {
  options o;
  uint16_t port = 0x3F8;
  argfault f = readargs(argc, argv, o, port);
  if (f.kind != argfault::NONE) {
    fprintf(stderr, "marqil: %s\n", faultline(f).c_str());
    return 2;
  }
  if (o.files.empty()) {
    tell("nothing to do: name the files for --%s", o.content == options::SHOW ? "show"
                                                 : o.content == options::EXPORT ? "export" : "build");
    return 2;
  }
  if (o.content != options::BUILD && (o.model || !o.names.empty())) {
    if (o.model) tell("bad option --model=%d: of the content commands, only --build takes it", o.model);
    else tell("bad option --name=%s: only --build takes it", printable(o.names[0].second).c_str());
    return 2;
  }
  // A signal while a file is written: its new file goes, and the signal ends the program.
  signalguard signals(STOPSIGNALS, removetemp, false, signalguard::END);
  int status = 0;
  switch (o.content) {
  case options::NOCONTENT: break;
  case options::SHOW:
    for (const std::string &file : o.files) {
      int s = show(file, spell(o));
      if (s) status = s;
    }
    break;
  case options::EXPORT: status = exportall(o.contentto, o); break;
  case options::BUILD: status = build(o.contentto, o); break;
  }
  return status;
}
