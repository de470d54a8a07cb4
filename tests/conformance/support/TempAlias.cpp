// Temporary engine configuration for the conformance tests.
#include "support/TempAlias.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace slt {

// The pattern's six trailing X characters are rewritten in place by mkdtemp, so the string's own
// buffer is passed and afterwards names the created directory.
TempAliases::TempAliases(const std::vector<std::string>& names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-slt-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temp directory");
  root_ = pattern;
  // The stream closes when the constructor returns, so the file is complete before a caller can
  // connect.
  std::ofstream config(root_ / "engine.ini");
  for (const auto& name : names) {
    std::filesystem::create_directories(root_ / name);
    config << "[" << name << "]\nTYPE=STANDARD\nPATH=" << (root_ / name).string() << "\n\n";
  }
  // Overwrite flag 1 replaces any value already set.
  setenv("TARVELIN_ENGINE_CONFIG", (root_ / "engine.ini").c_str(), 1);
}

TempAliases::~TempAliases() {
  // The error_code overload keeps the destructor from throwing; a failed removal goes unreported.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace slt
