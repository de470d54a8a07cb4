// Files being written and their leftovers (leftovers.h). A file being written is named
// "<final name>.tarvelin-new.<pid>.<start ticks>": the process id and its start time since boot,
// as processes.h tells processes apart.
#include "engine/local/leftovers.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string_view>

#include "engine/local/processes.h"

namespace engine {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMark = ".tarvelin-new";
constexpr std::string_view kJournal = "-journal";

bool allDigits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the file named `name` is one being written, and then whether its writer has ended.
bool isLeftover(std::string_view name) {
  const std::size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view owner = name.substr(at + kMark.size());
  if (owner.ends_with(kJournal)) owner.remove_suffix(kJournal.size());
  if (owner.empty()) return true;  // the older form names no writer: none writes it any more
  if (owner.front() != '.') return false;
  owner.remove_prefix(1);
  const std::size_t dot = owner.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view pid = owner.substr(0, dot), ticks = owner.substr(dot + 1);
  long id = 0;
  if (pid.empty() || !allDigits(pid) || !allDigits(ticks) ||
      std::from_chars(pid.data(), pid.data() + pid.size(), id).ec != std::errc())
    return false;
  const std::string started = ticks.empty() ? "" : processes::bootId() + "/" + std::string(ticks);
  return !processes::isAlive(id, started);
}

}  // namespace

std::string writingName(const std::string& path) {
  const processes::Identity& me = processes::self();
  const std::size_t slash = me.started.find('/');
  const std::string ticks = slash == std::string::npos ? "" : me.started.substr(slash + 1);
  return path + std::string(kMark) + "." + std::to_string(me.pid) + "." + ticks;
}

void removeLeftovers(const std::string& directory) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    // Unlinking removes a link itself, never what it names; a directory is never a leftover.
    if (isLeftover(name) && !fs::is_directory(entry.symlink_status(ec)))
      ::unlink(entry.path().c_str());
  }
}

}  // namespace engine
