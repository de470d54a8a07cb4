// Processes told apart by id and start (processes.h), read from /proc.
#include "engine/local/processes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace engine::processes {
namespace {

// A process's state letter and start ("boot/ticks") from /proc; false when it has no entry.
bool readStat(long pid, char& state, std::string& started) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!f || !std::getline(f, line)) return false;
  // The name in parentheses may hold anything; the fields after it are plain.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 20) return false;
  state = fields[0][0];
  started = bootId() + "/" + fields[19];  // field 22 of the line: start time since boot
  return true;
}

}  // namespace

const std::string& bootId() {
  static const std::string id = [] {
    std::ifstream f("/proc/sys/kernel/random/boot_id");
    std::string s;
    std::getline(f, s);
    return s;
  }();
  return id;
}

const Identity& self() {
  static Identity s;
  if (const long pid = getpid(); s.pid != pid) {  // the first use, or a child made by fork
    s.pid = pid;
    char state = 0;
    if (!readStat(pid, state, s.started)) s.started.clear();
  }
  return s;
}

bool isAlive(long pid, const std::string& started) {
  if (pid == self().pid) return started == self().started;  // else an earlier run with our id
  if (pid <= 0) return false;
  char state = 0;
  std::string now;
  if (readStat(pid, state, now))
    return state != 'Z' && state != 'X' && (started.empty() || now == started);
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;  // no /proc: ask the system
}

}  // namespace engine::processes
