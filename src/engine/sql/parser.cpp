// The local dialect's main run: which kind of statement it is, the statements refused, and the
// order in which the other parts of the parser read it. Also the public entry parse() and the
// script splitter.
#include "engine/sql/parser.h"

#include <algorithm>
#include <iterator>

#include "engine/sql/decimal_forms.h"
#include "engine/sql/select_shape.h"
#include "engine/sql/standard_forms.h"
#include "engine/sql/temporal_forms.h"
#include "engine/sql/textbook_forms.h"
#include "engine/sql/tokenizer.h"

namespace engine::sql::detail {

void Parser::run() {
  all_ = tokenize(s_);
  splitTail();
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
      std::size_t j = k;
      collectCtes(j);
    }
  std::size_t i = 0;
  if (kw(0, "EXPLAIN")) {
    i = kw(1, "QUERY") ? 3 : 1;
  }
  const std::size_t head = i;  // where the statement proper starts, its WITH clause included
  if (kw(i, "WITH")) collectCtes(i);
  const std::size_t first = i;
  static const char* const refused[] = {"ATTACH", "DETACH", "VACUUM",   "PRAGMA",    "BEGIN",
                                        "COMMIT", "END",    "ROLLBACK", "SAVEPOINT", "RELEASE"};
  for (const char* k : refused)
    if (kw(first, k)) fail(code::notPermitted, k, at(first));
  // PRAGMA as a table function (pragma_table_info(...)) is PRAGMA all the same.
  for (std::size_t k = 0; k + 1 < t_.size(); ++k)
    if ((is(k, TokenKind::Ident) || is(k, TokenKind::QuotedIdent)) &&
        is(k + 1, TokenKind::LeftParen) && upper(identValue(s_, t_[k])).rfind("PRAGMA_", 0) == 0)
      fail(code::notPermitted, "PRAGMA", at(k));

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
    plan_.kind = StatementKind::Reindex;
    plan_.indexName = identValue(s_, t_[first + 1]);
    plan_.indexSpan = at(first + 1);
  } else if (kw(first, "REINDEX") && first + 1 < t_.size()) {
    // REINDEX file.db: the table's indexes
    if (!tableRef(first + 1, false, nullptr))
      fail(code::syntaxError, "REINDEX expects an index or a table name.");
  }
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
  if (plan_.kind == StatementKind::CreateTable && columnListClose_ == 0) {
    for (std::size_t k = first; k < t_.size() && rules == t_.size(); ++k)
      if (kw(k, "AS")) rules = k + 1;
  } else if (plan_.kind == StatementKind::CreateView) {
    rules = first;
    while (rules < t_.size() && t_[rules].begin < plan_.viewSelectBegin) ++rules;
  } else if (plan_.kind == StatementKind::Query || plan_.kind == StatementKind::Other) {
    rules = head;
  }
  scanReferences(first);
  if (plan_.kind == StatementKind::Query && kw(first, "SELECT") && first == 0) selectShape();
  if (plan_.kind == StatementKind::Query && kw(first, "SELECT"))
    plan_.columnKinds =
        selectItemKinds(s_, t_, first, &plan_.countItems, &plan_.selectItems,
                        [&](std::size_t a, std::size_t b) {
                          return temporalKind(s_, t_, a, b, columns_);
                        });
  if (namesOtherColumns(head, first)) plan_.selectItems.clear();
  if (rules < t_.size()) {
    // Date arithmetic first: its text around an operand goes before the operand's own forms.
    TemporalForms dates = temporalForms(s_, t_, rules, columns_);
    if (dates.fault != code::ok) fail(dates.fault, dates.context, dates.at);
    DecimalForms decimal = decimalForms(s_, t_, rules, dates.divisions, columns_);
    plan_.asksColumns = dates.asksColumns || decimal.asksColumns;
    std::vector<Edit> edits = std::move(decimal.casts);
    for (Edit& e : dates.edits) edits.push_back(std::move(e));
    for (Edit& e : decimal.divisions) edits.push_back(std::move(e));
    for (Edit& e : standardForms(s_, t_, rules)) edits.push_back(std::move(e));
    for (Edit& e : edits) {
      // POSITION, TRIM, the casts (dates, decimals) and the arithmetic call functions of this
      // program's own
      const bool own = e.kept || e.ownFunction || e.text.rfind("tarvelin_", 0) == 0;
      reps_.push_back({e.begin, e.end, own ? Segment::Kind::Rule : Segment::Kind::Text,
                       std::move(e.text), -1, std::move(e.kept)});
    }
    TextbookForms more = textbookForms(s_, t_, rules, columns_);
    if (more.refused) fail(code::syntaxError, *more.refused, more.refusedAt);
    plan_.asksColumns = plan_.asksColumns || more.asksColumns;
    for (Edit& e : more.edits) {
      // a standard function's name written as this program's own
      const bool own = e.begin != e.end && e.text.rfind("tarvelin_", 0) == 0;
      reps_.push_back(
          {e.begin, e.end, own ? Segment::Kind::Rule : Segment::Kind::Text, std::move(e.text), -1});
    }
    fileColumns(rules);
    viewsPlace(rules);
    // after the views' WITH list, which the whole query must see
    for (Edit& e : more.head)
      reps_.push_back({e.begin, e.end, Segment::Kind::Text, std::move(e.text), -1});
    textRules(rules);
  }
  buildSegments();
}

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

