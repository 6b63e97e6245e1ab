// What the fuzz targets share: a scratch file per process, a simulated cable that never
// waits for ever, a far end that plays fuzzed bytes back, the PC's link as the full-screen
// program has it, key sources that never run dry, and the non-local exits of the program
// caught in one place.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "cable/simcable.h"
#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "linebreak.h"
#include "link/link.h"
#include "options.h"
#include "vcalc/vcalc.h"

namespace fuzz {

// A file of this process's own in the temporary directory (made once, kept between runs,
// removed when the process ends).
struct scratchfile {
  std::string path;
  ~scratchfile() { unlink(path.c_str()); }
};
inline const std::string &scratch(const char *tag) {
  static scratchfile f = [tag] {
    const char *t = getenv("TMPDIR");
    std::string p = std::string(t && *t ? t : "/tmp") + "/marqil-fuzz-" + tag + ".XXXXXX";
    int fd = mkstemp(p.data());
    if (fd < 0) abort();
    close(fd);
    return scratchfile{p};
  }();
  return f.path;
}

// Replaces the file's contents with these bytes.
inline void writefile(const std::string &path, const uint8_t *p, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, p + done, n - done);
    if (w <= 0) abort();
    done += static_cast<size_t>(w);
  }
  close(fd);
}

// The simulated cable with two limits, either of which ends a wait the way the user's break
// does: a number of status reads in all, and a number of reads in a row on which nothing
// moved (both ends keep their pulls); far fewer once the far end says it has nothing more
// to say. It never rests: a fuzz run does not sleep.
struct boundedline : simcable {
  long budget, stillmax;
  std::function<bool()> spent; // the far end has nothing more to send
  long still = 0;
  uint8_t lastpc = 0xFF, lastfar = 0xFF;
  boundedline(std::unique_ptr<::peer> p, long total, long stillreads)
      : simcable(std::move(p)), budget(total), stillmax(stillreads) {}
  uint8_t getmsr() override {
    if (reads >= budget) throw linebreak{BREAK_USER};
    uint8_t s = simcable::getmsr();
    if (pcpulls() == lastpc && farpulls() == lastfar) {
      if (++still >= stillmax || (still >= SPENTSTILL && spent && spent())) throw linebreak{BREAK_USER};
    } else {
      still = 0;
      lastpc = pcpulls(), lastfar = farpulls();
    }
    return s;
  }
  void idlewait() override {}
  enum { SPENTSTILL = 64 };
};

// A calculator that says what the fuzzer says: it sends the given bytes one at a time, each
// once the link has been idle for a few steps (so that the PC has turned to receive), and
// takes in and drops whatever the PC sends.
class playback : public linkpeer {
public:
  playback(const uint8_t *p, size_t n) : data(p), size(n) { giveupms = 1L << 40; }
  bool spent() const { return pos == size && !link.busy(); }

protected:
  void onbyte(uint8_t) override {}
  void onidle() override {
    if (pos < size && link.idlerun() >= 4) link.send(data + pos++, 1);
  }

private:
  const uint8_t *data;
  size_t size, pos = 0;
};

// The PC's link over a line as the full-screen program has it: its trace and the headers it
// meets on the console (where a calculator's bytes must never act), its waits ended by the
// user's break; and the options of a program started with none.
struct pclink : tilink {
  screenobserver shown;
  options opt;
  explicit pclink(linedev &line) : tilink(line) {
    observer = &shown;
    stop.keys = keybreak;
  }
};

// Keys from a script, then Enter, up to a limit after which the keys run out for good.
struct endlesskeys : keysource {
  std::string script;
  size_t pos = 0;
  long enters = 0, maxenters;
  explicit endlesskeys(std::string s, long max = 4096) : script(std::move(s)), maxenters(max) {}
  void pump(bool) override {
    if (keywaiting()) return;
    if (pos < script.size()) keypush(static_cast<uint8_t>(script[pos++]));
    else if (enters++ < maxenters) keypush('\r');
    else throw scriptend{};
  }
};

// A fresh console (model, keys, a screen that draws nowhere) for one run.
struct console {
  headlessscreen screen;
  endlesskeys keys;
  static void show() {
    if (getenv("MARQIL_FUZZ_SHOW"))
      for (int y = 1; y <= SCRH; y++) fprintf(stderr, "|%s\n", rowtext(y).c_str());
  }
  explicit console(std::string script) : keys(std::move(script)) {
    keyreset();
    conreset();
    setscreen(&screen);
    setkeys(&keys);
    window(1, 2, 80, 23);
  }
  // MARQIL_FUZZ_SHOW=1 in the environment: the screen goes to standard error at the end of
  // each run (to see what an input does).
  ~console() {
    show();
    setscreen(nullptr);
    setkeys(nullptr);
    keyreset();
  }
};

// Runs f; the ways the program leaves a command (a break, the end of the program, keys that
// ran out) end it quietly. Anything else is a finding.
template <class F> void run(F f) {
  try {
    f();
  } catch (linebreak &) {
  } catch (progexit &) {
  } catch (scriptend &) {
  }
}

} // namespace fuzz
