// Names in a statement of the local dialect that stand for queries, not table files: common
// table expressions (WITH) and views (CREATE VIEW, DROP VIEW, and the place where the
// definitions of the views a statement reads are written).
#include "engine/sql/parser.h"

namespace engine::sql::detail {

// WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (select), ...: the names are common
// table expressions, not table files.
void Parser::collectCtes(std::size_t& i) {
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

// CREATE VIEW [IF NOT EXISTS] name [(columns)] AS select. A view is no file: its name is a
// plain name, and the select is checked like any query when the view is created.
void Parser::createView(std::size_t i) {
  plan_.kind = StatementKind::CreateView;
  if (kw(i, "IF") && kw(i + 1, "NOT") && kw(i + 2, "EXISTS")) {
    plan_.ifNotExists = true;
    i += 3;
  }
  if (!(is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent)) || is(i + 1, TokenKind::Dot))
    fail(code::syntaxError, "CREATE VIEW expects: CREATE VIEW name AS SELECT ...");
  plan_.viewName = identValue(s_, t_[i]);
  if (!isSafeTableName(plan_.viewName) || endsWithDb(plan_.viewName))
    fail(code::tableNameRefused, plan_.viewName);
  std::size_t j = i + 1;
  if (is(j, TokenKind::LeftParen)) {
    const std::size_t close = skipParens(j);
    plan_.viewColumnsBegin = t_[j].begin;
    plan_.viewColumnsEnd = t_[close - 1].end;
    j = close;
  }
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
  if (kw(i, "WITH")) {
    i += kw(i + 1, "RECURSIVE") ? 2 : 1;
    if (i >= t_.size()) return;
    mark = ",";
  }
  reps_.push_back({t_[i].begin, t_[i].begin, Segment::Kind::Views, mark, -1});
}

}  // namespace engine::sql::detail
