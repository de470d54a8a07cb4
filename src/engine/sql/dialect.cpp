// Parser and rewriter of the local dialect. It walks the tokens once, keeping per parenthesis
// depth whether a FROM list is open, so that every table reference (after FROM, JOIN, a FROM
// list comma, UPDATE, INTO, TABLE, INDEX ... ON) is found without a full grammar; SQLite itself
// then checks the rewritten statement.
#include "engine/sql/dialect.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "engine/sql/standard_forms.h"
#include "engine/sql/text_rules.h"
#include "engine/sql/tokenizer.h"
#include "engine/sql/types.h"

namespace engine::sql {
namespace {

// True only when something precedes ".db": "t.db" and "T.DB" qualify, ".db" alone does not.
bool endsWithDb(std::string_view name) {
  return name.size() > 3 && upper(name.substr(name.size() - 3)) == ".DB";
}

// One change to the statement's text: original bytes begin..end are replaced, and begin equal to
// end inserts. table indexes plan_.files for table kinds and plan_.orderTerms for a collation, and
// is -1 otherwise.
struct Replacement {
  std::size_t begin, end;
  Segment::Kind kind;
  std::string text;
  int table;
};

// Thrown by fail and caught by parse, which returns code and hands context and at to its caller.
struct Failure {
  Code code;
  std::string context;
  Span at;
};

// Used once per statement: run fills the plan. Helpers read tokens by index through kw and is,
// which answer false past the end, so lookahead needs no bounds test of its own.
class Parser {
 public:
  Parser(std::string_view text, Plan& plan) : s_(text), plan_(plan) {}

  void run();

 private:
  // Significant tokens (no blanks or comments) of the statement before its ";".
  std::string_view s_;
  Plan& plan_;
  // Every token of the text, blanks and comments included; splitTail sorts the significant ones
  // into t_ and tail_.
  std::vector<Token> all_;
  std::vector<Token> t_;
  std::vector<Token> tail_;  // significant tokens after the ";"
  std::vector<Replacement> reps_;
  // Stored upper-cased, so a later reference matches them case-insensitively.
  std::set<std::string> cteNames_;
  // Token index of the AUTOINC field's name, -1 while there is none; columnDef allows one per
  // table.
  int autoIncColumn_ = -1;
  std::string autoIncName_;
  // Token index of the ")" closing CREATE TABLE's field list; 0 means there is none, since that
  // ")" follows its "(" and is never token 0.
  std::size_t columnListClose_ = 0;

  bool kw(std::size_t i, std::string_view k) const {
    return i < t_.size() && isKeyword(s_, t_[i], k);
  }
  bool is(std::size_t i, TokenKind k) const { return i < t_.size() && t_[i].kind == k; }
  std::string text(std::size_t i) const {
    return std::string(s_.substr(t_[i].begin, t_[i].end - t_[i].begin));
  }
  // Every refusal leaves run this way; parse then resets the plan, so nothing filled so far
  // survives.
  [[noreturn]] void fail(Code code, std::string context, Span at = {}) {
    throw Failure{code, std::move(context), at};
  }
  // The span of tokens first..last; past the statement's end, a caret after its last token.
  Span at(std::size_t first, std::size_t last) const {
    // An empty statement maps to 0..0, a first past the end to a zero-width caret after the last
    // token, and last is clamped to the last token.
    if (first >= t_.size()) return t_.empty() ? Span{0, 0} : Span{t_.back().end, t_.back().end};
    return {t_[first].begin, t_[std::min(last, t_.size() - 1)].end};
  }
  Span at(std::size_t i) const { return at(i, i); }

