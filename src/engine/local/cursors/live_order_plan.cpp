// Which ORDER BY a live result can keep in order itself (live_order.h): the terms mapped to
// columns of the table (by name, by the name in the result, or by number), and whether an index
// gives that order, and its reverse, without a sort (SQLite's query plan needs no temporary
// B-tree). Without such an index the result is sorted in the background (live_sorted.cpp, by
// the statements made here); so is an ORDER BY of expressions (or NULLS FIRST), as written.
#include <sqlite3.h>

#include <cstring>

#include "engine/local/cursors/live_order.h"
#include "engine/sql/text_rules.h"

namespace engine {
namespace {

constexpr int kMostTerms = 8;  // more sort columns are sorted once instead

bool sameName(const std::string& a, const std::string& b) {
  return sql::upper(a) == sql::upper(b);
}

}  // namespace

void LiveCursor::OrderWalkDeleter::operator()(OrderWalk* walk) const {
  delete walk;
}

bool LiveCursor::walksIndex() const {
  return order_ && order_->sparse;
}

bool LiveCursor::orderReadsFromEnd() const {
  return walksIndex() && order_->reverse;
}

// Maps the ORDER BY terms (`orderText`, as rendered for SQLite) to columns of the table; leaves
// order_ null when one is not a column, and decides whether an index gives the order.
void LiveCursor::openOrder(const std::string& orderText, const std::vector<Origin>& origins,
                           const std::string& from, const std::string& where) {
  std::vector<sql::Token> tokens;
  for (const sql::Token& t : sql::tokenize(orderText))
    if (t.kind != sql::TokenKind::Space && t.kind != sql::TokenKind::Comment) tokens.push_back(t);
  auto kw = [&](std::size_t i, const char* k) {
    return i < tokens.size() && sql::isKeyword(orderText, tokens[i], k);
  };
  auto name = [&](std::size_t i) {
    return i < tokens.size() && (tokens[i].kind == sql::TokenKind::Ident ||
                                 tokens[i].kind == sql::TokenKind::QuotedIdent);
  };
  if (!kw(0, "ORDER") || !kw(1, "BY")) return;
  // An ORDER BY of expressions is sorted once as written, by rowid alone, where its names
  // cannot mean anything else without the result's columns: no term by its number (nor
  // anything starting like one), and no column of the result named otherwise than its table
  // column. Ties go by rowid, in the direction of the last term.
  auto asWritten = [&] {
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (!sameName(columns_[c].name, origins[c].column)) return;
    int depth = 0;
    bool desc = false;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      const sql::TokenKind kind = tokens[i].kind;
      const bool starts = i == 2 || (depth == 0 && tokens[i - 1].kind == sql::TokenKind::Comma);
      if (starts && (kind == sql::TokenKind::Number || kind == sql::TokenKind::Operator)) return;
      if (starts) desc = false;
      if (kind == sql::TokenKind::LeftParen) ++depth;
      if (kind == sql::TokenKind::RightParen) --depth;
      if (depth == 0 && kw(i, "DESC")) desc = true;
    }
    auto written = std::unique_ptr<OrderWalk, OrderWalkDeleter>(new OrderWalk);
    written->denseSql = "SELECT " + rowid_ + " " + from + where + "1\n" + orderText + "\n, " +
                        rowid_ + (desc ? " DESC" : "");
    written->sortSql = written->denseSql;
    written->countSql = "SELECT count(*) " + from + where + "1";
    StmtPtr dense;
    if (db_.prepareInternal(written->denseSql, dense) == SQLITE_OK) order_ = std::move(written);
  };
  auto walk = std::unique_ptr<OrderWalk, OrderWalkDeleter>(new OrderWalk);
  bool binary = true;  // every term orders by bytes, as the anchors compare
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    OrderWalk::Term term;
    std::string collation;
    if (tokens[i].kind == sql::TokenKind::Number) {  // the result's column by its number
      const std::string digits(orderText.substr(tokens[i].begin, tokens[i].end - tokens[i].begin));
      if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return;
      const std::size_t n = std::stoul(digits);
      if (n < 1 || n > origins.size()) return;
      term.name = origins[n - 1].column;
      ++i;
    } else if (name(i)) {
      std::size_t last = i;
      while (tokens.size() > last + 2 && tokens[last + 1].kind == sql::TokenKind::Dot &&
             name(last + 2))
        last += 2;
      term.name = sql::identValue(orderText, tokens[last]);
      // A bare name is the result's column of that name first, as SQLite reads it.
      if (last == i)
        for (std::size_t c = 0; c < columns_.size(); ++c)
          if (sameName(columns_[c].name, term.name)) {
            term.name = origins[c].column;
            break;
          }
      i = last + 1;
    } else {
      return asWritten();
    }
    if (kw(i, "COLLATE")) {
      if (!name(i + 1)) return;
      collation = sql::identValue(orderText, tokens[i + 1]);
      term.collate = " COLLATE " + sql::quoteIdent(collation);
      i += 2;
    }
    if (kw(i, "ASC")) {
      ++i;
    } else if (kw(i, "DESC")) {
      term.desc = true;
      ++i;
    }
    if (i < tokens.size() && tokens[i].kind != sql::TokenKind::Comma) return asWritten();
    const char *type = nullptr, *declared = nullptr;
    if (sqlite3_table_column_metadata(db_.handle(), schema_.c_str(), table_.c_str(),
                                      term.name.c_str(), &type, &declared, nullptr, nullptr,
                                      nullptr) != SQLITE_OK)
      return;
    if (collation.empty()) collation = declared ? declared : "BINARY";
    binary = binary && sameName(collation, "BINARY");
    term.column = sql::quoteIdent(term.name);
    term.collation = collation;
    walk->terms.push_back(std::move(term));
  }
  if (walk->terms.empty() || walk->terms.size() > kMostTerms) return;
  OrderWalk& o = *walk;
  std::string columns;
  for (const OrderWalk::Term& t : o.terms) columns += t.column + ", ";
  o.select = "SELECT " + columns + rowid_ + " " + from + where;
  // Ties go by rowid in the direction of the last term, or where an index gives the order, in
  // the direction its walk gives them (an index on (a, b DESC) gives ORDER BY a, b DESC with
  // rising rowids).
  auto tiesBy = [&](OrderWalk& w, bool desc) {
    w.rowidDesc = desc;
    w.orderBy = "\nORDER BY ";
    for (const OrderWalk::Term& t : w.terms)
      w.orderBy += t.column + t.collate + (t.desc ? " DESC, " : ", ");
    w.orderBy += rowid_ + (desc ? " DESC" : "");
    w.denseSql = "SELECT " + rowid_ + " " + from + where + "1" + w.orderBy;
  };
  // An index gives the order when no statement of the walk needs a temporary B-tree: the walk
  // from the start, and from a record with every sort value.
  auto indexGivesOrder = [&](OrderWalk& w) {
    OrderWalk::Key some;
    some.values.assign(w.size(), std::int64_t{0});
    std::vector<std::string> conds = w.conditions(&some, false, rowid_);
    conds.push_back("1");
    for (const std::string& cond : conds) {
      StmtPtr plan;
      if (db_.prepareInternal("EXPLAIN QUERY PLAN " + w.select + cond + w.orderBy + " LIMIT 1",
                              plan) != SQLITE_OK)
        return false;
      while (sqlite3_step(plan.get()) == SQLITE_ROW) {
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan.get(), 3));
        if (detail && std::strstr(detail, "TEMP B-TREE")) return false;
      }
    }
    return true;
  };
  const bool lastDesc = o.terms.back().desc;
  // Sorted without an index: text under the engine's collations by sort keys made once per
  // value; the reverse flips every term and the ties (and with them SQLite's place for no
  // value), so it reads the same records back from the end.
  o.countSql = "SELECT count(*) " + from + where + "1";
  std::string sortBy, reverseBy;
  for (const OrderWalk::Term& t : o.terms) {
    const std::string_view key = text_rules::sortKeyFunction(t.collation);
    sortBy += key.empty() ? t.column + t.collate : std::string(key) + "(" + t.column + ")";
    sortBy += t.desc ? " DESC, " : ", ";
    reverseBy += t.column + t.collate + (t.desc ? ", " : " DESC, ");
  }
  const std::string select = "SELECT " + rowid_ + " " + from + where + "1\nORDER BY ";
  o.sortSql = select + sortBy + rowid_ + (lastDesc ? " DESC" : "");
  o.reverseSql = select + reverseBy + rowid_ + (lastDesc ? "" : " DESC");
  tiesBy(o, lastDesc);
  StmtPtr dense;
  if (db_.prepareInternal(o.denseSql, dense) != SQLITE_OK) return;
  order_ = std::move(walk);
  if (!binary) return;
  for (bool desc : {lastDesc, !lastDesc}) {
    tiesBy(o, desc);
    if (indexGivesOrder(o)) {
      o.sparse = true;
      // The reverse order for the tail; without an index walk for it too, Last walks the
      // whole order.
      auto back = std::make_unique<OrderWalk>();
      back->terms = o.terms;
      for (OrderWalk::Term& t : back->terms) t.desc = !t.desc;
      back->select = o.select;
      tiesBy(*back, !desc);
      if (indexGivesOrder(*back)) o.reverse = std::move(back);
      return;
    }
  }
  tiesBy(o, lastDesc);
}

