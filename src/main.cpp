// The entry point: the command line decides which program runs, the full-screen one on a
// terminal, the virtual calculator alone, the transfers for scripts, or what files hold.
#include <unistd.h>

#include <cstdio>

#include "commands/commands.h"
#include "console/terminal.h"
#include "link/link.h"
#include "commands/commandline.h"
#include "tools/tools.h"
#include "vcalc/vcalc.h"

int main(int argc, char **argv) {
  argwant wants;
  options o;
  uint16_t port = 0x3F8;
  argfault f = readargs(argc, argv, o, port, &wants);
  if (wants == argwant::HELP) return usage(), 0;
  if (wants == argwant::VERSION) return printf("%s\n", version), 0;
  if (wants == argwant::COMPLETION) return fputs(completion(o.completion).c_str(), stdout) < 0 || fflush(stdout) != 0;
  // Where no full-screen program runs (a calculator alone, transfers for scripts, no
  // terminal), a bad option is one line and status 2; on a terminal the help pages show it.
  bool calc = calcargs(argc, argv);
  if (contentargs(argc, argv)) return runcontent(argc, argv); // it names its own bad option
  bool fullscreen = !calc && !scriptargs(argc, argv) && isatty(0) && isatty(1);
  if (f.kind != argfault::NONE && !fullscreen) {
    fprintf(stderr, "marqil: %s\n", faultline(f).c_str());
    return 2;
  }
  if (calc) return o.gray.empty() ? runcalc(o) : runcalcgray(o);
  if (scriptargs(argc, argv)) return runscript(argc, argv);
  if (!fullscreen) {
    fprintf(stderr, "marqil: standard input and output must be a terminal\n");
    return 2;
  }
  tilink link; // the program's link: tistart reads the arguments again, with the help pages for a bad one
  return terminalmain(
      [&] {
        try {
          return tistart(argc, argv, link);
        } catch (progexit &e) {
          return e.status;
        }
      },
      removetemp);
}
