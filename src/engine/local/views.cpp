// Views as files of the alias directory, their expansion into a statement's WITH list, and the
// choice of each ORDER BY term's collation from the declared type of the column it names.
#include "engine/local/views.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/local/columns.h"
#include "engine/local/information_schema.h"
#include "engine/local/leftovers.h"
#include "engine/sql/text_rules.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine {
namespace fs = std::filesystem;
namespace {

// SQLite's affinity rules: a declared type holding INT, REAL, FLOA, DOUB, or none of CHAR,
// CLOB, TEXT and BLOB, gives numbers (DATE, MONEY and BOOLEAN too).
bool holdsNumbers(std::string_view declared) {
  const sql::Affinity a = sql::affinityOf(declared);
  return a != sql::Affinity::None && a != sql::Affinity::Text;
}

// A column of numbers orders without a collation (numbers order as numbers, and the column's
// index can give the order); a NOCASE one without regard to case; any other alphabetically.
void collateAs(sql::OrderTerm& term, bool numbers, bool noCase) {
  if (numbers) {
    term.collation.clear();
  } else if (noCase) {
    term.collation = std::string(text_rules::kNoCase);
  }
}

// A term naming a column that every table of the statement declares as numbers needs no
// collation: numbers order as numbers anyway, and an index on the column can still give the
// order. A column declared COLLATE NOCASE in every table orders without regard to case.
// Returns whether a term names no table's column (ORDER BY 2, or a name the result gives):
// see chooseByResult.
bool chooseCollations(LocalDatabase& db, sql::Plan& plan, const Bound& bound) {
  bool byResult = false;
  for (sql::OrderTerm& term : plan.orderTerms) {
    term.collation = std::string(text_rules::kAlphabetical);
    byResult = byResult || term.ordinal > 0;
    if (term.column.empty()) continue;
    bool found = false, numbers = true, noCase = true;
    for (std::size_t i = 0; i < bound.schemas.size(); ++i) {
      if (bound.schemas[i].empty()) continue;  // a view: its columns are not declared here
      const char *type = nullptr, *collation = nullptr;
      if (sqlite3_table_column_metadata(db.handle(), bound.schemas[i].c_str(),
                                        bound.tables[i].c_str(), term.column.c_str(), &type,
                                        &collation, nullptr, nullptr, nullptr) != SQLITE_OK)
        continue;
      found = true;
      numbers = numbers && holdsNumbers(type ? type : "");
      noCase = noCase && collation && sql::upper(collation) == "NOCASE";
    }
    byResult = byResult || !found;
    if (found) collateAs(term, numbers, noCase);
  }
  return byResult;
}

// A query's term by number, or by a name of the result that is no table's column, takes its
// collation from the column the result reads there, as SQLite reports it for the statement
// `text` (rendered with the alphabetical collation for such terms). Nothing changes for a
// statement SQLite cannot prepare (its own prepare reports why) or a term that is not a column.
void chooseByResult(LocalDatabase& db, sql::Plan& plan, const std::string& text) {
  StmtPtr s;
  if (db.prepareInternal(text, s) != SQLITE_OK) return;
  const int n = sqlite3_column_count(s.get());
  for (sql::OrderTerm& term : plan.orderTerms) {
    if (term.collation != text_rules::kAlphabetical) continue;
    int at = term.ordinal - 1;
    if (term.ordinal == 0 && !term.column.empty())
      for (int i = 0; i < n && at < 0; ++i)
        if (const char* name = sqlite3_column_name(s.get(), i);
            name && sql::upper(name) == sql::upper(term.column))
          at = i;
    if (at < 0 || at >= n) continue;
    const char* schema = sqlite3_column_database_name(s.get(), at);
    const char* table = sqlite3_column_table_name(s.get(), at);
    const char* column = sqlite3_column_origin_name(s.get(), at);
    const char *type = nullptr, *collation = nullptr;
    if (!schema || !table || !column ||
        sqlite3_table_column_metadata(db.handle(), schema, table, column, &type, &collation,
                                      nullptr, nullptr, nullptr) != SQLITE_OK)
      continue;
    collateAs(term, holdsNumbers(type ? type : ""),
              collation && sql::upper(collation) == "NOCASE");
  }
}

// A view's file holds one statement; anything larger is no view file (a link to an endless
// device is refused as a link, but a huge regular file is refused here).
constexpr std::size_t kViewFileLimit = 1 << 20;

// Reads a view's file as table files are opened: never through a link, never a FIFO or a
// device, never more than a view file can hold. Fails naming the file.
Code readViewFile(Context& ctx, const std::string& path, const std::string& name,
                  std::string& out) {
  const std::string file = name + std::string(kViewExtension);
  const RegularFile in(path, O_RDONLY);
  if (Code c = refuseUnusualFile(ctx, in.kind(), file); c != code::ok) return c;
  if (in.readAll(out, kViewFileLimit)) return code::ok;
  struct stat st {};
  if (in.isOpen() && ::fstat(in.fd(), &st) == 0 &&
      static_cast<std::size_t>(st.st_size) > kViewFileLimit)
    return ctx.fail(code::tableDamaged, file + " is too large for a view file.");
  return ctx.fail(code::ioError, file);
}

// Collects the definitions of the views a statement reads, those they read first, each once.
class Expander {
 public:
  Expander(LocalDatabase& db, Bound& top) : db_(db), top_(top) {}