  void splitTail();
  std::size_t skipParens(std::size_t i) const;
  void collectCtes(std::size_t& i);
  std::optional<std::size_t> tableRef(std::size_t i, bool allowFunction, int* index);
  int fileIndex(const std::string& file);
  void scanReferences(std::size_t start);
  void createTable(std::size_t i);
  void columnList(std::size_t open);
  void columnDef(std::size_t first, std::size_t last, bool inAlter);
  void alterTable(std::size_t i);
  void createIndex(std::size_t i);
  void selectShape(std::size_t start);
  void foldPrimaryKeyTail();
  void createView(std::size_t i);
  void dropView(std::size_t i);
  void viewsPlace(std::size_t i);
  bool startsExpression(std::size_t i) const;
  void textRules(std::size_t from);
  void fileColumns(std::size_t from);
  int noteFile(const std::string& file, bool bare, Span span);
  std::optional<std::string> fileOf(std::size_t i, std::size_t& next) const;
  void orderTerms(std::size_t by);
  void buildSegments();
};

// Order matters: CTE names are gathered before any table reference is read, so tableRef can leave
// them alone; the statement's own parse runs before scanReferences and sets the kind that decides
// where rules apply; all replacements exist before buildSegments orders them.
void Parser::run() {
  all_ = tokenize(s_);
  splitTail();
  // Illegal tokens are refused first, showing at most 60 bytes of the token.
  for (const Token& tok : t_)
    if (tok.kind == TokenKind::Illegal)
      fail(Code(code::syntaxError),
           "unrecognized token: " +
               std::string(s_.substr(tok.begin, std::min<std::size_t>(tok.end - tok.begin, 60))),
           {tok.begin, tok.end});
  if (t_.empty()) fail(code::syntaxError, "The statement is empty.");

  // Common table expressions may stand before the statement or inside it (INSERT ... WITH).
  for (std::size_t k = 0; k < t_.size(); ++k)
    if (kw(k, "WITH")) {
      // Every WITH counts, nested ones included; a copy of k is advanced, so the scan still visits
      // each token.
      std::size_t j = k;
      collectCtes(j);
    }
  std::size_t i = 0;
  if (kw(0, "EXPLAIN")) {
    // EXPLAIN QUERY PLAN takes three tokens, plain EXPLAIN one; head and first count from there.
    i = kw(1, "QUERY") ? 3 : 1;
  }
  const std::size_t head = i;  // where the statement proper starts, its WITH clause included
  if (kw(i, "WITH")) collectCtes(i);
  const std::size_t first = i;
  static const char* const refused[] = {"ATTACH", "DETACH", "VACUUM",   "PRAGMA",    "BEGIN",
                                        "COMMIT", "END",    "ROLLBACK", "SAVEPOINT", "RELEASE"};
  // Checked on the verb only, after any leading WITH list.
  for (const char* k : refused)
    if (kw(first, k)) fail(code::notPermitted, k, at(first));
  // PRAGMA as a table function (pragma_table_info(...)) is PRAGMA all the same.
  for (std::size_t k = 0; k + 1 < t_.size(); ++k)
    if ((is(k, TokenKind::Ident) || is(k, TokenKind::QuotedIdent)) &&
        is(k + 1, TokenKind::LeftParen) && upper(identValue(s_, t_[k])).rfind("PRAGMA_", 0) == 0)
      fail(code::notPermitted, "PRAGMA", at(k));

  // Query also makes selectShape, selectItemKinds and the rules below apply; other kinds are set
  // by the statement's own parse.
  if (kw(first, "SELECT") || kw(first, "VALUES")) plan_.kind = StatementKind::Query;
  if (kw(first, "CREATE")) {
    std::size_t j = first + 1;
    if (kw(j, "TEMP") || kw(j, "TEMPORARY")) fail(code::notPermitted, "CREATE TEMP", at(first, j));
    if (kw(j, "TABLE")) {
      createTable(j + 1);
    } else if (kw(j, "INDEX") || (kw(j, "UNIQUE") && kw(j + 1, "INDEX"))) {
      createIndex(kw(j, "UNIQUE") ? j + 2 : j + 1);
    } else if (kw(j, "VIEW")) {
      createView(j + 1);
    } else if (kw(j, "TRIGGER") || kw(j, "VIRTUAL")) {
      // TEMP, TRIGGER and VIRTUAL forms are refused; a CREATE of any other word passes through
      // here with no kind set.
      fail(code::notPermitted, "CREATE " + upper(text(j)), at(first, j));
    }
  } else if (kw(first, "DROP")) {
    std::size_t j = first + 1;
    if (kw(j, "TABLE")) {
      plan_.kind = StatementKind::DropTable;
      j++;
      if (kw(j, "IF") && kw(j + 1, "EXISTS")) {
        plan_.ifExists = true;
        j += 2;
      }
      if (!tableRef(j, false, &plan_.target))
        fail(code::syntaxError, "A table name is expected after DROP TABLE.", at(j));
    } else if (kw(j, "INDEX")) {
      plan_.kind = StatementKind::DropIndex;
      j++;
      if (kw(j, "IF") && kw(j + 1, "EXISTS")) {
        plan_.ifExists = true;
        j += 2;
      }
      // DROP INDEX grabli.db.indTT, "grabli.db".indTT: the index of that table file
      std::size_t dot = 0;
      if (const std::optional<std::string> file = fileOf(j, dot)) {
        if (!isSafeTableName(file->substr(0, file->size() - 3)))
          fail(code::tableNameRefused, file->substr(0, 128), at(j, dot - 1));
        noteFile(*file, false, at(j, dot - 1));
        j = dot + 1;
      }
      // Exactly one name must remain, as the last token: "DROP INDEX a b" is refused with its
      // caret after the name.
      if (!(is(j, TokenKind::Ident) || is(j, TokenKind::QuotedIdent)) || j + 1 != t_.size())
        fail(code::syntaxError, "An index name is expected after DROP INDEX.",
             at(j < t_.size() && (is(j, TokenKind::Ident) || is(j, TokenKind::QuotedIdent)) ? j + 1
                                                                                            : j));
      plan_.indexName = identValue(s_, t_[j]);
      plan_.indexSpan = at(j);
    } else if (kw(j, "VIEW")) {
      dropView(j + 1);
    } else if (kw(j, "TRIGGER")) {
      fail(code::notPermitted, "DROP " + upper(text(j)), at(first, j));
    }
  } else if (kw(first, "ALTER") && kw(first + 1, "TABLE")) {
    alterTable(first + 2);
  } else if (kw(first, "REINDEX") && first + 2 == t_.size() &&
             (is(first + 1, TokenKind::Ident) || is(first + 1, TokenKind::QuotedIdent)) &&
             !endsWithDb(identValue(s_, t_[first + 1]))) {
    // One unqualified name not ending in ".db" is an index; "REINDEX t.db" or "REINDEX "t.db"" is
    // read as a table reference instead.
    plan_.kind = StatementKind::Reindex;
    plan_.indexName = identValue(s_, t_[first + 1]);
    plan_.indexSpan = at(first + 1);
  } else if (kw(first, "REINDEX") && first + 1 < t_.size()) {
    // REINDEX file.db: the table's indexes
    if (!tableRef(first + 1, false, nullptr))
      fail(code::syntaxError, "REINDEX expects an index or a table name.");
  }
  // CREATE TABLE alone may carry text after ";", which foldPrimaryKeyTail accepts or refuses; for
  // other kinds the first 100 bytes after it are refused.
  if (plan_.kind == StatementKind::CreateTable) {
    foldPrimaryKeyTail();
  } else if (!tail_.empty()) {
    fail(code::trailingText, std::string(s_.substr(tail_.front().begin, 100)),
         {tail_.front().begin, tail_.front().end});
  }
  // Where the statement's expressions start. Statements whose text a table file keeps (its
  // columns' CHECKs and defaults, an index's expressions) are left to SQLite's own rules, so
  // every tool reads the file alike.
  std::size_t rules = t_.size();
  // rules stays at the end, rewriting nothing, for CREATE TABLE with a field list, indexes, ALTER
  // and DROP. CREATE TABLE t AS SELECT starts after its first AS, a view at its select's first
  // token, a query or other statement at head so its WITH list is rewritten too.
  if (plan_.kind == StatementKind::CreateTable && columnListClose_ == 0) {
    for (std::size_t k = first; k < t_.size() && rules == t_.size(); ++k)
      if (kw(k, "AS")) rules = k + 1;
  } else if (plan_.kind == StatementKind::CreateView) {
    rules = first;
    while (rules < t_.size() && t_[rules].begin < plan_.viewSelectBegin) ++rules;
  } else if (plan_.kind == StatementKind::Query || plan_.kind == StatementKind::Other) {
    rules = head;
  }
  // Reads from token 0 whatever start is, so references in a leading WITH list are noted as well.
  scanReferences(first);
  // Only a SELECT that is token 0, with no EXPLAIN or WITH before it, gets a shape.
  if (plan_.kind == StatementKind::Query && kw(first, "SELECT") && first == 0) selectShape(0);
  if (plan_.kind == StatementKind::Query && kw(first, "SELECT"))
    plan_.columnKinds = selectItemKinds(s_, t_, first, &plan_.countItems);
  if (rules < t_.size()) {
    for (Edit& e : standardForms(s_, t_, rules)) {
      // POSITION and TRIM call functions of this program's own
      const bool own = e.text.rfind("tarvelin_", 0) == 0;
      // Rule segments keep their original text, so render can turn these back off; the other edits
      // of standardForms are always applied.
      reps_.push_back({e.begin, e.end, own ? Segment::Kind::Rule : Segment::Kind::Text,
                       std::move(e.text), -1});
    }
    // fileColumns runs after the FROM references exist, since it skips any qualifier a Table
    // replacement already covers.
    fileColumns(rules);
    viewsPlace(rules);
    textRules(rules);
  }
  buildSegments();
}

// Only the first ";" splits; later ones land in tail_ as ordinary tokens.
void Parser::splitTail() {
  bool afterSemicolon = false;
  for (const Token& tok : all_) {
    if (tok.kind == TokenKind::Space || tok.kind == TokenKind::Comment) continue;
    if (!afterSemicolon && tok.kind == TokenKind::Semicolon) {
      afterSemicolon = true;
      continue;
    }
    (afterSemicolon ? tail_ : t_).push_back(tok);
  }
}

// i is expected at "("; returns the index after its matching ")", or t_.size() if none. For "( a (
// b ) ) c" from 0 it returns 6.
std::size_t Parser::skipParens(std::size_t i) const {
  int depth = 0;
  for (; i < t_.size(); ++i) {
    if (t_[i].kind == TokenKind::LeftParen) depth++;
    if (t_[i].kind == TokenKind::RightParen && --depth == 0) return i + 1;
  }
  return t_.size();
}

// WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (select), ...: the names are common
// table expressions, not table files.
void Parser::collectCtes(std::size_t& i) {
  // i ends on the first token that breaks the pattern, which after a well-formed list is the verb.
  // Quoted names are collected too, but tableRef only lets unquoted names match them.
  ++i;
  if (kw(i, "RECURSIVE")) ++i;
  while (i < t_.size()) {
    if (!is(i, TokenKind::Ident) && !is(i, TokenKind::QuotedIdent)) return;
    cteNames_.insert(upper(identValue(s_, t_[i])));
    ++i;
    if (is(i, TokenKind::LeftParen)) i = skipParens(i);
    if (!kw(i, "AS")) return;
    ++i;
    if (kw(i, "NOT")) ++i;
    if (kw(i, "MATERIALIZED")) ++i;
    if (!is(i, TokenKind::LeftParen)) return;
    i = skipParens(i);
    if (!is(i, TokenKind::Comma)) return;
    ++i;
  }
}

// Refuses control bytes, DEL, "/", "\" and ":"; bytes of 0x80 and above pass, so UTF-8 names are
// accepted.
bool isSafeChar(unsigned char c) {
  return c >= 0x20 && c != 0x7f && c != '/' && c != '\\' && c != ':';
}

// The lookup is case-sensitive: "A.db" and "a.db" get two indexes.
int Parser::fileIndex(const std::string& file) {
  auto it = std::find(plan_.files.begin(), plan_.files.end(), file);
  if (it != plan_.files.end()) return static_cast<int>(it - plan_.files.begin());
  plan_.files.push_back(file);
  return static_cast<int>(plan_.files.size() - 1);
}

// A table reference at token i: name, "name", name.db or "name.db". Returns the index after it.
std::optional<std::size_t> Parser::tableRef(std::size_t i, bool allowFunction, int* index) {
  // A keyword here yields no reference and adds no replacement; String tokens are accepted as
  // names.
  static const char* const notNames[] = {"SELECT", "VALUES", "WHERE", "SET", "DEFAULT", "WITH"};
  if (!is(i, TokenKind::Ident) && !is(i, TokenKind::QuotedIdent) && !is(i, TokenKind::String))
    return std::nullopt;
  for (const char* k : notNames)
    if (kw(i, k)) return std::nullopt;
  std::size_t next = i + 1;
  std::string name = identValue(s_, t_[i]);
  std::string file;
  // name.db arrives as three tokens; any other suffix, or a further dotted part as in a.db.x, is
  // refused rather than read as schema.table.
  if (is(i + 1, TokenKind::Dot) &&
      (is(i + 2, TokenKind::Ident) || is(i + 2, TokenKind::QuotedIdent))) {
    const std::string ext = identValue(s_, t_[i + 2]);
    if (upper(ext) != "DB" || is(i + 3, TokenKind::Dot))
      fail(code::tableNameRefused, name + "." + ext, at(i, i + 2));
    file = name + ".db";
    next = i + 3;
  } else {
    // A bare name followed by "(" is a table function and names no file.
    if (allowFunction && is(i + 1, TokenKind::LeftParen)) return std::nullopt;  // table function
    // An unquoted common table expression name stays as written: no file, no replacement.
    if (t_[i].kind == TokenKind::Ident && cteNames_.count(upper(name))) return next;
    // People becomes "People.db", while a quoted "People.db" is taken as it is.
    file = endsWithDb(name) ? name : name + ".db";
  }
  if (!isSafeTableName(file.substr(0, file.size() - 3)))
    fail(code::tableNameRefused, file.substr(0, 128), at(i, next - 1));
  // Bare only for one token without ".db": People is bare, People.db and "People.db" are not.
  const int idx = noteFile(file, next == i + 1 && !endsWithDb(name), at(i, next - 1));
  if (index) *index = idx;
  // The whole reference, one to three tokens, becomes one Table segment, which render writes as
  // schema and table.
  reps_.push_back({t_[i].begin, t_[next - 1].end, Segment::Kind::Table, {}, idx});
  return next;
}

// Notes a table file the statement names (bare: without ".db", so it may name a view).
int Parser::noteFile(const std::string& file, bool bare, Span span) {
  const std::size_t known = plan_.files.size();
  const int idx = fileIndex(file);
  // Only the first reference to each file keeps its span.
  if (plan_.fileSpans.size() < plan_.files.size()) plan_.fileSpans.push_back(span);
  if (plan_.files.size() > known) {
    plan_.bareNames.push_back(bare);
  } else {
    // A file stays bare only while every reference to it is: FROM a JOIN a.db makes it not bare.
    plan_.bareNames[idx] = plan_.bareNames[idx] && bare;
  }
  return idx;
}

// The table file that tokens from i name as a qualifier, followed by a dot: grabli.db.x or
// "grabli.db".x; `next` is then the dot's index.
std::optional<std::string> Parser::fileOf(std::size_t i, std::size_t& next) const {
  // A name after a dot ends a longer name and is no qualifier.
  if (i > 0 && is(i - 1, TokenKind::Dot)) return std::nullopt;
  // Unquoted form: name . DB . and then the column.
  if (is(i, TokenKind::Ident) && is(i + 1, TokenKind::Dot) && kw(i + 2, "DB") &&
      is(i + 3, TokenKind::Dot)) {
    next = i + 3;
    return identValue(s_, t_[i]) + ".db";
  }
  // Quoted form: one token ending in ".db", then the dot.
  if ((is(i, TokenKind::QuotedIdent) || is(i, TokenKind::String)) && is(i + 1, TokenKind::Dot) &&
      endsWithDb(identValue(s_, t_[i]))) {
    next = i + 1;
    return identValue(s_, t_[i]);
  }
  return std::nullopt;
}

// A column qualified by its table's file name, grabli.db.Model or "grabli.db".Model: the
// qualifier is written as the attached table.
void Parser::fileColumns(std::size_t from) {
  // The token after the dot must be a name or an operator, which admits grabli.db.* as well.
  for (std::size_t i = from; i < t_.size(); ++i) {
    std::size_t dot = 0;
    const std::optional<std::string> file = fileOf(i, dot);
    if (!file || !(is(dot + 1, TokenKind::Ident) || is(dot + 1, TokenKind::QuotedIdent) ||
                   is(dot + 1, TokenKind::Operator)))
      continue;
    if (!isSafeTableName(file->substr(0, file->size() - 3)))
      fail(code::tableNameRefused, file->substr(0, 128), at(i, dot - 1));
    bool taken = false;  // a table reference the FROM list took already
    // Compared by byte containment with every replacement so far, so a FROM reference's qualifier
    // is not written twice.
    for (const Replacement& r : reps_) taken = taken || (r.begin <= t_[i].begin && t_[i].begin < r.end);
    if (taken) continue;
    const int idx = noteFile(*file, false, at(i, dot - 1));
    reps_.push_back({t_[i].begin, t_[dot - 1].end, Segment::Kind::Table, {}, idx});
    // The loop's increment then moves to the column name after the dot.
    i = dot;
  }
}

void Parser::scanReferences(std::size_t start) {
  static const char* const clauseEnds[] = {"WHERE",  "GROUP",  "ORDER",     "LIMIT",  "HAVING",
                                           "WINDOW", "UNION",  "INTERSECT", "EXCEPT", "RETURNING",
                                           "SELECT", "VALUES", "SET"};
  // One flag per open parenthesis, the root included: whether commas at that depth introduce
  // further tables. The root of selects starts true, so DELETE FROM, which has no SELECT, still
  // reads its table.
  std::vector<bool> fromList{false};
  // Per parenthesis depth: whether a SELECT opened there. A FROM inside a function's
  // parentheses ("EXTRACT(YEAR FROM Born)", "TRIM(x FROM y)") is no table list.
  std::vector<bool> selects{true};
  // Also keeps a reference's own tokens from being read as keywords, such as a table named Join.
  std::size_t skipUntil = 0;  // tokens already taken by the statement-specific parse
  // From the first token: the statement's own common table expressions name files too.
  for (std::size_t i = 0; i < t_.size(); ++i) {
    if (i < skipUntil) continue;
    const Token& tok = t_[i];
    if (tok.kind == TokenKind::LeftParen) {
      fromList.push_back(false);
      selects.push_back(false);
      continue;
    }
    if (tok.kind == TokenKind::RightParen) {
      // The root is never popped, so a stray ")" cannot empty the stacks.
      if (fromList.size() > 1) {
        fromList.pop_back();
        selects.pop_back();
      }
      continue;
    }
    // allowFunction lets "FROM a, json_each(x)" pass without a file; a subquery after the comma is
    // no name and yields nothing.
    if (tok.kind == TokenKind::Comma && fromList.back()) {
      if (auto n = tableRef(i + 1, true, nullptr)) skipUntil = *n;
      continue;
    }
    // Only unquoted names can be keywords; numbers, strings and quoted names pass by.
    if (tok.kind != TokenKind::Ident) continue;
    // Any clause word closes the list at this depth: in FROM a, b WHERE c IN (1, 2) the first
    // comma adds table b, while the inner commas sit at a depth whose flag is false.
    for (const char* k : clauseEnds)
      if (kw(i, k)) fromList.back() = false;
    if (kw(i, "SELECT")) selects.back() = true;
    if (kw(i, "FROM")) {
      // "a IS [NOT] DISTINCT FROM b" compares two values.
      if (i > 0 && kw(i - 1, "DISTINCT") && i > 1 && (kw(i - 2, "IS") || kw(i - 2, "NOT")))
        continue;
      if (!selects.back()) continue;
      fromList.back() = true;
      // DELETE FROM t: the reference right after the verb is the change target.
      const bool deleted = i == start + 1 && kw(start, "DELETE");
      if (auto n = tableRef(i + 1, true, deleted ? &plan_.changeTarget : nullptr)) skipUntil = *n;
    } else if (kw(i, "JOIN")) {
      if (auto n = tableRef(i + 1, true, nullptr)) skipUntil = *n;
    } else if (kw(i, "INTO") && i > 0 && (kw(start, "INSERT") || kw(start, "REPLACE"))) {
      if (auto n = tableRef(i + 1, false, &plan_.changeTarget)) skipUntil = *n;
    } else if (kw(i, "UPDATE") && i == start) {
      std::size_t j = i + 1;
      // UPDATE OR ROLLBACK t: the conflict word after OR is skipped.
      if (kw(j, "OR")) j += 2;
      if (auto n = tableRef(j, false, &plan_.changeTarget)) skipUntil = *n;
    } else if (kw(i, "TABLE") && i == start + 1 && (kw(start, "DROP"))) {
      skipUntil = t_.size();  // DROP TABLE took its one reference already
    }
  }
}

// CREATE TABLE [IF NOT EXISTS] file (columns...) | AS select
void Parser::createTable(std::size_t i) {
  plan_.kind = StatementKind::CreateTable;
  if (kw(i, "IF") && kw(i + 1, "NOT") && kw(i + 2, "EXISTS")) {
    plan_.ifNotExists = true;
    i += 3;
  }
  // A name is required; a field list, AS, or neither may follow, and SQLite checks the rest.
  auto next = tableRef(i, false, &plan_.target);
  if (!next) fail(code::syntaxError, "A table name is expected after CREATE TABLE.", at(i));
  if (is(*next, TokenKind::LeftParen)) columnList(*next);
  // asSelectBegin is the byte offset of the token after AS.
  if (kw(*next, "AS") && *next + 1 < t_.size()) plan_.asSelectBegin = t_[*next + 1].begin;
}

void Parser::columnList(std::size_t open) {
  // skipParens returns one past the matching ")", so close is that ")" when the list is closed.
  const std::size_t close = skipParens(open) - 1;
  if (!is(close, TokenKind::RightParen))
    fail(code::syntaxError, "The field list is not closed.", at(open));
  columnListClose_ = close;
  std::vector<std::pair<std::size_t, std::size_t>> items;  // [first, last] token of each item
  std::size_t begin = open + 1;
  int depth = 0;
  // Splits at depth-0 commas and at close: "(a INT, b NUMERIC(10,2))" gives two items, the comma
  // of (10,2) being at depth 1. An empty item, as in "()" or "a INT,,", is refused.
  for (std::size_t i = open + 1; i <= close; ++i) {
    if (t_[i].kind == TokenKind::LeftParen) depth++;
    if (t_[i].kind == TokenKind::RightParen && i < close) depth--;
    if ((t_[i].kind == TokenKind::Comma && depth == 0) || i == close) {
      if (i == begin) fail(code::syntaxError, "A field definition is empty.", at(i));
      items.emplace_back(begin, i - 1);
      begin = i + 1;
    }
  }
  static const char* const constraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
  std::vector<std::size_t> constraintItems;
  for (auto [first, last] : items) {
    bool isConstraint = false;
    // Items opening with a table constraint word are kept as written; every other item is a field
    // definition.
    for (const char* k : constraints) isConstraint = isConstraint || kw(first, k);
    if (isConstraint) {
      constraintItems.push_back(first);
    } else {
      columnDef(first, last, false);
    }
  }
  // "PRIMARY KEY (Code)" that names the auto-increment key again says nothing new: drop it.
  for (std::size_t first : constraintItems) {
    // Matches only PRIMARY KEY ( name ) with one name, compared case-insensitively with the
    // AUTOINC field, which columnDef already made the primary key.
    if (autoIncColumn_ < 0 || !kw(first, "PRIMARY") || !kw(first + 1, "KEY") ||
        !is(first + 2, TokenKind::LeftParen) || !is(first + 4, TokenKind::RightParen))
      continue;
    if (upper(identValue(s_, t_[first + 3])) != upper(autoIncName_)) continue;
    const std::size_t last = first + 4;
    // Removal needs a comma before and a comma or ")" after; the span runs from that comma through
    // the item's ")", so the list's commas stay right.
    if (is(first - 1, TokenKind::Comma) &&
        (is(last + 1, TokenKind::Comma) || is(last + 1, TokenKind::RightParen))) {
      // remove the item with the comma before it
      reps_.push_back({t_[first - 1].begin, t_[last].end, Segment::Kind::Text, "", -1});
    }
  }
}

// name [type words [(n [, m])]] [constraints...]
void Parser::columnDef(std::size_t first, std::size_t last, bool inAlter) {
  // These words end the type: "Price NUMERIC(10,2) NOT NULL" gives type NUMERIC with sizes 10 and
  // 2, and "Rate DOUBLE PRECISION" gives DOUBLE PRECISION.
  static const char* const stops[] = {"CONSTRAINT", "PRIMARY",   "NOT",     "NULL",
                                      "UNIQUE",     "CHECK",     "DEFAULT", "COLLATE",
                                      "REFERENCES", "GENERATED", "AS"};
  if (!is(first, TokenKind::Ident) && !is(first, TokenKind::QuotedIdent) &&
      !is(first, TokenKind::String))
    fail(code::syntaxError, "A field name is expected: " + text(first), at(first));
  const std::string column = identValue(s_, t_[first]);
  std::size_t i = first + 1;
  std::string typeName;
  // Only unquoted words form the type, joined with one space whatever blanks stood between them.
  while (i <= last && is(i, TokenKind::Ident)) {
    bool stop = false;
    for (const char* k : stops) stop = stop || kw(i, k);
    if (stop) break;
    if (!typeName.empty()) typeName += ' ';
    typeName += text(i);
    ++i;
  }
  if (typeName.empty())
    fail(code::syntaxError, "The field " + column + " has no type.", at(first + 1));
  const std::size_t typeBegin = first + 1;
  std::size_t typeEnd = i - 1;
  std::optional<int> args[2];
  if (i <= last && is(i, TokenKind::LeftParen)) {
    std::size_t j = i + 1;
    // At most two numbers, separated by a comma; the list must then close with ")", which becomes
    // the type's last token.
    for (int a = 0; a < 2 && is(j, TokenKind::Number); ++a) {
      args[a] = std::atoi(text(j).c_str());
      ++j;
      if (!is(j, TokenKind::Comma)) break;
      ++j;
    }
    if (!is(j, TokenKind::RightParen))
      fail(code::syntaxError, "The size of field " + column + " is not understood.", at(i, j));
    typeEnd = j;
    i = j + 1;
  }
  // storedType maps the written type and sizes to the stored type text, an optional CHECK and the
  // AUTOINC flag; no result means an unknown type.
  auto stored = storedType(typeName, args[0], args[1], column);
  if (!stored) fail(code::syntaxError, "Unknown field type: " + typeName, at(typeBegin, typeEnd));
  std::string typeText = stored->typeText;
  if (stored->autoInc) {
    if (inAlter)
      fail(code::syntaxError, "An AUTOINC field cannot be added to a table.",
           at(typeBegin, typeEnd));
    if (autoIncColumn_ >= 0)
      fail(code::syntaxError, "A table can have only one AUTOINC field.", at(typeBegin, typeEnd));
    autoIncColumn_ = static_cast<int>(first);
    autoIncName_ = column;
    bool ownKey = false;
    // Any PRIMARY in the rest of the definition counts as the field's own key.
    for (std::size_t j = i; j <= last; ++j) ownKey = ownKey || kw(j, "PRIMARY");
    if (!ownKey) typeText += " PRIMARY KEY AUTOINCREMENT";
    // AUTOINCREMENT goes right after a written KEY, except where ASC, DESC or ON (a conflict
    // clause) follows it.
    for (std::size_t j = i; j + 1 <= last; ++j)
      if (kw(j, "PRIMARY") && kw(j + 1, "KEY") && !kw(j + 2, "ASC") && !kw(j + 2, "DESC") &&
          !kw(j + 2, "ON"))
        reps_.push_back({t_[j + 1].end, t_[j + 1].end, Segment::Kind::Text, " AUTOINCREMENT", -1});
  }
  // The written type, sizes included, is replaced by the stored type text.
  reps_.push_back({t_[typeBegin].begin, t_[typeEnd].end, Segment::Kind::Text, typeText, -1});
  // The CHECK goes after the definition's last token, behind any constraints the user wrote.
  if (!stored->checkText.empty())
    reps_.push_back({t_[last].end, t_[last].end, Segment::Kind::Text, " " + stored->checkText, -1});
}

// The create-table example puts "PRIMARY KEY (Code)" on a line after the ");". That text, and
// only that, is taken as a key clause of the table; anything else after a ";" is refused.
void Parser::foldPrimaryKeyTail() {
  if (tail_.empty()) return;
  auto tk = [&](std::size_t i, std::string_view k) {
    return i < tail_.size() && isKeyword(s_, tail_[i], k);
  };
  std::size_t n = tail_.size();
  // A closing ";" of the tail is left out of the count.
  if (tail_.back().kind == TokenKind::Semicolon) --n;
  // Tokens 3..n-2 must alternate name, comma, name: "PRIMARY KEY (a, b)" has n 7 and three inner
  // tokens, so n-4 is odd. A tail needs a field list to join, hence columnListClose_ > 0.
  bool ok = columnListClose_ > 0 && n >= 5 && tk(0, "PRIMARY") && tk(1, "KEY") &&
            tail_[2].kind == TokenKind::LeftParen && tail_[n - 1].kind == TokenKind::RightParen;
  std::vector<std::string> names;
  for (std::size_t i = 3; ok && i < n - 1; ++i) {
    const bool name = tail_[i].kind == TokenKind::Ident || tail_[i].kind == TokenKind::QuotedIdent;
    ok = (i - 3) % 2 == 0 ? name : tail_[i].kind == TokenKind::Comma;
    if (name) names.push_back(identValue(s_, tail_[i]));
  }
  ok = ok && (n - 4) % 2 == 1;
  if (!ok)
    fail(code::trailingText, std::string(s_.substr(tail_.front().begin, 100)),
         {tail_.front().begin, tail_.front().end});
  // A key on the AUTOINC field alone repeats the key columnDef gave it and is dropped.
  if (names.size() == 1 && autoIncColumn_ >= 0 && upper(names[0]) == upper(autoIncName_)) return;
  const std::string clause(s_.substr(tail_[0].begin, tail_[n - 1].end - tail_[0].begin));
  const std::size_t at = t_[columnListClose_].begin;
  // The clause, as written, is inserted with a comma before the field list's ")".
  reps_.push_back({at, at, Segment::Kind::Text, ", " + clause, -1});
}

// ALTER TABLE file ADD [COLUMN] definition | RENAME ... | DROP ...
void Parser::alterTable(std::size_t i) {
  plan_.kind = StatementKind::AlterTable;
  auto next = tableRef(i, false, &plan_.target);
  if (!next) fail(code::syntaxError, "A table name is expected after ALTER TABLE.", at(i));
  if (kw(*next, "SET") && kw(*next + 1, "PASSWORD")) {
    const std::size_t j = *next;
    // The message never repeats the statement's text here: it holds a password.
    if (!is(j + 2, TokenKind::String) || j + 3 != t_.size())
      fail(code::syntaxError, "SET PASSWORD expects one password in single quotes.", at(j, j + 1));
    plan_.protection = Plan::Protection::Set;
    // identValue yields the string token's value.
    plan_.password = identValue(s_, t_[j + 2]);
    if (plan_.password.empty())
      fail(code::syntaxError, "A table password cannot be empty.", at(j + 2));
    return;
  }
  if (kw(*next, "DROP") && kw(*next + 1, "PASSWORD")) {
    if (*next + 2 != t_.size())
      fail(code::syntaxError, "DROP PASSWORD takes nothing after it.", at(*next + 2));
    plan_.protection = Plan::Protection::Drop;
    return;
  }
  // Clauses are split at each comma that a clause keyword follows.
  std::vector<std::pair<std::size_t, std::size_t>> clauses;  // first and last token
  std::size_t begin = *next;
  int depth = 0;
  // k runs one past the last token so the final clause is closed there.
  for (std::size_t k = *next; k <= t_.size(); ++k) {
    if (k < t_.size() && is(k, TokenKind::LeftParen)) depth++;
    if (k < t_.size() && is(k, TokenKind::RightParen)) depth--;
    // Only a comma that a clause word follows splits: "ALTER TABLE t ADD a INT, DROP COLUMN b"
    // gives two clauses, while other depth-0 commas stay in their clause.
    const bool split = k < t_.size() && depth == 0 && is(k, TokenKind::Comma) &&
                       (kw(k + 1, "ADD") || kw(k + 1, "DROP") || kw(k + 1, "RENAME") ||
                        kw(k + 1, "ALTER"));
    if (split || k == t_.size()) {
      if (k == begin) fail(code::syntaxError, "A clause is expected after ALTER TABLE.", at(k));
      clauses.emplace_back(begin, k - 1);
      begin = k + 1;
    }
  }
  for (auto [first, last] : clauses) {
    std::size_t j = first;
    // RENAME TO would rename the table itself; RENAME COLUMN passes.
    if (kw(j, "RENAME") && kw(j + 1, "TO"))
      fail(code::notPermitted, "ALTER TABLE ... RENAME TO", at(j, j + 1));
    // Only ADD clauses are parsed, through columnDef with inAlter so AUTOINC is refused; the
    // others pass as written.
    if (kw(j, "ADD")) {
      ++j;
      if (kw(j, "COLUMN")) ++j;
      if (j > last) fail(code::syntaxError, "A field definition is expected after ADD.", at(j));
      columnDef(j, last, true);
    }
  }
  // With several clauses the plan keeps the byte end of the head, through the table reference, and
  // each clause's bytes.
  if (clauses.size() > 1) {
    plan_.alterHeadEnd = t_[*next - 1].end;
    for (auto [first, last] : clauses) plan_.alterClauses.emplace_back(t_[first].begin, t_[last].end);
  }
}

// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON file (columns): the index lives in the file.
void Parser::createIndex(std::size_t i) {
  plan_.kind = StatementKind::CreateIndex;
  if (kw(i, "IF") && kw(i + 1, "NOT") && kw(i + 2, "EXISTS")) i += 3;
  // The index name must be one name followed by ON.
  if (!(is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent)) || !kw(i + 1, "ON"))
    fail(code::syntaxError, "CREATE INDEX expects: CREATE INDEX name ON table (fields).",
         at(i + 1 < t_.size() && !kw(i + 1, "ON") ? i + 1 : i));
  auto next = tableRef(i + 2, false, &plan_.target);
  if (!next) fail(code::syntaxError, "A table name is expected after ON.", at(i + 2));
  // SQLite names the schema on the index, not on its table, so the table is written bare and the
  // schema plus "." go before the index name. Both insertions share one begin; the stable sort in
  // buildSegments keeps them in this order.
  reps_.back().kind = Segment::Kind::TableOnly;
  reps_.push_back({t_[i].begin, t_[i].begin, Segment::Kind::SchemaOnly, "", plan_.target});
  reps_.push_back({t_[i].begin, t_[i].begin, Segment::Kind::Text, ".", -1});
}

void Parser::selectShape(std::size_t start) {
  // Any of these at depth 0 leaves the select not plain.
  static const char* const notPlain[] = {
      "DISTINCT", "GROUP",   "HAVING", "WINDOW", "LIMIT", "UNION", "INTERSECT", "EXCEPT",
      "JOIN",     "NATURAL", "CROSS",  "INNER",  "LEFT",  "RIGHT", "FULL",      "OUTER",
      "OFFSET",   "FETCH"};
  SelectShape& sh = plan_.shape;
  std::size_t i = start + 1;
  if (kw(i, "ALL")) ++i;
  if (i >= t_.size()) return;
  sh.columnsBegin = t_[i].begin;
  sh.end = t_.back().end;
  // An offset left at end means that clause is absent.
  sh.whereBegin = sh.whereExprBegin = sh.orderBegin = sh.end;
  int depth = 0;
  bool sawFrom = false;
  for (; i < t_.size(); ++i) {
    const Token& tok = t_[i];
    // A bound parameter leaves the select not plain.
    if (tok.kind == TokenKind::Variable) return;
    if (tok.kind == TokenKind::LeftParen) depth++;
    if (tok.kind == TokenKind::RightParen) depth--;
    if (depth != 0) continue;
    for (const char* k : notPlain)
      if (kw(i, k)) return;
    if (kw(i, "FROM")) {
      if (sawFrom) return;
      sawFrom = true;
      sh.fromBegin = tok.begin;
      // one table file, not a subquery, a function or a common table expression
      if (!(is(i + 1, TokenKind::Ident) || is(i + 1, TokenKind::QuotedIdent)) ||
          is(i + 2, TokenKind::LeftParen) ||
          (is(i + 1, TokenKind::Ident) && cteNames_.count(upper(text(i + 1)))))
        return;
    } else if (tok.kind == TokenKind::Comma && sawFrom && sh.whereBegin == sh.end &&
               sh.orderBegin == sh.end) {
      // A depth-0 comma after FROM and before WHERE or ORDER adds a second table; later commas, as
      // in ORDER BY a, b, are allowed.
      return;
    } else if (kw(i, "WHERE")) {
      sh.hasWhere = true;
      sh.whereBegin = tok.begin;
      if (i + 1 < t_.size()) sh.whereExprBegin = t_[i + 1].begin;
    } else if (kw(i, "ORDER")) {
      sh.orderBegin = tok.begin;
    }
  }
  // With no WHERE both where offsets move to ORDER's offset, or to the end: for SELECT a FROM t
  // ORDER BY a they equal the offset of ORDER.
  if (!sh.hasWhere) sh.whereBegin = sh.whereExprBegin = sh.orderBegin;
  // plain also needs the whole statement to name exactly one file.
  sh.plain = sawFrom && plan_.files.size() == 1;
}

void Parser::buildSegments() {
  // Stable, so replacements at one offset stay in the order they were pushed, which decides how
  // insertions at one place nest.
  std::stable_sort(reps_.begin(), reps_.end(),
                   [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
  std::size_t pos = 0;
  auto& segs = plan_.segments;
  // Everything up to the end of the statement proper; the text after ";" is gone.
  const std::size_t end = t_.empty() ? 0 : t_.back().end;
  for (const Replacement& r : reps_) {
    // Untouched text between replacements becomes a verbatim Text segment keeping its original
    // offsets.
    if (r.begin > pos)
      segs.push_back(
          {Segment::Kind::Text, std::string(s_.substr(pos, r.begin - pos)), -1, pos, r.begin, {}});
    segs.push_back({r.kind, r.text, r.table, r.begin, r.end, {}});
    if (r.kind == Segment::Kind::Rule)
      segs.back().original = std::string(s_.substr(r.begin, r.end - r.begin));
    // An insertion has begin equal to end and leaves pos where it is.
    pos = std::max(pos, r.end);
  }
  // Text after the last replacement runs up to the statement's last token; comments after it and
  // everything after ";" are dropped.
  if (end > pos)
    segs.push_back({Segment::Kind::Text, std::string(s_.substr(pos, end - pos)), -1, pos, end, {}});
}

// CREATE VIEW [IF NOT EXISTS] name [(columns)] AS select. A view is no file: its name is a
// plain name, and the select is checked like any query when the view is created.
void Parser::createView(std::size_t i) {
  plan_.kind = StatementKind::CreateView;
  if (kw(i, "IF") && kw(i + 1, "NOT") && kw(i + 2, "EXISTS")) {
    plan_.ifNotExists = true;
    i += 3;
  }
  // One unqualified name; a dotted name is refused.
  if (!(is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent)) || is(i + 1, TokenKind::Dot))
    fail(code::syntaxError, "CREATE VIEW expects: CREATE VIEW name AS SELECT ...");
  plan_.viewName = identValue(s_, t_[i]);
  // A view name ending in ".db" would read as a table file.
  if (!isSafeTableName(plan_.viewName) || endsWithDb(plan_.viewName))
    fail(code::tableNameRefused, plan_.viewName);
  std::size_t j = i + 1;
  if (is(j, TokenKind::LeftParen)) {
    const std::size_t close = skipParens(j);
    plan_.viewColumnsBegin = t_[j].begin;
    // close - 1 is the column list's ")".
    plan_.viewColumnsEnd = t_[close - 1].end;
    j = close;
  }
  // AS must be followed by SELECT, VALUES or WITH.
  if (!kw(j, "AS") || !(kw(j + 1, "SELECT") || kw(j + 1, "VALUES") || kw(j + 1, "WITH")))
    fail(code::syntaxError, "CREATE VIEW expects: CREATE VIEW name AS SELECT ...");
  plan_.viewSelectBegin = t_[j + 1].begin;
}

// DROP VIEW [IF EXISTS] name
void Parser::dropView(std::size_t i) {
  plan_.kind = StatementKind::DropView;
  if (kw(i, "IF") && kw(i + 1, "EXISTS")) {
    plan_.ifExists = true;
    i += 2;
  }
  // The name must be the statement's last token.
  if (!(is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent)) || i + 1 != t_.size())
    fail(code::syntaxError, "A view name is expected after DROP VIEW.");
  plan_.viewName = identValue(s_, t_[i]);
  if (!isSafeTableName(plan_.viewName)) fail(code::tableNameRefused, plan_.viewName);
}

// Where the definitions of the views a statement reads are written: before the statement, or
// at the head of its own WITH list.
void Parser::viewsPlace(std::size_t i) {
  if (i >= t_.size()) return;
  std::string mark;
  // Inside the statement's own WITH list the views go first and take a comma: WITH x AS (...)
  // SELECT becomes WITH views, x AS (...) SELECT. Otherwise render opens a WITH of its own.
  if (kw(i, "WITH")) {
    i += kw(i + 1, "RECURSIVE") ? 2 : 1;
    if (i >= t_.size()) return;
    mark = ",";
  }
  reps_.push_back({t_[i].begin, t_[i].begin, Segment::Kind::Views, mark, -1});
}

// Whether token i is where an expression may begin (so "like(" there is a call, not the
// operator): the start of the text, an opening parenthesis, a comma, an operator or a keyword
// that a value follows.
bool Parser::startsExpression(std::size_t i) const {
  static const char* const before[] = {"SELECT", "WHERE", "AND",  "OR",     "ON",       "WHEN",
                                       "THEN",   "ELSE",  "CASE", "HAVING", "BY",       "SET",
                                       "VALUES", "ALL",   "DISTINCT", "RETURNING", "BETWEEN"};
  // npos stands for the place before the first token.
  if (i == static_cast<std::size_t>(-1)) return true;
  if (is(i, TokenKind::LeftParen) || is(i, TokenKind::Comma) || is(i, TokenKind::Operator))
    return true;
  for (const char* k : before)
    if (kw(i, k)) return true;
  return false;
}

// The text rules in a statement that runs but is not kept: UPPER, LOWER and LIKE follow
// Unicode case rules, COLLATE NOCASE means the Unicode case-insensitive order, and text in
// ORDER BY is in Ukrainian alphabetical order. Each is a replacement of one token (or an
// insertion after a term), so the user's values are never touched.
void Parser::textRules(std::size_t from) {
  for (std::size_t i = from; i < t_.size(); ++i) {
    if (!is(i, TokenKind::Ident)) continue;
    // A name after a dot is qualified and never one of these functions.
    const bool call = is(i + 1, TokenKind::LeftParen) && !(i > 0 && is(i - 1, TokenKind::Dot));
    auto replace = [&](std::string_view with) {
      reps_.push_back({t_[i].begin, t_[i].end, Segment::Kind::Rule, std::string(with), -1});
    };
    if (call && kw(i, "UPPER")) {
      replace(text_rules::kUpper);
    } else if (call && kw(i, "LOWER")) {
      replace(text_rules::kLower);
    } else if (kw(i, "LIKE")) {
      const std::size_t prev = i - 1;  // wraps to npos at the start, which begins an expression
      // like( is a function call where an expression can begin, also after NOT, as in WHERE NOT
      // like(a, b); anywhere else LIKE is the binary operator and is written as MATCH.
      const bool function =
          call && (startsExpression(prev) || (kw(prev, "NOT") && startsExpression(prev - 1)));
      replace(function ? text_rules::kLike : std::string_view("MATCH"));
    } else if (kw(i, "COLLATE") && i + 1 < t_.size() &&
               (is(i + 1, TokenKind::Ident) || is(i + 1, TokenKind::QuotedIdent)) &&
               upper(identValue(s_, t_[i + 1])) == "NOCASE") {
      // Only the collation name is replaced; the COLLATE keyword stays.
      reps_.push_back(
          {t_[i + 1].begin, t_[i + 1].end, Segment::Kind::Rule, std::string(text_rules::kNoCase),
           -1});
    } else if (kw(i, "ORDER") && kw(i + 1, "BY")) {
      // orderTerms works from BY, while this loop still visits the terms' tokens for the other
      // rules.
      orderTerms(i + 1);
    }
  }
}

// The terms of the ORDER BY whose BY is token `by`: each term without a COLLATE of its own
// gets a place for its collation after its expression (before ASC, DESC, NULLS).
void Parser::orderTerms(std::size_t by) {
  // Words that end the ORDER BY list.
  static const char* const ends[] = {"LIMIT", "OFFSET", "FETCH", "ROWS", "RANGE", "GROUPS",
                                     "WINDOW"};
  std::size_t i = by + 1;
  while (i < t_.size()) {
    const std::size_t first = i;
    int depth = 0;
    bool collate = false, stop = false;
    std::size_t last = first;  // the expression's last token
    for (; i < t_.size(); ++i) {
      if (is(i, TokenKind::LeftParen)) depth++;
      // A ")" below the list's own depth closes an enclosing subquery or OVER(...) and ends the
      // list.
      if (is(i, TokenKind::RightParen) && --depth < 0) {
        stop = true;
        break;
      }
      if (depth > 0) {
        last = i;
        continue;
      }
      if (is(i, TokenKind::Comma)) break;
      bool end = false;
      for (const char* k : ends) end = end || kw(i, k);
      if (end) {
        stop = true;
        break;
      }
      if (kw(i, "COLLATE")) collate = true;
      // Direction and NULLS FIRST or LAST follow the expression and do not move last.
      if (kw(i, "ASC") || kw(i, "DESC") || kw(i, "NULLS") || kw(i, "FIRST") || kw(i, "LAST"))
        continue;
      last = i;
    }
    // An empty term, as after a trailing comma, ends the list.
    if (i == first) return;
    if (!collate) {
      OrderTerm term;
      // The term names a column when it is one name (Name) or ends in a dotted name (t.Name); a
      // number of at most six digits is an ordinal, a length that keeps stoi within int.
      if (last == first && (is(first, TokenKind::Ident) || is(first, TokenKind::QuotedIdent)))
        term.column = identValue(s_, t_[first]);
      else if (last >= first + 2 && is(last - 1, TokenKind::Dot) &&
               (is(last, TokenKind::Ident) || is(last, TokenKind::QuotedIdent)))
        term.column = identValue(s_, t_[last]);
      else if (last == first && is(first, TokenKind::Number) && text(first).size() <= 6 &&
               text(first).find_first_not_of("0123456789") == std::string::npos)
        term.ordinal = std::stoi(text(first));
      term.collation = text_rules::kAlphabetical;
      plan_.orderTerms.push_back(term);
      // The collation is placed right after the expression: ORDER BY Name DESC renders as Name
      // COLLATE c DESC.
      reps_.push_back({t_[last].end, t_[last].end, Segment::Kind::Collation, "",
                       static_cast<int>(plan_.orderTerms.size() - 1)});
    }
    if (stop || i >= t_.size()) return;
    ++i;  // past the comma
  }
}

}  // namespace

