// A temporary engine configuration for a test program: local-database aliases, each with a
// directory of its own under one temp directory that is removed at the end. Every test program
// makes its own, so programs run in parallel never share a table file. Test thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class TempAliases {
 public:
  // Writes a configuration with one STANDARD alias per name (directories created) and points
  // the engine at it (TARVELIN_ENGINE_CONFIG). Make it before the first database connection
  // that should see it.
  explicit TempAliases(const std::vector<std::string>& names = {"STANDARD1"});
  ~TempAliases();
  TempAliases(const TempAliases&) = delete;
  TempAliases& operator=(const TempAliases&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path directory(const std::string& name) const { return root_ / name; }
  std::filesystem::path configPath() const { return root_ / "engine.ini"; }
  // The configuration's text for the given aliases, as the constructor writes it.
  std::string standardSections(const std::vector<std::string>& names) const;
  // Replaces the configuration file's text.
  void writeConfig(const std::string& text) const;

 private:
  std::filesystem::path root_;
};

}  // namespace testing_support