std::size_t Parser::skipParens(std::size_t i) const {
  int depth = 0;
  for (; i < t_.size(); ++i) {
    if (t_[i].kind == TokenKind::LeftParen) depth++;
    if (t_[i].kind == TokenKind::RightParen && --depth == 0) return i + 1;
  }
  return t_.size();
}

// The shape of a plain SELECT of one table file. Beyond the shared walk's rules: a parameter
// anywhere, FROM a common table expression, or a second table file anywhere in the statement
// leaves it not plain.
// Whether a name of the select list may stand for another column than the tables' own: it
// names a column of what the FROM clause reads, so a query nested in that clause, or a common
// table expression, may give the name to any value. One nested elsewhere (in WHERE, HAVING or
// the list itself) has names of its own and changes none of the list's.
bool Parser::namesOtherColumns(std::size_t head, std::size_t first) const {
  static const char* const fromEnds[] = {"WHERE",  "GROUP",     "HAVING", "WINDOW", "ORDER",
                                         "LIMIT", "UNION", "INTERSECT", "EXCEPT"};
  if (head != first) return true;  // WITH
  int depth = 0;
  bool inFrom = false;
  for (std::size_t k = first + 1; k < t_.size(); ++k) {
    if (is(k, TokenKind::LeftParen)) {
      ++depth;
    } else if (is(k, TokenKind::RightParen)) {
      --depth;
    } else if (depth == 0 && kw(k, "FROM")) {
      inFrom = true;
    } else if (depth == 0 && std::any_of(std::begin(fromEnds), std::end(fromEnds),
                                         [&](const char* w) { return kw(k, w); })) {
      inFrom = false;
    } else if (inFrom && kw(k, "SELECT")) {
      return true;
    }
  }
  return false;
}

void Parser::selectShape() {
  static const char* const notPlain[] = {
      "DISTINCT", "GROUP", "HAVING", "WINDOW", "LIMIT", "UNION", "INTERSECT", "EXCEPT", "JOIN",
      "NATURAL",  "CROSS", "INNER",  "LEFT",   "RIGHT", "FULL",  "OUTER",     "OFFSET", "FETCH"};
  const SelectParts parts = selectParts(s_, t_,
                                        {.notPlain = notPlain,
                                         .parametersRefused = true,
                                         .qualifiedTable = false,
                                         .cteNames = &cteNames_,
                                         .clauseBeforeFromEndsList = true});
  SelectShape& sh = plan_.shape;
  if (parts.list == SelectParts::npos) return;
  sh.columnsBegin = t_[parts.list].begin;
  sh.end = t_.back().end;
  sh.whereBegin = sh.whereExprBegin = sh.orderBegin = sh.end;
  if (parts.from != SelectParts::npos) sh.fromBegin = t_[parts.from].begin;
  for (std::size_t k : parts.clauses) {
    if (kw(k, "WHERE")) {
      sh.hasWhere = true;
      sh.whereBegin = t_[k].begin;
      if (k + 1 < t_.size()) sh.whereExprBegin = t_[k + 1].begin;
    } else {
      sh.orderBegin = t_[k].begin;
    }
  }
  if (!parts.complete) return;
  if (!sh.hasWhere) sh.whereBegin = sh.whereExprBegin = sh.orderBegin;
  sh.plain = parts.plain() && plan_.files.size() == 1;
}

}  // namespace engine::sql::detail

namespace engine::sql {

Code parse(std::string_view text, Plan& out, std::string& context, Span* at,
           const ColumnKinds* columns) {
  out = Plan{};
  try {
    detail::Parser(text, out, columns).run();
  } catch (const detail::Failure& f) {
    out = Plan{};
    context = f.context.substr(0, 128);
    if (at) *at = f.at;
    return f.code;
  }
  return code::ok;
}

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