// base is the name without ".db": non-empty, at most 200 bytes, not starting with "." and each
// byte passing isSafeChar, so "../x" and "a/b" are refused.
bool isSafeTableName(std::string_view base) {
  if (base.empty() || base.front() == '.' || base.size() > 200) return false;
  for (unsigned char c : base)
    if (!isSafeChar(c)) return false;
  return true;
}

Code parse(std::string_view text, Plan& out, std::string& context, Span* at) {
  // The plan is reset before the parse and again on failure, so a refused statement leaves no
  // partial plan; the context is cut to 128 bytes.
  out = Plan{};
  try {
    Parser(text, out).run();
  } catch (const Failure& f) {
    out = Plan{};
    context = f.context.substr(0, 128);
    if (at) *at = f.at;
    return f.code;
  }
  return code::ok;
}

// Renders the original bytes from..to only. Verbatim text may be cut at those bounds; any other
// segment is written only when it lies wholly inside them. map, if given, gets one piece per
// written part.
std::string render(const Plan& plan, const std::vector<std::string>& schemas,
                   const std::vector<std::string>& tables, std::size_t from, std::size_t to,
                   OffsetMap* map) {
  std::string out;
  for (const Segment& seg : plan.segments) {
    // A Text segment as long as its original span is taken as verbatim.
    const bool verbatim =
        seg.kind == Segment::Kind::Text && seg.text.size() == seg.origEnd - seg.origBegin;
    if (verbatim && seg.origBegin < to && seg.origEnd > from) {
      // text as written may be cut at a clause boundary
      const std::size_t b = std::max(from, seg.origBegin), e = std::min(to, seg.origEnd);
      out += seg.text.substr(b - seg.origBegin, e - b);
      if (map) map->append(e - b, {b, e});
      continue;
    }
    if (seg.origBegin < from || seg.origEnd > to) continue;
    const std::size_t before = out.size();
    switch (seg.kind) {
      case Segment::Kind::Text:
        out += seg.text;
        break;
      case Segment::Kind::Table:
        // a view is read by its name alone, from the statement's WITH list
        if (!schemas[seg.table].empty()) out += quoteIdent(schemas[seg.table]) + ".";
        out += quoteIdent(tables[seg.table]);
        break;
      case Segment::Kind::SchemaOnly:
        out += quoteIdent(schemas[seg.table]);
        break;
      case Segment::Kind::TableOnly:
        out += quoteIdent(tables[seg.table]);
        break;
      case Segment::Kind::Rule:
        // With textRules off the user's own text is written back.
        out += plan.textRules ? seg.text : seg.original;
        break;
      case Segment::Kind::Collation:
        if (const std::string& c = plan.orderTerms[seg.table].collation; plan.textRules && !c.empty())
          out += " COLLATE " + c;
        break;
      case Segment::Kind::Views:
        // An empty mark opens "WITH views " before the statement; a "," mark writes "views, " at
        // the head of an existing WITH list.
        if (!plan.viewsText.empty())
          out += seg.text.empty() ? "WITH " + plan.viewsText + " " : plan.viewsText + ", ";
        break;
    }
    if (map) map->append(out.size() - before, {seg.origBegin, seg.origEnd});
  }
  return out;
}