  Code viewsOf(const Bound& b) {
    for (std::size_t i : b.views)
      if (Code c = view(b.tables[i], b.paths[i]); c != code::ok) return c;
    return code::ok;
  }

  // Appends the definition of the view that plan `vp` (bound as `vb`) creates.
  Code define(sql::Plan& vp, Bound& vb, const std::string& name) {
    information_.readsInformationTables |= vp.readsInformationTables;
    information_.readsInformationColumns |= vp.readsInformationColumns;
    stack_.push_back(sql::upper(name));
    Code c = viewsOf(vb);
    stack_.pop_back();
    if (c != code::ok) return c;
    chooseCollations(db_, vp, vb);
    std::string def = sql::quoteIdent(name);
    if (vp.viewColumnsEnd > vp.viewColumnsBegin)
      def += sql::render(vp, vb.schemas, vb.tables, vp.viewColumnsBegin, vp.viewColumnsEnd);
    def += " AS (" + sql::render(vp, vb.schemas, vb.tables, vp.viewSelectBegin) + ")";
    defs_ += (defs_.empty() ? "" : ", ") + def;
    top_.viewDefs.emplace_back(name, def);
    // The tables the view reads stay attached while the statement lives.
    if (&vb != &top_) {
      for (std::string& p : vb.pins.paths) top_.pins.paths.push_back(std::move(p));
      vb.pins.paths.clear();
    }
    return code::ok;
  }

  // The definitions, after those of the INFORMATION_SCHEMA views that `plan` or any view
  // read.
  std::string definitions(const sql::Plan& plan) {
    information_.readsInformationTables |= plan.readsInformationTables;
    information_.readsInformationColumns |= plan.readsInformationColumns;
    const std::string info = informationSchemaText(db_, information_);
    return info.empty() || defs_.empty() ? info + defs_ : info + ", " + defs_;
  }

 private:
  Code view(const std::string& name, const std::string& path) {
    const std::string key = sql::upper(name);
    if (std::find(done_.begin(), done_.end(), key) != done_.end()) return code::ok;
    Context& ctx = db_.ctx();
    if (std::find(stack_.begin(), stack_.end(), key) != stack_.end())
      return ctx.fail(code::syntaxError, "The view " + name + " reads itself.");
    std::string text, context;
    if (Code c = readViewFile(ctx, path, name, text); c != code::ok) return c;
    sql::Plan vp;
    if (sql::parse(text, vp, context) != code::ok || vp.kind != sql::StatementKind::CreateView) {
      ctx.begin();
      return ctx.fail(code::syntaxError, "The view " + name + " cannot be read: " + context);
    }
    Bound vb;
    if (Code c = db_.bind(vp, vb); c != code::ok) {
      if (c == code::tableNotFound && !ctx.entries.empty()) {
        const std::string table = ctx.entries.back().context;
        ctx.begin();
        return ctx.fail(c, table + " (read by the view " + name + ")");
      }
      return c;
    }
    if (typeByColumns(db_, text, vp, vb, context, nullptr) != code::ok)
      return ctx.fail(code::syntaxError, "The view " + name + " cannot be read: " + context);
    if (Code c = define(vp, vb, name); c != code::ok) return c;
    done_.push_back(key);
    return code::ok;
  }

  LocalDatabase& db_;
  Bound& top_;
  std::vector<std::string> stack_, done_;
  std::string defs_;
  sql::Plan information_;  // only which INFORMATION_SCHEMA views are read
};

}  // namespace

bool viewColumns(LocalDatabase& db, const std::string& name,
                 std::vector<std::pair<std::string, std::string>>& out) {
  const auto entries = db.ctx().entries;
  sql::Plan plan;
  Bound bound;
  std::string context, text;
  StmtPtr s;
  const bool read = sql::parse("SELECT * FROM " + sql::quoteIdent(name), plan, context) ==
                        code::ok &&
                    db.bind(plan, bound) == code::ok &&
                    renderStatement(db, plan, bound, text) == code::ok &&
                    db.prepareInternal(text, s) == SQLITE_OK;
  db.ctx().entries = entries;
  if (!read) return false;
  for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
    const char* type = sqlite3_column_decltype(s.get(), i);
    out.emplace_back(sqlite3_column_name(s.get(), i), type ? type : "");
  }
  return true;
}

