// The public SQL logic test scripts, run through the data layer: every record passes or is
// skipped for a documented engine limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common/TempAliases.h"
#include "support/Runner.h"

namespace {

const std::vector<std::string> kScripts = {"select1", "select2", "select3"};

class Scripts : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { aliases_ = new testing_support::TempAliases(kScripts); }
  static void TearDownTestSuite() { delete aliases_; }
  static testing_support::TempAliases* aliases_;
};
testing_support::TempAliases* Scripts::aliases_ = nullptr;

TEST_P(Scripts, EveryRecordPassesOrIsADocumentedSkip) {
  const std::string name = GetParam();
  const auto path = std::filesystem::path(TARVELIN_SLT_DIR) / (name + ".test");
  if (!std::filesystem::exists(path)) {
    // The scripts are kept beside the repository, not in it; CI always has them.
    if (std::getenv("CI")) FAIL() << "missing " << path;
    GTEST_SKIP() << "no " << path << " (configure with -DTARVELIN_SLT_DIR=<folder>)";
  }
  slt::FileResult r = slt::runFile(path.string(), name);
  std::cout << name << ".test: " << r.passed << " passed, " << r.failed << " failed, " << r.skipped
            << " skipped" << std::endl;
  for (const auto& s : r.skipReasons) std::cout << "  skipped " << s << "\n";
  for (const auto& f : r.failures) ADD_FAILURE() << f;
  EXPECT_EQ(r.failed, 0);
  EXPECT_GT(r.passed, 0);
}

INSTANTIATE_TEST_SUITE_P(Select, Scripts, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return info.param; });

}  // namespace
