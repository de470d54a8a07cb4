// A temporary engine configuration for a test program: aliases of local databases, each in a
// directory of its own under one temp directory that is removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace slt {

class TempAliases {
 public:
  // Writes the configuration with one STANDARD alias per name and points the engine at it
  // (TARVELIN_ENGINE_CONFIG). Call before the first database connection of the process.
  explicit TempAliases(const std::vector<std::string>& names);
  ~TempAliases();
  std::filesystem::path directory(const std::string& name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
};

}  // namespace slt
