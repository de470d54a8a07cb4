// Preparing and running statements of the dialect, with the file work around them: CREATE
// TABLE's new file is removed again when the statement fails or never runs, DROP TABLE removes
// the file, DROP INDEX finds the file that holds the index.
#include "engine/local/local_statement.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/local/columns.h"
#include "engine/local/create_as.h"
#include "engine/local/cursors/cursors.h"
#include "engine/local/decimal_rounding.h"
#include "engine/local/protection.h"
#include "engine/local/views.h"
#include "engine/sql/tokenizer.h"

namespace engine {
namespace fs = std::filesystem;

void LocalStatement::clear() {
  stmt_.reset();
  bound_.pins.release();
  for (const std::string& p : bound_.createdPaths) db_.removeCreatedFile(p);
  bound_ = Bound{};
  sodium_memzero(plan_.password.data(), plan_.password.size());  // a new table password
  plan_ = sql::Plan{};
  viewText_.clear();
  viewPath_.clear();
  prepared_ = false;
  noOp_ = false;
  unbound_.clear();
  unboundPlace_ = {};
}

Code LocalStatement::prepare(std::string_view text) {
  Context& ctx = db_.ctx();
  ctx.beginWork();
  clear();
  // Checked on the raw text, before any rewriting: SQLite would stop reading at a NUL, so the
  // rest of the statement (a WHERE after a comment holding one) would silently not count.
  if (Code c = ctx.refuseNul(text, "The statement"); c != code::ok) return c;
  std::string context;
  sql::Span at;
  if (Code c = sql::parse(text, plan_, context, &at); c != code::ok) {
    ctx.fail(c, context);
    ctx.placeAt(sql::placeOf(text, at));
    return c;
  }
  if (plan_.kind == sql::StatementKind::DropIndex || plan_.kind == sql::StatementKind::Reindex) {
    const Code c = prepareDropIndex();
    if (c != code::ok) ctx.placeAt(sql::placeOf(text, plan_.indexSpan));
    return c;
  }
  // A database file keeps its views itself: there they are SQLite's own statements, written
  // without this program's text rules, so the file means the same to every tool.
  if (keptViews()) return prepareView(text);
  if (plan_.kind == sql::StatementKind::CreateView) {
    plan_.textRules = false;
    // The file keeps the view for every SQLite tool, which has no INFORMATION_SCHEMA.
    if (plan_.readsInformationTables || plan_.readsInformationColumns) {
      clear();
      return ctx.fail(code::notPermitted,
                      "A view of a database file cannot read INFORMATION_SCHEMA.");
    }
  }
  if (plan_.kind == sql::StatementKind::DropTable && plan_.ifExists &&
      db_.findFile(plan_.files[plan_.target]).empty()) {
    noOp_ = prepared_ = true;
    return code::ok;
  }
  std::size_t failedFile = 0;
  if (Code c = db_.bind(plan_, bound_, &failedFile); c != code::ok) {
    if (failedFile < plan_.fileSpans.size())
      ctx.placeAt(sql::placeOf(text, plan_.fileSpans[failedFile]));
    return c;
  }
  // Date arithmetic, a division, an integer cast or a quantified comparison on a name: the
  // bound tables' declared types tell a DATE column, a decimal, a float, an affinity.
  if (Code c = typeByColumns(db_, text, plan_, bound_, context, &at); c != code::ok) {
    clear();
    ctx.fail(c, context);
    ctx.placeAt(sql::placeOf(text, at));
    return c;
  }
  if (plan_.protection != sql::Plan::Protection::Keep) {
    // One file of many tables is the user's own SQLite file: it is never rewritten.
    if (db_.isDatabaseFile()) {
      clear();
      return ctx.fail(code::notPermitted,
                      "A table password protects a table file of a directory alias, not a "
                      "table inside one database file.");
    }
    prepared_ = true;  // the file is rewritten at execute; SQLite prepares nothing
    return code::ok;
  }
  // Before SQLite compiles the statement, which brings the tables' triggers in with it.
  for (std::size_t i = 0; i < bound_.schemas.size(); ++i)
    if (!bound_.schemas[i].empty()) keepDecimalScale(db_, bound_.schemas[i], bound_.tables[i]);
  sql::OffsetMap map;
  std::string rendered;
  if (Code c = renderStatement(db_, plan_, bound_, rendered, &map); c != code::ok) {
    clear();
    return c;
  }
  if (!plan_.alterClauses.empty()) {
    // Several clauses: the first is checked now, each runs as a statement of its own.
    map = sql::OffsetMap{};
    rendered = sql::render(plan_, bound_.schemas, bound_.tables, 0, plan_.alterHeadEnd, &map);
    rendered += " ";
    map.append(1, {});
    rendered += sql::render(plan_, bound_.schemas, bound_.tables, plan_.alterClauses[0].first,
                            plan_.alterClauses[0].second, &map);
  }
  if (createsFromQuery()) {
    // CREATE TABLE ... AS prepares its query alone: execute makes the table (see create_as.h).
    map = sql::OffsetMap{};
    rendered = selectText_ = sql::render(plan_, bound_.schemas, bound_.tables,
                                         plan_.asSelectBegin, std::string::npos, &map);
  }
  const std::string table = bound_.names.size() == 1 ? bound_.names[0] : std::string();
  int errorAt = -1;
  if (Code c = db_.prepareUser(rendered, stmt_, table, &errorAt); c != code::ok) {
    if (const std::string view = brokenView(db_, bound_); !view.empty()) {
      ctx.fail(c, "in the view " + view);  // the fault is in the view's text, not this one
    } else if (errorAt >= 0) {
      ctx.placeAt(sql::placeOf(text, map.original(errorAt)));
    } else if (!ctx.entries.empty()) {
      // "no such column: h.Nope" in an ON clause comes without a place: find the name.
      const std::string& message = ctx.entries.front().context;
      for (const char* prefix : {"no such column: ", "ambiguous column name: "})
        if (message.rfind(prefix, 0) == 0)
          ctx.placeAt(sql::placeOf(text, sql::findName(text, message.substr(strlen(prefix)))));
    }
    clear();
    return c;
  }
  if (sqlite3_bind_parameter_count(stmt_.get()) > 0)
    for (const sql::Token& tok : sql::tokenize(text))
      if (tok.kind == sql::TokenKind::Variable) {
        unbound_ = clip(text.substr(tok.begin, tok.end - tok.begin), 60);
        unboundPlace_ = sql::placeOf(text, {tok.begin, tok.end});
        break;
      }
  prepared_ = true;
  return code::ok;
}

// DROP INDEX name, REINDEX name: the index lives in one of the directory's table files.
Code LocalStatement::prepareDropIndex() {
  Context& ctx = db_.ctx();
  std::error_code ec;
  std::vector<fs::path> files;
  if (db_.isDatabaseFile()) {
    files.push_back(db_.databaseFile());  // the one file, main, holds every index
  } else if (!plan_.files.empty()) {
    // the index of the table file named with it
    const std::string path = db_.findFile(plan_.files[0]);
    if (path.empty()) return ctx.fail(code::tableNotFound, plan_.files[0]);
    if (fs::is_symlink(path, ec)) return ctx.fail(code::tableNameRefused, plan_.files[0]);
    files.push_back(path);
  } else {
    for (const auto& entry : fs::directory_iterator(db_.directory(), ec))
      if (!entry.is_symlink(ec) && entry.is_regular_file(ec) && entry.path().extension() == ".db")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  }
  for (const fs::path& file : files) {
    std::string schema = "main", table;
    const std::string base = file.stem().string();
    if (!db_.isDatabaseFile() &&
        db_.attachPath(file.string(), false, schema, table, base) != code::ok) {
      ctx.begin();  // a file that is no table file holds no index either
      continue;
    }
    StmtPtr s;
    if (db_.prepareInternal("SELECT 1 FROM " + sql::quoteIdent(schema) +
                                ".sqlite_schema WHERE type='index' AND name=?1 COLLATE NOCASE",
                            s) != SQLITE_OK)
      continue;
    sqlite3_bind_text(s.get(), 1, plan_.indexName.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_ROW) continue;
    s.reset();
    db_.pin(file.string());
    bound_.pins.db = &db_;
    bound_.pins.paths.push_back(file.string());
    const std::string text =
        (plan_.kind == sql::StatementKind::Reindex ? "REINDEX " : "DROP INDEX ") +
        sql::quoteIdent(schema) + "." + sql::quoteIdent(plan_.indexName);
    if (Code c = db_.prepareUser(text, stmt_, file.filename().string()); c != code::ok) {
      clear();
      return c;
    }
    prepared_ = true;
    return code::ok;
  }
  if (plan_.ifExists) {
    noOp_ = prepared_ = true;
    return code::ok;
  }
  if (plan_.kind == sql::StatementKind::Reindex && !db_.findFile(plan_.indexName + ".db").empty()) {
    // REINDEX table: the statement as written, with the table file attached
    plan_.kind = sql::StatementKind::Other;
    plan_.files = {plan_.indexName + ".db"};
    plan_.bareNames = {false};
    if (Code c = db_.bind(plan_, bound_); c != code::ok) return c;
    const std::string text = "REINDEX " + sql::quoteIdent(bound_.schemas[0]) + "." +
                             sql::quoteIdent(bound_.tables[0]);
    if (Code c = db_.prepareUser(text, stmt_, plan_.files[0]); c != code::ok) {
      clear();
      return c;
    }
    prepared_ = true;
    return code::ok;
  }
  return ctx.fail(code::syntaxError, "no such index: " + plan_.indexName);
}

// CREATE VIEW checks its SELECT now and writes the view's file when it runs; DROP VIEW finds
// the file now and removes it when it runs.
Code LocalStatement::prepareView(std::string_view text) {
  Context& ctx = db_.ctx();
  const std::string existing = findView(db_, plan_.viewName);
  if (plan_.kind == sql::StatementKind::DropView) {
    if (existing.empty() && !plan_.ifExists)
      return ctx.fail(code::tableNotFound, "There is no view " + plan_.viewName + ".");
    viewPath_ = existing;
    noOp_ = existing.empty();
    prepared_ = true;
    return code::ok;
  }
  if (!existing.empty() && plan_.ifNotExists) {
    noOp_ = prepared_ = true;
    return code::ok;
  }
  if (!existing.empty()) return ctx.fail(code::tableExists, "A view is named " + plan_.viewName + ".");
  if (!db_.findFile(plan_.viewName + ".db").empty())
    return ctx.fail(code::tableExists, plan_.viewName + ".db");
  if (Code c = db_.bind(plan_, bound_); c != code::ok) return c;
  if (Code c = checkView(db_, plan_, bound_); c != code::ok) {
    clear();
    return c;
  }
  bound_.pins.release();  // the check is done; the view reads its tables afresh when used
  viewText_ = std::string(text);
  prepared_ = true;
  return code::ok;
}

Code LocalStatement::executeView() {
  if (plan_.kind == sql::StatementKind::CreateView) return writeView(db_, plan_, viewText_);
  std::error_code ec;
  if (!fs::remove(viewPath_, ec))
    return db_.ctx().fail(code::tableNotFound, "There is no view " + plan_.viewName + ".");
  prepared_ = false;
  return code::ok;
}

// ALTER TABLE with several clauses: one statement per clause, all in one transaction, each
// prepared when the ones before it have run (a clause may name a field the one before added).
Code LocalStatement::executeAlterClauses() {
  Context& ctx = db_.ctx();
  stmt_.reset();
  const std::string head = sql::render(plan_, bound_.schemas, bound_.tables, 0, plan_.alterHeadEnd);
  if (Code c = db_.execInternal("SAVEPOINT tarvelin_alter"); c != code::ok) return c;
  for (auto [begin, end] : plan_.alterClauses) {
    StmtPtr s;
    const std::string text =
        head + " " + sql::render(plan_, bound_.schemas, bound_.tables, begin, end);
    Code c = db_.prepareUser(text, s, plan_.files[plan_.target]);
    int rc = SQLITE_OK;
    if (c == code::ok && (rc = sqlite3_step(s.get())) != SQLITE_DONE)
      c = ctx.failSqlite(db_.handle(), rc, plan_.files[plan_.target]);
    if (c != code::ok) {
      s.reset();
      db_.execInternal("ROLLBACK TO tarvelin_alter");
      db_.execInternal("RELEASE tarvelin_alter");
      return c;
    }
  }
  return db_.execInternal("RELEASE tarvelin_alter");
}

Code LocalStatement::runToEnd() {
  int rc;
  while ((rc = sqlite3_step(stmt_.get())) == SQLITE_ROW) {
  }
  sqlite3_reset(stmt_.get());
  if (rc == SQLITE_DONE) return code::ok;
  const std::string table = bound_.names.size() == 1 ? bound_.names[0] : std::string();
  Code c = db_.ctx().failSqlite(db_.handle(), rc, table);
  db_.rollbackIfOpen();
  // A damaged file is attached afresh by the next statement.
  if (c == code::tableDamaged) {
    stmt_.reset();
    bound_.pins.release();
    prepared_ = false;
    for (const std::string& p : bound_.paths)
      if (!db_.isPinnedByOthers(p, 0)) db_.detach(p);
  }
  return c;
}

Code LocalStatement::execute(std::unique_ptr<Cursor>& out) {
  Context& ctx = db_.ctx();
  ctx.beginWork();
  out.reset();
  if (!prepared_) return ctx.fail(code::notPrepared, "");
  if (noOp_) return code::ok;
  if (!unbound_.empty()) {
    ctx.fail(code::parameterUnbound, "Parameter " + unbound_);
    ctx.placeAt(unboundPlace_);
    return code::parameterUnbound;
  }
  // A statement that writes waits until no result copied meanwhile still reads the table files.
  if (!stmt_ || !sqlite3_stmt_readonly(stmt_.get()))
    if (Code c = db_.settleCopies(); c != code::ok) return c;
  if (keptViews()) return executeView();
  if (plan_.protection != sql::Plan::Protection::Keep) {
    Code c = changeProtection(db_, plan_, bound_);
    clear();  // the file was detached: a second run prepares again
    return c;
  }
  sqlite3_reset(stmt_.get());
  const bool changesTable = plan_.kind == sql::StatementKind::DropTable ||
                            plan_.kind == sql::StatementKind::AlterTable ||
                            !plan_.alterClauses.empty();
  const bool changesRows = (plan_.kind == sql::StatementKind::Query ||
                            plan_.kind == sql::StatementKind::Other) &&
                           !sqlite3_stmt_readonly(stmt_.get());
  // A trigger naming a column would keep ALTER TABLE from dropping or renaming it.
  if ((plan_.kind == sql::StatementKind::AlterTable || !plan_.alterClauses.empty()) &&
      static_cast<std::size_t>(plan_.target) < bound_.schemas.size())
    dropDecimalScale(db_, bound_.schemas[plan_.target], bound_.tables[plan_.target]);
  if (changesTable || changesRows) return runGuarded(out, changesTable);
  return run(out);
}

// A statement that would change a record another holder has locked is refused and changes
// nothing: SQLite reports every row it is about to change to the guard, and the statement runs
// in a transaction of its own that is rolled back when the guard objects. Checking the rows
// themselves (rather than a WHERE clause) also covers triggers, REPLACE and foreign keys.
Code LocalStatement::runGuarded(std::unique_ptr<Cursor>& out, bool wholeTables) {
  Context& ctx = db_.ctx();
  std::vector<StatementGuard::Target> targets;
  std::vector<std::string> named;  // how messages name each target
  for (std::size_t i = 0; i < bound_.paths.size(); ++i) {
    if (bound_.schemas[i].empty()) continue;  // a view: its tables are bound on their own
    targets.push_back({db_.lockName(bound_.paths[i], bound_.tables[i]), bound_.schemas[i],
                       bound_.tables[i]});
    named.push_back(i < bound_.names.size() ? bound_.names[i] : targets.back().lockTable);
  }
  // The user's own name for the table file, never anything about the holder.
  auto refuse = [&](const std::string& lockName) {
    std::string name = lockName;
    for (std::size_t i = 0; i < targets.size(); ++i)
      if (targets[i].lockTable == lockName) name = named[i];
    ctx.begin();
    out.reset();
    return ctx.fail(code::recordLocked, name);
  };
  StatementGuard guard;
  std::string refused;
  if (Code c = guard.begin(db_.recordLocks(), db_.handle(), targets, wholeTables, refused);
      c != code::ok)
    return c;
  if (!refused.empty()) return refuse(refused);
  if (wholeTables) return run(out);
  if (Code c = db_.execInternal("BEGIN"); c != code::ok) return c;
  const Code c = run(out);
  if (guard.refused(refused)) {
    db_.rollbackIfOpen();
    return refuse(refused);
  }
  if (c != code::ok) {
    db_.rollbackIfOpen();
    return c;
  }
  if (Code e = db_.execInternal("COMMIT"); e != code::ok) {
    db_.rollbackIfOpen();
    out.reset();
    return e;
  }
  return code::ok;
}

Code LocalStatement::run(std::unique_ptr<Cursor>& out) {
  Context& ctx = db_.ctx();
  if (!plan_.alterClauses.empty()) return executeAlterClauses();
  // Statements that change structure give no result, whatever SQLite's program reports.
  const bool givesRows =
      plan_.kind == sql::StatementKind::Query || plan_.kind == sql::StatementKind::Other;
  if (givesRows && sqlite3_column_count(stmt_.get()) > 0) {
    if (live_ && plan_.shape.plain && bound_.views.empty()) {
      if (Code c = openLiveCursor(db_, plan_, bound_, stmt_.get(), out); c != code::ok) return c;
      if (out) return code::ok;
    }
    Code c = openCopyCursor(db_, plan_, bound_, stmt_.get(), out);
    if (c == code::tableDamaged) runToEnd();  // detaches the damaged file
    return c;
  }
  if (createsFromQuery()) {
    if (Code c = createTableAs(db_, plan_, bound_, stmt_.get(), selectText_); c != code::ok) {
      clear();  // no new empty file stays behind
      return c;
    }
    bound_.createdPaths.clear();  // the new table file is kept
    return code::ok;
  }
  const bool drop = plan_.kind == sql::StatementKind::DropTable;
  const std::string dropped = drop ? bound_.paths[plan_.target] : std::string();
  if (drop && db_.isPinnedByOthers(dropped, 1))
    return ctx.fail(code::recordLocked, "The table " + plan_.files[plan_.target] + " is in use.");
  if (Code c = runToEnd(); c != code::ok) {
    if (!bound_.createdPaths.empty()) clear();  // no new empty file stays behind
    return c;
  }
  bound_.createdPaths.clear();  // the new table file is kept
  if (drop) {
    // The file goes with its table, unless it still holds other tables (a file made by some
    // other SQLite program): those are not the user's to lose by this statement.
    StmtPtr rest;
    bool empty =
        db_.prepareInternal("SELECT 1 FROM " + sql::quoteIdent(bound_.schemas[plan_.target]) +
                                ".sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
                                "ESCAPE '\\'",
                            rest) == SQLITE_OK &&
        sqlite3_step(rest.get()) == SQLITE_DONE;
    rest.reset();
    stmt_.reset();
    bound_.pins.release();
    db_.detach(dropped);
    std::error_code ec;
    if (empty && !db_.isDatabaseFile()) {  // a database file stays, whatever it still holds
      fs::remove(dropped, ec);
      fs::remove(dropped + "-journal", ec);
    }
    prepared_ = false;
  }
  return code::ok;
}

}  // namespace engine
