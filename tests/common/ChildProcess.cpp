// Other processes for tests: see ChildProcess.h.
#include "common/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

void inChild(const std::function<int()>& body) {
  // A body that throws leaves rc at 4, so the parent sees 4 for any failure.
  int rc = 4;
  try {
    rc = body();
  } catch (...) {
  }
  // _exit skips exit handlers and stdio flushing, so the forked copy never runs the test program's
  // own shutdown or returns into its code.
  _exit(rc);
}

std::string sqliteTool(const std::string& file, const std::string& sql) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* argv[] = {"sqlite3", "-batch", file.c_str(), sql.c_str(), nullptr};
  pid_t pid = 0;
  const int rc =
      posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    int status = 0;
    // Reaping the child keeps it from lingering as a zombie.
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return rc == 0 ? out : "no tool";
}

}  // namespace testing_support