// Pieces are contiguous in output order; size_ is the output length so far.
void OffsetMap::append(std::size_t length, Span original) {
  pieces_.push_back({size_, length, original});
  size_ += length;
}

// upper_bound finds the first piece starting after pos, and the loop steps back past empty pieces.
// A piece as long as its original maps pos byte for byte to a one-byte span; a rewritten piece
// maps to its whole original span. Example: pieces {0, 7, 0..7} and {7, 12, 7..9}: pos 3 gives
// 3..4, pos 10 gives 7..9.
Span OffsetMap::original(std::size_t pos) const {
  if (pieces_.empty()) return {};
  // the piece holding pos: the last one starting at or before it (empty pieces never hold)
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                             [](std::size_t p, const Piece& piece) { return p < piece.out; });
  while (it != pieces_.begin()) {
    const Piece& piece = *--it;
    if (piece.length == 0) continue;
    if (pos >= piece.out + piece.length) break;
    if (piece.length == piece.original.end - piece.original.begin) {
      const std::size_t b = piece.original.begin + (pos - piece.out);
      return {b, b + 1};
    }
    return piece.original;
  }
  // A position at or past the output's end maps to a caret at the last piece's original end.
  if (pos >= size_) return {pieces_.back().original.end, pieces_.back().original.end};
  return {};
}

