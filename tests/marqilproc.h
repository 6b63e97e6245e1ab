// The real program in a process of its own, its standard streams on descriptors of the
// test's choosing: for what only a process shows (exit statuses, signals, what it writes on
// standard output). Waits are for a state, bounded generously.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// Waits until cond holds, up to limit; false when it never did.
inline bool waitfor(const std::function<bool()> &cond, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct marqilproc {
  pid_t pid = -1;
  int status = -1; // once ended: the exit status, or 128 + the signal that ended it
  // in, out, err: descriptors for its standard input, output and error; -1 for /dev/null.
  explicit marqilproc(const std::vector<std::string> &args, int out = -1, int err = -1, int in = -1) {
    std::vector<char *> argv{const_cast<char *>("marqil")};
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int fds[3] = {in, out, err};
    for (int i = 0; i < 3; i++) {
      if (fds[i] >= 0) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
      else posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i ? O_WRONLY : O_RDONLY, 0);
    }
    if (posix_spawn(&pid, MARQIL_BIN, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  bool ended() {
    if (pid <= 0) return true;
    int st;
    if (waitpid(pid, &st, WNOHANG) != pid) return false;
    status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    pid = -1;
    return true;
  }
  // The exit status; -1 when it has not ended within the limit (it is then killed).
  int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!waitfor([this] { return ended(); }, limit)) return -1;
    return status;
  }
  void signal(int sig) const {
    if (pid > 0) kill(pid, sig);
  }
  ~marqilproc() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  marqilproc(const marqilproc &) = delete;
  marqilproc &operator=(const marqilproc &) = delete;
};
