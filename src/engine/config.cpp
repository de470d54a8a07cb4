// Configuration file parsing. The format is deliberately small: [ALIAS] sections of NAME=value
// lines, comments with ; or #. A file that exists but cannot be understood stops the engine
// start, naming the line, rather than being half-used.
#include "engine/config.h"
#include "engine/sql/tokenizer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace engine {
namespace fs = std::filesystem;
namespace {
using sql::upper;

std::string trim(std::string s) {
  // The byte is passed as unsigned char, so bytes above 0x7F (UTF-8) reach isspace as valid
  // values.
  auto blank = [](unsigned char c) { return std::isspace(c); };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
  return s;
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Without a usable HOME the password database is asked, and "/" is the last resort.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string xdg(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore a relative path.
  if (value && *value == '/') return value;
  return homeDirectory() + "/" + fallback;
}

// Reads a regular file whole. Anything else (a directory, a FIFO that would block the start
// until someone writes to it, a device) is refused without waiting.
bool readRegularFile(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  // A read returning 0 is end of file and ends the loop. An interrupted read is retried, and any
  // other error makes the result false.
  for (ssize_t n = 0; ok && (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

Code malformed(std::string& context, int line, const std::string& what) {
  context = "Line " + std::to_string(line) + ": " + what;
  if (context.size() > 128) context.resize(128);
  return code::configMalformed;
}

}  // namespace

std::string configFilePath() {
  // An empty TARVELIN_ENGINE_CONFIG counts as unset.
  if (const char* path = std::getenv("TARVELIN_ENGINE_CONFIG"); path && *path) return path;
  return xdg("XDG_CONFIG_HOME", ".config") + "/tarvelin/engine.ini";
}

std::string defaultDataDirectory() {
  return xdg("XDG_DATA_HOME", ".local/share") + "/tarvelin/STANDARD1";
}

Code loadConfig(std::vector<Alias>& aliases, std::string& context) {
  aliases.clear();
  const std::string file = configFilePath();
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, gives only the built-in alias.
  if (!fs::exists(file, ec)) {
    Alias a{"STANDARD1", "STANDARD", defaultDataDirectory(), {}, true};
    a.params = {"TYPE=STANDARD", "PATH=" + a.path};
    aliases.push_back(a);
    return code::ok;
  }
  std::string content;
  if (!readRegularFile(file, content)) {
    context = "The file " + file + " cannot be read.";
    context.resize(std::min<std::size_t>(context.size(), 128));
    return code::configMalformed;
  }
  std::istringstream in(content);
  // The directory that relative PATH values are resolved against.
  const fs::path base = fs::absolute(fs::path(file), ec).parent_path();
  std::string raw;
  int number = 0;
  Alias* current = nullptr;
  // Checks the alias just ended. It runs at each new section and at end of file, so the line named
  // is that of the next header or the last line.
  auto finish = [&](int line) -> Code {
    if (!current) return code::ok;
    if (current->type.empty())
      return malformed(context, line, "alias " + current->name + " has no TYPE");
    if ((current->type == "STANDARD" || current->type == "SQLITE") && current->path.empty())
      return malformed(context, line, "alias " + current->name + " has no PATH");
    return code::ok;
  };
  while (std::getline(in, raw)) {
    ++number;
    if (raw.find('\0') != std::string::npos)
      return malformed(context, number, "a NUL character (code 0) stands in the line");
    const std::string line = trim(raw);
    // A comment must start the line: a ';' after a value stays part of the value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (Code c = finish(number); c != code::ok) return c;
      // A lone "[" fails the first test, so substr is not reached for it. "[ ]" fails the second
      // test.
      if (line.back() != ']' || trim(line.substr(1, line.size() - 2)).empty())
        return malformed(context, number, "a section needs a name in brackets");
      const std::string name = trim(line.substr(1, line.size() - 2));
      // Names compare in upper case, so [Data] after [DATA] is refused.
      for (const Alias& a : aliases)
        if (upper(a.name) == upper(name))
          return malformed(context, number, "alias " + name + " is defined twice");
      aliases.push_back({name, {}, {}, {}, false});
      // current is re-pointed after each push_back, so a reallocation of aliases never leaves it
      // dangling.
      current = &aliases.back();
      continue;
    }
    // The line is split at the first '=', so "PATH=a=b" has the value "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return malformed(context, number, "a line needs NAME=value");
    if (!current)
      return malformed(context, number, "a NAME=value line stands outside any [ALIAS] section");
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key.empty()) return malformed(context, number, "a line needs NAME=value");
    current->params.push_back(key + "=" + value);
    // A repeated TYPE or PATH line overrides the earlier one, while params keep every line.
    if (upper(key) == "TYPE") current->type = upper(value);
    if (upper(key) == "PATH") {
      // A relative directory is taken from the configuration file's own directory.
      fs::path p(value);
      // An empty PATH clears the path, which finish reports for STANDARD and SQLITE. With the file
      // in /etc/tarvelin, "../data" becomes /etc/data.
      current->path = value.empty() ? std::string()
                                    : (p.is_absolute() ? p : base / p).lexically_normal().string();
    }
  }
  // A file with no section at all yields no aliases and ok.
  return finish(number);
}

}  // namespace engine
