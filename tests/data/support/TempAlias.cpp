// The temporary alias of the engine tests (see TempAlias.h).
#include "support/TempAlias.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "data/Exceptions.h"

namespace fs = std::filesystem;

namespace {
std::string sessionName() {
  static std::atomic<int> n{0};
  return "Test" + std::to_string(++n);
}
}  // namespace

TempAlias::TempAlias(const std::string& extraIni) {
  std::string pattern = (fs::temp_directory_path() / "tarvelin-data-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  config_ = dir_ + "/engine.ini";
  std::string extra = extraIni;
  for (size_t p; (p = extra.find("$DIR")) != std::string::npos;) extra.replace(p, 4, dir_);
  writeConfig("[STANDARD1]\nTYPE=STANDARD\nPATH=" + dir_ + "\n" + extra);
  setenv("TARVELIN_ENGINE_CONFIG", config_.c_str(), 1);
  session_ = std::make_unique<TSession>(sessionName());
}

TempAlias::~TempAlias() {
  session_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TempAlias::writeConfig(const std::string& text) {
  std::ofstream(config_, std::ios::trunc) << text;
}

std::unique_ptr<TQuery> TempAlias::query(const std::string& sql, bool live) {
  auto q = std::make_unique<TQuery>("Query1");
  q->setSessionName(session_->sessionName());
  q->setDatabaseName("STANDARD1");
  q->setRequestLive(live);
  q->SQL().setText(sql);
  return q;
}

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
