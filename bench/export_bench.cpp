// --export at scale: the largest group file of variables written out as one file each, in
// files a second. Two groups of TI-85 strings: 6,553 variables that all have the empty name
// (var.txt, var-2.txt, ... var-6553.txt) and 2,756 variables of names of their own. Beside each
// figure, measured in the same run on the same folder: the yardstick, this machine making as
// many small files with no name and linking them into place in one process, which no export
// can beat. The largest group must export in well under 2 s.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/groupfile.h"

extern char **environ;
using clk = std::chrono::steady_clock;

namespace {

// A group of empty strings (TI-85 type 0x0C), one for each name.
std::vector<uint8_t> groupofnames(const std::vector<std::string> &names) {
  std::vector<grouprec> recs;
  for (const std::string &n : names)
    recs.push_back({grouprec::VARIABLE, varheader(TI85, 2, 0x0C, {n.begin(), n.end()}), {{0, 0}}});
  return groupbytes(TI85, recs);
}

double seconds(clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// marqil --export=dir file, its standard error thrown away; the time it took, or -1.
double exportonce(const std::string &dir, const std::string &file) {
  std::filesystem::remove_all(dir);
  std::string to = "--export=" + dir;
  std::vector<char *> argv = {const_cast<char *>(MARQIL_BIN), to.data(), const_cast<char *>(file.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = clk::now();
  pid_t pid;
  int st = -1;
  if (posix_spawn(&pid, MARQIL_BIN, &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
  auto t1 = clk::now();
  posix_spawn_file_actions_destroy(&fa);
  return st == 0 ? seconds(t0, t1) : -1;
}

// The yardstick: n files of a line each, made with no name and linked into place.
double floorfor(const std::string &dir, size_t n) {
  std::filesystem::remove_all(dir);
  mkdir(dir.c_str(), 0777);
  auto t0 = clk::now();
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < n; i++) {
    int fd = openat(d, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (write(fd, "\n", 1) != 1) return -1;
    char proc[48], name[32];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    snprintf(name, sizeof name, "var-%zu.txt", i);
    if (linkat(AT_FDCWD, proc, d, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    close(fd);
  }
  syncfs(d);
  close(d);
  return seconds(t0, clk::now());
}

} // namespace

int main() {
  char tmpl[] = "/tmp/marqil-export-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
  std::string root = tmpl;
  struct group {
    const char *what;
    std::vector<std::string> names;
  };
  std::vector<group> groups(2);
  groups[0].what = "6,553 empty names";
  groups[0].names.assign(6553, "");
  groups[1].what = "2,756 names";
  for (int i = 0; i < 2756; i++) groups[1].names.push_back("S" + std::to_string(i));
  int status = 0;
  printf("export_bench: --export of a group file, one file a variable (median of 3; the floor: as many files made\n"
         "             with no name and linked into place by one process, in the same run)\n");
  printf("%-20s %8s %10s %12s %12s %7s\n", "group", "bytes", "time", "files/s", "floor f/s", "ratio");
  for (const group &g : groups) {
    std::vector<uint8_t> bytes = groupofnames(g.names);
    std::string file = root + "/in.85g";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) return perror(file.c_str()), 1;
    std::vector<double> runs, floors;
    for (int r = 0; r < 3; r++) { // in turn, so that both see the machine as it is
      runs.push_back(exportonce(root + "/out", file));
      floors.push_back(floorfor(root + "/floor", g.names.size()));
    }
    std::sort(runs.begin(), runs.end());
    std::sort(floors.begin(), floors.end());
    double t = runs[1], fl = floors[1];
    size_t written = 0;
    for (auto &e : std::filesystem::directory_iterator(root + "/out")) written += e.is_regular_file();
    if (runs[0] < 0 || written != g.names.size()) {
      printf("export_bench: %s: the export failed or wrote %zu files\n", g.what, written);
      status = 1;
      continue;
    }
    double n = static_cast<double>(g.names.size());
    printf("%-20s %8zu %8.3f s %12.0f %12.0f %7.2f\n", g.what, bytes.size(), t, n / t, n / fl, t / fl);
    if (bytes.size() > 60000 && t > 2) {
      printf("export_bench: the largest group takes %.2f s, not well under 2 s\n", t);
      status = 1;
    }
  }
  std::filesystem::remove_all(root);
  return status;
}
