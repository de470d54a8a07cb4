// A temporary alias for tests against the real engine: a fresh directory of table files and
// an engine configuration naming it STANDARD1 (plus any extra sections), made the
// configuration in force through TARVELIN_ENGINE_CONFIG; removed again at the end. Each test
// gets its own directory, so test programs may run in parallel. Test thread only.
#pragma once

#include <memory>
#include <string>

#include "common/TempAliases.h"
#include "data/TQuery.h"
#include "data/TSession.h"

class TempAlias {
 public:
  // `extraIni` is appended to the configuration after the STANDARD1 section; "$DIR" in it
  // stands for STANDARD1's directory.
  explicit TempAlias(const std::string& extraIni = "");
  ~TempAlias();
  TempAlias(const TempAlias&) = delete;
  TempAlias& operator=(const TempAlias&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& configPath() const { return config_; }
  void writeConfig(const std::string& text);  // replaces the configuration file

  // A session of its own for this test (the default session stays untouched).
  TSession& session() { return *session_; }
  // A query on STANDARD1 in this test's session; live requested.
  std::unique_ptr<TQuery> query(const std::string& sql, bool live = true);
  // Runs a statement that gives no result (CREATE, INSERT...); fails the test otherwise.
  void exec(const std::string& sql);
  // Opens a query on `sql` and returns it open.
  std::unique_ptr<TQuery> open(const std::string& sql, bool live = true);

 private:
  testing_support::TempAliases aliases_;
  std::string dir_;
  std::string config_;
  std::unique_ptr<TSession> session_;
};