// Matches name tokens separated by dots, part by part and case-insensitively: "t.Price" finds T .
// price. Returns the span from the first part to the last, or an empty span.
Span findName(std::string_view text, std::string_view dottedName) {
  std::vector<std::string> parts;
  for (std::size_t b = 0;;) {
    const std::size_t dot = dottedName.find('.', b);
    parts.push_back(upper(dottedName.substr(b, dot == std::string_view::npos ? dot : dot - b)));
    if (dot == std::string_view::npos) break;
    b = dot + 1;
  }
  std::vector<Token> toks;
  for (const Token& tok : tokenize(text))
    if (tok.kind != TokenKind::Space && tok.kind != TokenKind::Comment) toks.push_back(tok);
  auto name = [&](std::size_t k) {
    return toks[k].kind == TokenKind::Ident || toks[k].kind == TokenKind::QuotedIdent;
  };
  // k + 2*(parts-1) is the token of the last part; the loop stops before it would pass the end.
  for (std::size_t k = 0; k + 2 * (parts.size() - 1) < toks.size(); ++k) {
    bool match = true;
    for (std::size_t p = 0; match && p < parts.size(); ++p) {
      const std::size_t at = k + 2 * p;
      match = name(at) && upper(identValue(text, toks[at])) == parts[p] &&
              (p == 0 || toks[at - 1].kind == TokenKind::Dot);
    }
    if (match) return {toks[k].begin, toks[k + 2 * (parts.size() - 1)].end};
  }
  return {};
}

