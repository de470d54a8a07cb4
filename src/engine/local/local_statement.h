// A statement on a local database: the dialect's text parsed, its table files attached and
// pinned, and SQLite's prepared statement. Execute runs it and hands back a live or copied
// result, or none. Single-threaded; must not outlive its database.
#pragma once

#include "engine/engine.h"
#include "engine/local/local_database.h"
#include "engine/sql/dialect.h"

namespace engine {

class LocalStatement : public Statement {
 public:
  explicit LocalStatement(LocalDatabase& db) : db_(db) {}
  ~LocalStatement() override { clear(); }

  void setLiveRequest(bool live) override { live_ = live; }
  Code prepare(std::string_view text) override;
  Code execute(std::unique_ptr<Cursor>& out) override;

 private:
  void clear();
  Code prepareDropIndex();
  Code prepareView(std::string_view text);
  Code executeView();
  Code executeAlterClauses();
  Code runToEnd();
  // CREATE or DROP VIEW of a view kept as a file of the directory (see views.h).
  bool keptViews() const {
    return (plan_.kind == sql::StatementKind::CreateView ||
            plan_.kind == sql::StatementKind::DropView) &&
           !db_.isDatabaseFile();
  }
  bool createsFromQuery() const {
    return plan_.kind == sql::StatementKind::CreateTable && plan_.asSelectBegin > 0;
  }
  Code run(std::unique_ptr<Cursor>& out);
  // Runs a statement that changes records or tables under the record locks.
  Code runGuarded(std::unique_ptr<Cursor>& out, bool wholeTables);

  LocalDatabase& db_;
  bool live_ = false;
  bool prepared_ = false;
  bool noOp_ = false;
  sql::Plan plan_;
  // The first parameter of the statement, as written and where: nothing gives parameters a
  // value, so a statement with one is refused when it runs (a NULL bound silently would
  // give a plausible but wrong result).
  std::string unbound_;
  sql::TextPlace unboundPlace_;
  Bound bound_;
  StmtPtr stmt_;
  std::string viewText_;  // CREATE VIEW: the statement kept in the view's file
  std::string viewPath_;  // DROP VIEW: the view's file
  std::string selectText_;  // CREATE TABLE ... AS: the query's text as prepared
};

}  // namespace engine