// Every rowid of the result in its order, sorted once by SQLite here: where the background sort
// cannot have a connection of its own.
Code LiveCursor::orderKeyAll() {
  StmtPtr s;
  if (int rc = db_.prepareInternal(order_->denseSql, s); rc != SQLITE_OK)
    return failOn(db_.handle(), rc);
  std::vector<std::int64_t> keys;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
    keys.push_back(sqlite3_column_int64(s.get(), 0));
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  keys_ = std::move(keys);
  order_->clearAnchors();
  forgetBlocks(0);
  dense_ = walkDone_ = exact_ = true;
  count_ = static_cast<std::int64_t>(keys_.size());
  return code::ok;
}

// An edit that changes a sort value keeps the record at its place until the result is read
// again: the keys are made complete first, so its new values do not move it.
Code LiveCursor::orderBeforeEdit(const std::vector<bool>& changed) {
  if (!order_ || dense_) return code::ok;
  for (std::size_t i = 0; i < writable_.size(); ++i) {
    bool edited = false;
    for (std::size_t j = 0; j < columns_.size() && j < changed.size(); ++j)
      edited = edited || (changed[j] && (static_cast<int>(j) == writable_[i] ||
                                         columns_[j].copyOf == writable_[i]));
    if (!edited) continue;
    for (const OrderWalk::Term& t : order_->terms)
      if (sameName(t.name, writableNames_[i])) return makeDense();
  }
  return code::ok;
}

}  // namespace engine