// offset and length count UTF-8 characters, not bytes; line and column start at 1.
TextPlace placeOf(std::string_view text, Span bytes) {
  TextPlace place;
  if (bytes.none() || bytes.begin > text.size()) return place;
  std::size_t begin = bytes.begin, end = std::min(bytes.end, text.size());
  // A one-byte span, as OffsetMap::original gives for verbatim text, is widened to its token, and
  // a name to the whole dotted chain it starts, as h.Nope.
  if (end == begin + 1) {
    // the token, and a name qualified by it ("h.Nope") as a whole
    const std::vector<Token> toks = tokenize(text);
    auto name = [&](std::size_t k) {
      return k < toks.size() &&
             (toks[k].kind == TokenKind::Ident || toks[k].kind == TokenKind::QuotedIdent);
    };
    for (std::size_t k = 0; k < toks.size(); ++k) {
      if (!(toks[k].begin <= begin && begin < toks[k].end)) continue;
      // A blank or comment keeps the single byte.
      if (toks[k].kind == TokenKind::Space || toks[k].kind == TokenKind::Comment) break;
      begin = toks[k].begin;
      end = toks[k].end;
      while (name(k) && k + 2 < toks.size() && toks[k + 1].kind == TokenKind::Dot && name(k + 2)) {
        k += 2;
        end = toks[k].end;
      }
      break;
    }
  }
  auto isContinuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  int chars = 0, line = 1, column = 1;
  for (std::size_t i = 0; i < begin; ++i) {
    if (isContinuation(i)) continue;
    ++chars;
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (text[i] != '\r') {
      ++column;
    }
  }
  int length = 0;
  for (std::size_t i = begin; i < end; ++i) length += isContinuation(i) ? 0 : 1;
  place.offset = chars;
  place.length = length;
  place.line = line;
  place.column = column;
  return place;
}

// Splits on ";" tokens only, so a semicolon inside a string or comment does not split. Each piece
// runs from after the previous ";" through its own, leading blanks and comments included; pieces
// of only blanks and comments are dropped, and text after the last ";" is kept.
std::vector<std::string> splitStatements(std::string_view script) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  bool content = false;
  for (const Token& tok : tokenize(script)) {
    if (tok.kind == TokenKind::Semicolon) {
      if (content) out.emplace_back(script.substr(begin, tok.end - begin));
      begin = tok.end;
      content = false;
    } else if (tok.kind != TokenKind::Space && tok.kind != TokenKind::Comment) {
      content = true;
    }
  }
  if (content) out.emplace_back(script.substr(begin));
  return out;
}

}  // namespace engine::sql
