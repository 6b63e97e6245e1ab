// The terminal backend's keys: a thread of their own reads the raw bytes of standard input,
// decodes them (keydecode.h) and fills the key queue; Ctrl-C becomes the break, Ctrl-Z the
// suspend, and on the Linux text console the real Shift keys are followed.
#include <cerrno>
#include <csignal>
#include <linux/tiocl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "clock.h"
#include "console/termbackend.h"

namespace termback {

void termbackend::startreader() {
  if (pipe(wake) != 0) wake[0] = wake[1] = -1;
  thread = std::thread([this] { reader(); });
}

void termbackend::stopreader() {
  quit = true;
  if (wake[1] >= 0) (void)!write(wake[1], "x", 1);
  if (thread.joinable()) thread.join();
  if (wake[0] >= 0) close(wake[0]), close(wake[1]);
}

// Called by the program: the reader drops the input it has not delivered (the terminal's
// unread bytes, a sequence half decoded), then the program's thread goes on.
void termbackend::droptyped() {
  std::unique_lock<std::mutex> g(dropm);
  if (!thread.joinable()) {
    tcflush(0, TCIFLUSH);
    return;
  }
  unsigned long want = ++dropasks;
  if (wake[1] >= 0) (void)!write(wake[1], "d", 1); // else the reader sees it within its poll
  dropcv.wait_for(g, std::chrono::seconds(2), [&] { return dropsdone >= want || quit; });
}

// Whether the program asked for a drop the reader has not made yet (asked: the latest ask).
bool termbackend::dropasked(unsigned long &asked) {
  std::lock_guard<std::mutex> g(dropm);
  asked = dropasks;
  return dropasks != dropsdone;
}

void termbackend::pump(bool wait) {
  checkstop();
  if (!wait) {
    if (resized || (dirty && coarsems() - lastdraw >= FRAME_MS)) draw();
    return;
  }
  while (!keywait(100)) {
    checkstop();
    if (resized) draw();
  }
}

// chars: beside each code, the character it stands for (0: none), as the decoder gives it.
void termbackend::deliver(const std::string &codes, const std::u32string &chars) {
  for (size_t i = 0; i < codes.size(); i++) {
    auto c = static_cast<uint8_t>(codes[i]);
    if (i < chars.size() && chars[i]) {
      keypushchar(c, chars[i]); // a typed character: its glyph, and itself for the line
    } else if (c == 0 && i + 1 < codes.size()) {
      keypush(0);
      keypush(static_cast<uint8_t>(codes[++i]));
    } else if (c == KB_CTRLC) {
      breakpush(); // Ctrl-C is "both Shift keys", never a key
    } else if (c == KB_CTRLZ && suspendkey()) {
      suspendreq = 1; // Ctrl-Z, as the terminal's own suspend key would
    } else {
      keypush(c);
    }
  }
}

void termbackend::reader() {
  enum { SHIFTPOLL_MS = 5, IDLEPOLL_MS = 100, STOPGRACE_MS = 3000 };
  keydecoder dec(keys);
  shiftstate shifts;
  std::string out;
  std::u32string chars;
  char buf[256];
  long lastbyte = 0, stopseen = 0;
  bool typed = false;
  pollfd fds[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
  while (!quit) {
    long now = nowms();
    int timeout = consoleshift ? SHIFTPOLL_MS : IDLEPOLL_MS;
    if (dec.waiting()) timeout = static_cast<int>(std::clamp(lastbyte + ESCTIMEOUT_MS - now, 0L, long{timeout}));
    int n = poll(fds, wake[0] >= 0 ? 2 : 1, timeout);
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char w[16];
      (void)!read(wake[0], w, sizeof w); // the end, or a drop asked for
      if (quit) break;
    }
    if (unsigned long asked; dropasked(asked)) {
      tcflush(0, TCIFLUSH); // bytes the terminal sent that no one has read
      dec.clear();
      out.clear();
      chars.clear();
      {
        std::lock_guard<std::mutex> g(dropm);
        dropsdone = asked;
      }
      dropcv.notify_all();
      continue; // what poll saw on standard input is gone
    }
    now = nowms();
    if (n > 0 && fds[0].fd >= 0 && fds[0].revents) {
      ssize_t got = read(0, buf, sizeof buf);
      if (got > 0) {
        dec.feed(std::string_view(buf, got), out, &chars);
        lastbyte = now;
        typed = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[0].fd = -1; // the terminal went away
        if (!stopsig) stopsig = SIGHUP;
      }
    }
    if (dec.waiting() && now - lastbyte >= ESCTIMEOUT_MS) dec.expire(out, &chars);
    if (!out.empty()) {
      deliver(out, chars);
      out.clear();
      chars.clear();
    }
    if (consoleshift) {
      char sub = TIOCL_GETSHIFTSTATE; // the keyboard's shift state
      if (ioctl(0, TIOCLINUX, &sub) == 0) setshiftstate(shifts.update(static_cast<unsigned char>(sub), typed, now));
      typed = false;
    }
    // A stop signal that the program does not act on (it is busy outside the console
    // calls): give the terminal back and leave.
    if (stopsig) {
      if (!stopseen) stopseen = now;
      else if (now - stopseen > STOPGRACE_MS) endbysignal(stopsig);
    }
  }
}

} // namespace termback
