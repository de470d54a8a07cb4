// The public SQL logic test scripts, run through the data layer: every record passes or is
// skipped for a documented engine limit. The select scripts check queries at large, the
// evidence scripts one language feature each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "common/TempAliases.h"
#include "support/Runner.h"

namespace {

const std::vector<std::string> kScripts = {
    "select1",
    "select2",
    "select3",
    "evidence/in1",
    "evidence/in2",
    "evidence/slt_lang_aggfunc",
    "evidence/slt_lang_createtrigger",
    "evidence/slt_lang_createview",
    "evidence/slt_lang_dropindex",
    "evidence/slt_lang_droptable",
    "evidence/slt_lang_droptrigger",
    "evidence/slt_lang_dropview",
    "evidence/slt_lang_reindex",
    "evidence/slt_lang_replace",
    "evidence/slt_lang_update",
};

// Records skipped on purpose, by script and line, each with its reason: the local dialect's
// INTEGER holds 32 bits and VARCHAR(n) at most n characters, and a view lives in the alias
// directory, so there are no temporary views. (Triggers, refused too, are skipped by the
// runner wherever they stand.)
const std::map<std::string, std::map<int, std::string>> kSkips = {
    {"evidence/slt_lang_aggfunc",
     {{470, "1<<63 does not fit a 32-bit INTEGER field"},
      {473, "1<<63 does not fit a 32-bit INTEGER field"},
      {480, "expects the 64-bit values refused at lines 470 and 473"},
      {484, "expects the 64-bit values refused at lines 470 and 473"},
      {491, "expects the 64-bit values refused at lines 470 and 473"},
      {496, "expects the 64-bit values refused at lines 470 and 473"}}},
    {"evidence/slt_lang_replace",
     {{37, "'insert or replace' is longer than its VARCHAR(16) field"},
      {41, "expects the value refused at line 37"},
      {57, "'insert or replace (new)' is longer than its VARCHAR(16) field"},
      {61, "expects the value refused at line 57"}}},
    {"evidence/slt_lang_createview",
     {{47, "no temporary views: a view is a file of the alias directory"},
      {51, "no temporary views: a view is a file of the alias directory"},
      {114, "drops the temporary view of line 47"},
      {118, "drops the temporary view of line 51"}}},
};

// The alias of a script: its name without the folder.
std::string aliasOf(const std::string& script) {
  return std::filesystem::path(script).filename().string();
}

class Scripts : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> names;
    for (const std::string& s : kScripts) names.push_back(aliasOf(s));
    aliases_ = new testing_support::TempAliases(names);
  }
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
  const auto skips = kSkips.find(name);
  slt::FileResult r = slt::runFile(path.string(), aliasOf(name),
                                   skips == kSkips.end() ? std::map<int, std::string>{}
                                                         : skips->second);
  std::cout << name << ".test: " << r.passed << " passed, " << r.failed << " failed, " << r.skipped
            << " skipped" << std::endl;
  for (const auto& s : r.skipReasons) std::cout << "  skipped " << s << "\n";
  for (const auto& f : r.failures) ADD_FAILURE() << f;
  EXPECT_EQ(r.failed, 0);
  EXPECT_GT(r.passed, 0);
}

INSTANTIATE_TEST_SUITE_P(Select, Scripts, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return aliasOf(info.param); });

}  // namespace
