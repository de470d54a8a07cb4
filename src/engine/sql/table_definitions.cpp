// Statements that define a table file or its indexes: CREATE TABLE with its column list (each
// declared type mapped to the stored one, the AUTOINC key, the key clause written after the ";"),
// ALTER TABLE with its clauses and table passwords, CREATE INDEX.
#include <cstdlib>

#include "engine/sql/decimals.h"
#include "engine/sql/parser.h"
#include "engine/sql/types.h"

namespace engine::sql::detail {

// CREATE TABLE [IF NOT EXISTS] file (columns...) | AS select
void Parser::createTable(std::size_t i) {
  plan_.kind = StatementKind::CreateTable;
  if (kw(i, "IF") && kw(i + 1, "NOT") && kw(i + 2, "EXISTS")) {
    plan_.ifNotExists = true;
    i += 3;
  }
  auto next = tableRef(i, false, &plan_.target);
  if (!next) fail(code::syntaxError, "A table name is expected after CREATE TABLE.", at(i));
  if (is(*next, TokenKind::LeftParen)) columnList(*next);
  if (kw(*next, "AS") && *next + 1 < t_.size()) plan_.asSelectBegin = t_[*next + 1].begin;
}

void Parser::columnList(std::size_t open) {
  const std::size_t close = skipParens(open) - 1;
  if (!is(close, TokenKind::RightParen))
    fail(code::syntaxError, "The field list is not closed.", at(open));
  // Remembered so that foldPrimaryKeyTail can insert a trailing key clause just before this ")";
  // while it stays 0, that clause is refused.
  columnListClose_ = close;
  std::vector<std::pair<std::size_t, std::size_t>> items;  // [first, last] token of each item
  std::size_t begin = open + 1;
  int depth = 0;
  // Items split at commas outside inner parentheses, and the closing ")" ends the last item. For
  // example, "(a INT, b DECIMAL(10,2))" gives the items "a INT" and "b DECIMAL(10,2)".
  for (std::size_t i = open + 1; i <= close; ++i) {
    if (t_[i].kind == TokenKind::LeftParen) depth++;
    if (t_[i].kind == TokenKind::RightParen && i < close) depth--;
    if ((t_[i].kind == TokenKind::Comma && depth == 0) || i == close) {
      // Catches "()", a doubled comma such as "(a INT,,b INT)" and a trailing comma before ")".
      if (i == begin) fail(code::syntaxError, "A field definition is empty.", at(i));
      items.emplace_back(begin, i - 1);
      begin = i + 1;
    }
  }
  // An item that opens with one of these words is a table constraint, not a column. Constraints
  // are only looked at after every column has been defined, so autoIncColumn_ is already known by
  // then.
  static const char* const constraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
  std::vector<std::size_t> constraintItems;
  for (auto [first, last] : items) {
    bool isConstraint = false;
    for (const char* k : constraints) isConstraint = isConstraint || kw(first, k);
    if (isConstraint) {
      constraintItems.push_back(first);
    } else {
      columnDef(first, last, false);
    }
  }
  // "PRIMARY KEY (Code)" that names the auto-increment key again says nothing new: drop it.
  for (std::size_t first : constraintItems) {
    // Only the five-token form "PRIMARY KEY ( name )" qualifies, and only when an AUTOINC column
    // exists.
    if (autoIncColumn_ < 0 || !kw(first, "PRIMARY") || !kw(first + 1, "KEY") ||
        !is(first + 2, TokenKind::LeftParen) || !is(first + 4, TokenKind::RightParen))
      continue;
    if (upper(identValue(s_, t_[first + 3])) != upper(autoIncName_)) continue;
    const std::size_t last = first + 4;
    // The item is removed together with the comma before it, and only when it is not the first
    // item. When it is first, nothing is removed.
    if (is(first - 1, TokenKind::Comma) &&
        (is(last + 1, TokenKind::Comma) || is(last + 1, TokenKind::RightParen))) {
      // remove the item with the comma before it
      reps_.push_back({t_[first - 1].begin, t_[last].end, Segment::Kind::Text, "", -1});
    }
  }
}

// name [type words [(n [, m])]] [constraints...]
void Parser::columnDef(std::size_t first, std::size_t last, bool inAlter) {
  static const char* const stops[] = {"CONSTRAINT", "PRIMARY",   "NOT",     "NULL",
                                      "UNIQUE",     "CHECK",     "DEFAULT", "COLLATE",
                                      "REFERENCES", "GENERATED", "AS"};
  if (!is(first, TokenKind::Ident) && !is(first, TokenKind::QuotedIdent) &&
      !is(first, TokenKind::String))
    fail(code::syntaxError, "A field name is expected: " + text(first), at(first));
  const std::string column = identValue(s_, t_[first]);
  std::size_t i = first + 1;
  std::string typeName;
  // Type words are collected until a constraint word, "(" or a non-identifier token. For example,
  // "DOUBLE PRECISION NOT NULL" gives "DOUBLE PRECISION".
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
    // Reads at most two integer arguments. For example, "DECIMAL(10,2)" gives 10 and 2, and
    // typeEnd moves to the ")" so the whole size is replaced with the type. "(10,)" or "(x)" fails
    // below.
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
  auto stored = storedType(typeName, args[0], args[1], column);
  // When a type is refused only because its precision is above kMaxDigits, and the same type with
  // kMaxDigits is accepted, the decimals message is reported instead of "unknown type".
  if (!stored && args[0] && *args[0] > decimals::kMaxDigits &&
      storedType(typeName, decimals::kMaxDigits, std::nullopt, column))
    fail(code::syntaxError, decimals::message(decimals::Fault::badType, "", *args[0], 0),
         at(typeBegin, typeEnd));
  if (!stored) fail(code::syntaxError, "Unknown field type: " + typeName, at(typeBegin, typeEnd));
  std::string typeText = stored->typeText;
  if (stored->autoInc) {
    if (inAlter)
      fail(code::syntaxError, "An AUTOINC field cannot be added to a table.",
           at(typeBegin, typeEnd));
    if (autoIncColumn_ >= 0)
      fail(code::syntaxError, "A table can have only one AUTOINC field.", at(typeBegin, typeEnd));
    // Holds the token index of the column name, so a value of 0 or more means the one AUTOINC
    // column has been seen.
    autoIncColumn_ = static_cast<int>(first);
    autoIncName_ = column;
    bool ownKey = false;
    // Without a PRIMARY of its own, the column gets the whole key text. With one, AUTOINCREMENT is
    // inserted after KEY, but not when ASC, DESC or ON follows.
    for (std::size_t j = i; j <= last; ++j) ownKey = ownKey || kw(j, "PRIMARY");
    if (!ownKey) typeText += " PRIMARY KEY AUTOINCREMENT";
    for (std::size_t j = i; j + 1 <= last; ++j)
      if (kw(j, "PRIMARY") && kw(j + 1, "KEY") && !kw(j + 2, "ASC") && !kw(j + 2, "DESC") &&
          !kw(j + 2, "ON"))
        reps_.push_back({t_[j + 1].end, t_[j + 1].end, Segment::Kind::Text, " AUTOINCREMENT", -1});
  }
  // Replaces the type words and any size with the stored type's text. A check is added after the
  // item's last token.
  reps_.push_back({t_[typeBegin].begin, t_[typeEnd].end, Segment::Kind::Text, typeText, -1});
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
  // A final semicolon is not part of the clause.
  if (tail_.back().kind == TokenKind::Semicolon) --n;
  // Five tokens is the shortest form, "PRIMARY KEY ( name )".
  bool ok = columnListClose_ > 0 && n >= 5 && tk(0, "PRIMARY") && tk(1, "KEY") &&
            tail_[2].kind == TokenKind::LeftParen && tail_[n - 1].kind == TokenKind::RightParen;
  std::vector<std::string> names;
  // Between the parentheses, names and commas must alternate, starting with a name. For "PRIMARY
  // KEY (a, b)", n is 7, so n - 4 = 3 is odd and the clause is accepted. For "(a,)", n is 6, which
  // gives 2, and it is refused.
  for (std::size_t i = 3; ok && i < n - 1; ++i) {
    const bool name = tail_[i].kind == TokenKind::Ident || tail_[i].kind == TokenKind::QuotedIdent;
    ok = (i - 3) % 2 == 0 ? name : tail_[i].kind == TokenKind::Comma;
    if (name) names.push_back(identValue(s_, tail_[i]));
  }
  ok = ok && (n - 4) % 2 == 1;
  if (!ok)
    fail(code::trailingText, std::string(s_.substr(tail_.front().begin, 100)),
         {tail_.front().begin, tail_.front().end});
  // A key that names only the AUTOINC column adds nothing and is dropped, as in columnList.
  if (names.size() == 1 && autoIncColumn_ >= 0 && upper(names[0]) == upper(autoIncName_)) return;
  // The clause is copied as written and inserted before the column list's ")", after a comma.
  const std::string clause(s_.substr(tail_[0].begin, tail_[n - 1].end - tail_[0].begin));
  const std::size_t at = t_[columnListClose_].begin;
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
  // k reaches t_.size() so that the last clause is closed at the statement's end.
  for (std::size_t k = *next; k <= t_.size(); ++k) {
    if (k < t_.size() && is(k, TokenKind::LeftParen)) depth++;
    if (k < t_.size() && is(k, TokenKind::RightParen)) depth--;
    // A comma splits only at depth 0 and before a clause keyword, so "ADD c DECIMAL(10,2)" stays
    // one clause.
    const bool split =
        k < t_.size() && depth == 0 && is(k, TokenKind::Comma) &&
        (kw(k + 1, "ADD") || kw(k + 1, "DROP") || kw(k + 1, "RENAME") || kw(k + 1, "ALTER"));
    if (split || k == t_.size()) {
      if (k == begin) fail(code::syntaxError, "A clause is expected after ALTER TABLE.", at(k));
      clauses.emplace_back(begin, k - 1);
      begin = k + 1;
    }
  }
  for (auto [first, last] : clauses) {
    std::size_t j = first;
    if (kw(j, "RENAME") && kw(j + 1, "TO"))
      fail(code::notPermitted, "ALTER TABLE ... RENAME TO", at(j, j + 1));
    // Only ADD clauses go through columnDef. Other clauses, apart from RENAME TO, which is refused
    // above, are kept as written.
    if (kw(j, "ADD")) {
      ++j;
      if (kw(j, "COLUMN")) ++j;
      if (j > last) fail(code::syntaxError, "A field definition is expected after ADD.", at(j));
      columnDef(j, last, true);
    }
  }
  // Byte spans are recorded only when there are several clauses: the end of the token before the
  // first clause, and each clause's span.
  if (clauses.size() > 1) {
    plan_.alterHeadEnd = t_[*next - 1].end;
    for (auto [first, last] : clauses)
      plan_.alterClauses.emplace_back(t_[first].begin, t_[last].end);
  }
}

// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON file (columns): the index lives in the file.
void Parser::createIndex(std::size_t i) {
  plan_.kind = StatementKind::CreateIndex;
  // IF NOT EXISTS is skipped here and is not recorded in the plan.
  if (kw(i, "IF") && kw(i + 1, "NOT") && kw(i + 2, "EXISTS")) i += 3;
  // The error points at the token after the name, unless that token is ON or lies past the end.
  if (!(is(i, TokenKind::Ident) || is(i, TokenKind::QuotedIdent)) || !kw(i + 1, "ON"))
    fail(code::syntaxError, "CREATE INDEX expects: CREATE INDEX name ON table (fields).",
         at(i + 1 < t_.size() && !kw(i + 1, "ON") ? i + 1 : i));
  auto next = tableRef(i + 2, false, &plan_.target);
  if (!next) fail(code::syntaxError, "A table name is expected after ON.", at(i + 2));
  // The last replacement recorded is the table name's, and it is marked TableOnly.
  reps_.back().kind = Segment::Kind::TableOnly;
  // Both insertions sit at the index name's start and are recorded in this order: the target's
  // schema, then ".". This places the index in the table's file.
  reps_.push_back({t_[i].begin, t_[i].begin, Segment::Kind::SchemaOnly, "", plan_.target});
  reps_.push_back({t_[i].begin, t_[i].begin, Segment::Kind::Text, ".", -1});
}

}  // namespace engine::sql::detail
