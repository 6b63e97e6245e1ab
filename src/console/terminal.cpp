// The terminal backend: the console model drawn through ncursesw, keys read by a thread of
// their own, and the terminal put back as it was on every way out. This file takes the
// terminal over and gives it back; termbackend.h lists the files that do the rest.
#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <linux/tiocl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/termbackend.h"

#include <termcap.h> // tgetent

namespace termback {

bool termbackend::start(std::string &err) {
  chooseglyphs();
  if (!savesettings(err) || !openscreen(err)) return false;
  takeinput();
  learnterminal();
  startreader();
  return true;
}

// The settings of standard input (and of standard output, when it is another terminal)
// that every way out puts back. Only settings that were read are put back.
bool termbackend::savesettings(std::string &err) {
  if (tcgetattr(0, &savedin) != 0) {
    err = "cannot read the settings of the terminal";
    return false;
  }
  struct stat si, so;
  outseparate = fstat(0, &si) == 0 && fstat(1, &so) == 0 && si.st_rdev != so.st_rdev &&
                tcgetattr(1, &savedout) == 0;
  return true;
}

// A terminal type as a line may show it: printable ASCII, which every type name is, and any
// other byte as \xHH, so that the variable's bytes never act on the terminal.
static std::string shownterm(const char *term) {
  std::string s;
  for (const char *p = term; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    s += c > 0x20 && c < 0x7F && c != '\\' ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return s;
}

// curses on a terminal whose type is known and that can place its cursor anywhere; from
// here on every way out restores the terminal.
bool termbackend::openscreen(std::string &err) {
  const char *term = getenv("TERM");
  // A terminal type without a description is refused before newterm, which would keep
  // memory of its own on that failure.
  const std::string unknown = term && *term ? "TERM=" + shownterm(term) + ": no description of this terminal type is installed"
                                            : "TERM is not set: the type of this terminal is unknown";
  if (!term || !*term || tgetent(nullptr, term) != 1) {
    err = unknown;
    return false;
  }
  installsignals(); // before newterm, so that curses keeps its hands off these signals
  screen = newterm(nullptr, stdout, stdin);
  if (!screen) {
    restoresignals();
    err = unknown;
    return false;
  }
  set_term(screen);
  if (!capstr("cup")) { // a full screen needs a cursor that can be placed anywhere
    endwin();
    delscreen(screen);
    screen = nullptr;
    tcsetattr(0, TCSANOW, &savedin);
    restoresignals();
    err = "TERM=" + shownterm(term ? term : "") + " cannot place the cursor; a full-screen terminal is needed";
    return false;
  }
  active = 1;
  registeratexit();
  return true;
}

// Raw bytes on standard input whatever it is: no line editing, no translation, no signals.
// The reader thread owns standard input, and curses never peeks at it while drawing.
void termbackend::takeinput() {
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  typeahead(-1);
  idlok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);

  termios t;
  if (tcgetattr(0, &t) == 0) {
    t.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK | BRKINT);
    t.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    def_prog_mode();
  }
  tcgetattr(0, &rawin);
}

// What this terminal can do: its colours, an alternate screen, its key strings, the
// Shift keys of the Linux console, and the bytes of the emergency restore.
void termbackend::learnterminal() {
  setupcolours();
  altscreen = !cap("rmcup").empty();
  keys = defaultkeytable(capstr);
  char sub = TIOCL_GETSHIFTSTATE; // the keyboard's shift state
  consoleshift = ioctl(0, TIOCLINUX, &sub) == 0;
  buildrestore();
  for (auto &s : stale) s = true;
}

void termbackend::stop(bool leavescreen) {
  stopreader();
  std::string after = leavescreen ? lastscreen() : std::string();
  endwin();
  tcsetattr(0, TCSADRAIN, &savedin);
  if (outseparate) tcsetattr(1, TCSADRAIN, &savedout);
  active = 0;
  for (size_t done = 0; done < after.size();) {
    ssize_t n = write(1, after.data() + done, after.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += n;
  }
  delscreen(screen);
  screen = nullptr;
  restoresignals();
}

} // namespace termback

int terminalmain(const std::function<int()> &body, void (*cleanup)()) {
  using namespace termback;
  leftbehind = cleanup;
  termbackend tb;
  std::string err;
  if (!tb.start(err)) {
    fprintf(stderr, "marqil: %s\n", err.c_str());
    return 2;
  }
  setscreen(&tb);
  setkeys(&tb);
  int status = 0, sig = 0;
  std::exception_ptr failure;
  try {
    status = body();
  } catch (termsignal &s) {
    sig = s.sig;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!sig) sig = tb.pendingstop();
  if (sig || failure) termback::cleanup(); // a save cut short by the signal leaves nothing behind
  setscreen(nullptr);
  setkeys(nullptr);
  tb.stop(!failure && !sig);
  if (sig) {
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  if (failure) std::rethrow_exception(failure);
  return status;
}
