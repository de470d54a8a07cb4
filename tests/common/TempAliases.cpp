// Temporary engine configurations for the test programs (see TempAliases.h).
#include "common/TempAliases.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_support {

TempAliases::TempAliases(const std::vector<std::string>& names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX of the buffer in place, so on success pattern holds the
  // new directory's path; on failure the constructor throws before root_ is set or anything is
  // written.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temp directory");
  root_ = pattern;
  for (const auto& name : names) std::filesystem::create_directories(directory(name));
  writeConfig(standardSections(names));
  // The overwrite flag 1 replaces any earlier value, so the variable names the configuration of
  // the last TempAliases made in the process.
  setenv("TARVELIN_ENGINE_CONFIG", configPath().c_str(), 1);
}

TempAliases::~TempAliases() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::string TempAliases::standardSections(const std::vector<std::string>& names) const {
  std::string text;
  for (const auto& name : names)
    text += "[" + name + "]\nTYPE=STANDARD\nPATH=" + directory(name).string() + "\n\n";
  return text;
}

void TempAliases::writeConfig(const std::string& text) const {
  std::ofstream(configPath(), std::ios::trunc) << text;
}

}  // namespace testing_support
