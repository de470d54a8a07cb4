// The temporary alias of the engine tests (see TempAlias.h).
#include "support/TempAlias.h"

#include <gtest/gtest.h>

#include <atomic>

#include "data/Exceptions.h"

namespace {
// The process-wide atomic counter gives each call its own name, Test1, Test2 and so on, so
// sessions of parallel fixtures never share a name.
std::string sessionName() {
  static std::atomic<int> n{0};
  return "Test" + std::to_string(++n);
}
}  // namespace

TempAlias::TempAlias(const std::string& extraIni)
    : dir_(aliases_.directory("STANDARD1").string()), config_(aliases_.configPath().string()) {
  std::string extra = extraIni;
  // Each four-character "$DIR" is replaced by STANDARD1's directory before the text is appended.
  for (size_t p; (p = extra.find("$DIR")) != std::string::npos;) extra.replace(p, 4, dir_);
  writeConfig(aliases_.standardSections({"STANDARD1"}) + extra);
  // The session is made only after the configuration naming STANDARD1 is written.
  session_ = std::make_unique<TSession>(sessionName());
}

TempAlias::~TempAlias() {
  // The session is closed before aliases_ is destroyed.
  session_.reset();
}

void TempAlias::writeConfig(const std::string& text) {
  aliases_.writeConfig(text);
}

std::unique_ptr<TQuery> TempAlias::query(const std::string& sql, bool live) {
  auto q = std::make_unique<TQuery>("Query1");
  q->setSessionName(session_->sessionName());
  q->setDatabaseName("STANDARD1");
  q->setRequestLive(live);
  q->SQL().setText(sql);
  return q;
}

// A statement without a result must make Open() throw ENoResultSet; an opened result fails the
// test, and any other exception passes through.
void TempAlias::exec(const std::string& sql) {
  auto q = query(sql, false);
  try {
    q->Open();
    ADD_FAILURE() << "a result from: " << sql;
  } catch (const ENoResultSet&) {
  }
}

std::unique_ptr<TQuery> TempAlias::open(const std::string& sql, bool live) {
  auto q = query(sql, live);
  q->Open();
  return q;
}