std::string findView(LocalDatabase& db, std::string_view name) {
  return db.findFile(std::string(name) + std::string(kViewExtension));
}

std::optional<Code> bindView(LocalDatabase& db, const sql::Plan& plan, std::size_t i,
                             Bound& out) {
  if (i >= plan.bareNames.size() || !plan.bareNames[i]) return std::nullopt;
  const std::string& file = plan.files[i];
  const std::string base = file.substr(0, file.size() - 3);
  const std::string path = findView(db, base);
  if (path.empty()) return std::nullopt;
  if (static_cast<int>(i) == plan.changeTarget)
    return db.ctx().fail(code::readOnlyResult, "The view " + base + " cannot be changed.");
  if (static_cast<int>(i) == plan.target) {
    if (plan.kind == sql::StatementKind::CreateTable)
      return db.ctx().fail(code::tableExists, "A view is named " + base + ".");
    return std::nullopt;  // DROP TABLE, ALTER TABLE, CREATE INDEX mean a table file
  }
  out.paths.push_back(path);
  out.schemas.emplace_back();  // read by its name from the statement's WITH list
  out.tables.push_back(fs::path(path).stem().string());
  out.views.push_back(i);
  return code::ok;
}

Code renderStatement(LocalDatabase& db, sql::Plan& plan, Bound& bound, std::string& out,
                     sql::OffsetMap* map) {
  Expander expander(db, bound);
  if (Code c = expander.viewsOf(bound); c != code::ok) return c;
  plan.viewsText = expander.definitions(plan);
  const bool byResult = chooseCollations(db, plan, bound);
  out = sql::render(plan, bound.schemas, bound.tables, 0, std::string::npos, map);
  // Only for a plain query of one table (a live result, which an index can serve); in a
  // compound query the result's column may read different kinds of values.
  if (byResult && plan.kind == sql::StatementKind::Query && plan.shape.plain) {
    chooseByResult(db, plan, out);
    if (map) *map = sql::OffsetMap{};
    out = sql::render(plan, bound.schemas, bound.tables, 0, std::string::npos, map);
  }
  return code::ok;
}

std::string brokenView(LocalDatabase& db, const Bound& bound) {
  std::string defs;
  for (const auto& [name, def] : bound.viewDefs) {
    defs += (defs.empty() ? "" : ", ") + def;
    StmtPtr s;
    if (db.prepareInternal("WITH " + defs + " SELECT * FROM " + sql::quoteIdent(name), s) !=
        SQLITE_OK)
      return name;
  }
  return {};
}

Code checkView(LocalDatabase& db, sql::Plan& plan, Bound& bound) {
  Expander expander(db, bound);
  if (Code c = expander.define(plan, bound, plan.viewName); c != code::ok) return c;
  StmtPtr stmt;
  return db.prepareUser("WITH " + expander.definitions(plan) + " SELECT * FROM " +
                            sql::quoteIdent(plan.viewName),
                        stmt);
}

Code writeView(LocalDatabase& db, const sql::Plan& plan, std::string_view text) {
  Context& ctx = db.ctx();
  const fs::path dir(db.directory());
  const std::string name = plan.viewName;
  if (!findView(db, name).empty() || !db.findFile(name + ".db").empty())
    return ctx.fail(code::tableExists, name);
  // Written whole under a name of this process's own, then linked to its own: another copy of
  // the program sees either no view or the whole of it, and of two copies creating it, one
  // wins. Made as table files are made: the umask decides who may read it.
  const std::string path = (dir / (name + std::string(kViewExtension))).string();
  const std::string temp = writingName(path);
  ::unlink(temp.c_str());  // this process's own, left by a write that failed
  bool ok = false;
  {
    const RegularFile out(temp, O_WRONLY | O_CREAT | O_EXCL);
    if (!out.isOpen()) return ctx.fail(code::tableReadOnly, name + std::string(kViewExtension));
    std::string content(text);
    if (content.empty() || content.back() != '\n') content += '\n';
    ok = ::write(out.fd(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::fsync(out.fd()) == 0 && ok;
  }
  const int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
  const int error = errno;
  ::unlink(temp.c_str());
  if (linked != 0)
    return ctx.fail(ok && error == EEXIST ? code::tableExists : code::tableReadOnly,
                    name + std::string(kViewExtension));
  return code::ok;
}

}  // namespace engine
