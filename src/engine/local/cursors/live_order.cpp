// Ordered live results (ORDER BY). When every ORDER BY term is a column of the table (by name,
// by its name in the result or by its number) the result is ordered by those columns and then
// by rowid (in the direction of the last term, or of the index's walk), so that every record
// has one place. When SQLite can walk an index for that order (its query plan needs no
// temporary B-tree), the result is keyed like an unordered one: one anchor (the sort values
// and the rowid of a block's first record) per block of kBlock records, found by walking on
// from the last record walked in finished statements, and a block's keys read by a range
// between two anchors. Last reads the records at the end by the same walk in the reverse order
// (every term and the rowid flipped: SQLite's default place for no value flips with them), the
// tail of live_tail.cpp, bounded below by the last record walked; the forward walk stops at the
// tail's first record, its floor. Without such an index the result is sorted once at open,
// keeping every rowid (eight bytes a record); so is an ORDER BY of expressions (or NULLS
// FIRST), then as the user wrote it, reading the rowid alone where that cannot change what its
// names mean, else the result's columns too.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/local/cursors/live_cursor.h"

namespace engine {
namespace {

constexpr std::int64_t kFirstBlocks = 2;                   // walked at open: the first screen
constexpr std::int64_t kForegroundPiece = 1 << 22;         // records per statement of a long walk
constexpr auto kSliceTime = std::chrono::milliseconds(4);  // one background piece
constexpr int kMostTerms = 8;  // more sort columns are sorted once instead

// A stored value as SQLite keeps it (no conversion by the column's kind).
Value storedValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
      return Bytes(p, p + sqlite3_column_bytes(s, i));
    }
    default:
      return std::monostate{};
  }
}

// SQLite's order of two values under the BINARY collation: no value first, then numbers (an
// integer and a float compared exactly), text by its bytes, blobs by their bytes.
int storageClass(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v)) return 1;
  return std::holds_alternative<std::string>(v) ? 2 : 3;
}

int compareIntFloat(std::int64_t i, double d) {
  if (d < -9223372036854775808.0) return 1;
  if (d >= 9223372036854775808.0) return -1;
  const auto whole = static_cast<std::int64_t>(d);  // toward zero, exact in this range
  if (i != whole) return i < whole ? -1 : 1;
  const double fraction = d - static_cast<double>(whole);
  return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

int compareBytes(const void* a, std::size_t na, const void* b, std::size_t nb) {
  const int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c < 0 ? -1 : 1;
  return na == nb ? 0 : na < nb ? -1 : 1;
}

int compareValues(const Value& a, const Value& b) {
  const int ca = storageClass(a), cb = storageClass(b);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 0) return 0;
  if (ca == 1) {
    const auto* ia = std::get_if<std::int64_t>(&a);
    const auto* ib = std::get_if<std::int64_t>(&b);
    if (ia && ib) return *ia == *ib ? 0 : *ia < *ib ? -1 : 1;
    if (ia) return compareIntFloat(*ia, std::get<double>(b));
    if (ib) return -compareIntFloat(*ib, std::get<double>(a));
    const double da = std::get<double>(a), db = std::get<double>(b);
    return da == db ? 0 : da < db ? -1 : 1;
  }
  if (ca == 2) {
    const auto &sa = std::get<std::string>(a), &sb = std::get<std::string>(b);
    return compareBytes(sa.data(), sa.size(), sb.data(), sb.size());
  }
  const auto &ba = std::get<Bytes>(a), &bb = std::get<Bytes>(b);
  return compareBytes(ba.data(), ba.size(), bb.data(), bb.size());
}

// Anchors are kept packed: a tag byte per value, then eight bytes for a number, or a length
// and the bytes for text and blobs; about a quarter of a byte a record for an integer key.
void pack(std::string& out, const Value& v) {
  const char tag = static_cast<char>(v.index());
  out += tag;
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out.append(reinterpret_cast<const char*>(i), sizeof *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out.append(reinterpret_cast<const char*>(d), sizeof *d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    const auto n = static_cast<std::uint32_t>(s->size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n).append(*s);
  } else if (const auto* b = std::get_if<Bytes>(&v)) {
    const auto n = static_cast<std::uint32_t>(b->size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n)
        .append(reinterpret_cast<const char*>(b->data()), b->size());
  }
}

std::size_t unpack(const std::string& in, std::size_t at, Value& v) {
  const char tag = in[at++];
  auto number = [&](auto x) {
    std::memcpy(&x, in.data() + at, sizeof x);
    at += sizeof x;
    v = x;
  };
  if (tag == 1) {
    number(std::int64_t{});
  } else if (tag == 2) {
    number(double{});
  } else if (tag == 3 || tag == 4) {
    std::uint32_t n = 0;
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    if (tag == 3)
      v = std::string(in.data() + at, n);
    else
      v = Bytes(in.data() + at, in.data() + at + n);
    at += n;
  } else {
    v = std::monostate{};
  }
  return at;
}

bool sameName(const std::string& a, const std::string& b) {
  return sql::upper(a) == sql::upper(b);
}

}  // namespace

struct LiveCursor::OrderWalk {
  struct Term {
    std::string name;     // the table column
    std::string column;   // the same, quoted
    std::string collate;  // " COLLATE name" when the term names its collation
    bool desc = false;
  };
  // A place in the result: the sort values and the rowid of a record.
  struct Key {
    std::vector<Value> values;
    std::int64_t rowid = 0;
  };
  std::vector<Term> terms;
  bool rowidDesc = false;  // ties go by rowid in the direction of the last term
  std::string select;      // "SELECT t1, ..., rowid FROM ... WHERE (condition) AND "
  std::string orderBy;     // "ORDER BY t1, ..., rowid"
  std::string denseSql;    // every rowid, in order
  bool sparse = false;     // an index gives the order: keyed in pieces
  std::map<std::string, StmtPtr> statements;  // by their condition
  std::string anchorBytes;                    // the anchors' sort values, packed
  std::vector<std::size_t> anchorAt;          // where each anchor's values start
  std::vector<std::int64_t> anchorRowids;
  Key last;               // the last record walked
  bool fromLast = false;  // the walk goes on from `last` itself (the first record of a block)
  std::int64_t estimate = 0;
  // The same walk in the reverse order, where the index gives that too: it reads the tail.
  std::unique_ptr<OrderWalk> reverse;
  Key floor;             // the tail's first record: the forward walk stops before it
  bool floored = false;  // the tail has records read (floor is theirs)

  std::size_t size() const { return terms.size(); }
  Key unpacked(const std::string& bytes, std::size_t at, std::int64_t rowid) const {
    Key k;
    k.values.resize(size());
    for (Value& v : k.values) at = unpack(bytes, at, v);
    k.rowid = rowid;
    return k;
  }
  Key anchor(std::size_t i) const { return unpacked(anchorBytes, anchorAt[i], anchorRowids[i]); }
  static std::string packed(const Key& k) {
    std::string bytes;
    for (const Value& v : k.values) pack(bytes, v);
    return bytes;
  }
  void addAnchor(const std::string& bytes, std::int64_t rowid) {
    anchorAt.push_back(anchorBytes.size());
    anchorBytes += bytes;
    anchorRowids.push_back(rowid);
  }
  void addAnchor(const Key& k) { addAnchor(packed(k), k.rowid); }
  void clearAnchors() {
    anchorBytes.clear();
    anchorBytes.shrink_to_fit();
    anchorAt.clear();
    anchorAt.shrink_to_fit();
    anchorRowids.clear();
    anchorRowids.shrink_to_fit();
  }
  // Where record a stands against record b in the result: negative before, 0 the same.
  int compare(const Key& a, const Key& b) const {
    for (std::size_t j = 0; j < size(); ++j)
      if (int c = compareValues(a.values[j], b.values[j]); c != 0) return terms[j].desc ? -c : c;
    if (a.rowid == b.rowid) return 0;
    return (a.rowid < b.rowid) != rowidDesc ? -1 : 1;
  }
  void read(sqlite3_stmt* s, Key& k) const {
    k.values.resize(size());
    for (std::size_t j = 0; j < size(); ++j) k.values[j] = storedValue(s, static_cast<int>(j));
    k.rowid = sqlite3_column_int64(s, static_cast<int>(size()));
  }
  // The walk's statement for `cond` (prepared once), reset and bound: the sort values and rowid
  // of `from` (each only where `cond` names it), and at most `limit` rows. SQLite's result code.
  int statement(LocalDatabase& db, const std::string& cond, const Key& from, std::int64_t limit,
                sqlite3_stmt*& out) {
    const int k = static_cast<int>(size());
    StmtPtr& s = statements[cond];
    if (!s)
      if (int rc =
              db.prepareInternal(select + cond + orderBy + " LIMIT ?" + std::to_string(k + 2), s);
          rc != SQLITE_OK)
        return rc;
    out = s.get();
    sqlite3_reset(out);
    sqlite3_clear_bindings(out);
    for (int j = 0; j < k; ++j)
      bindValue(out, j + 1,
                from.values.empty() ? Value{} : from.values[static_cast<std::size_t>(j)]);
    sqlite3_bind_int64(out, k + 1, from.rowid);
    sqlite3_bind_int64(out, k + 2, limit);
    return SQLITE_OK;
  }

  // The condition for the records after `from` (from it on when `inclusive`) over terms j and
  // on, then the rowid: SQLite's order exactly, with no value before every value.
  std::string after(const Key& from, std::size_t j, bool inclusive, const std::string& rowid) {
    if (j == size())
      return rowid + (rowidDesc ? "<" : ">") + (inclusive ? "=" : "") + "?" +
             std::to_string(size() + 1);
    const Term& t = terms[j];
    const std::string p = "?" + std::to_string(j + 1), col = t.column + t.collate;
    const bool null = std::holds_alternative<std::monostate>(from.values[j]);
    const std::string beyond =
        t.desc ? (null ? "" : "(" + col + "<" + p + " OR " + t.column + " IS NULL)")
               : (null ? t.column + " IS NOT NULL" : col + ">" + p);
    const std::string same = "(" + (null ? t.column + " IS NULL" : col + "=" + p) + " AND " +
                             after(from, j + 1, inclusive, rowid) + ")";
    return beyond.empty() ? same : "(" + beyond + " OR " + same + ")";
  }
  // The statements' conditions that give the records after `from` in order, one after the
  // other: the first always starts with a range on the first term SQLite can seek in the
  // index, and the records without a first value, which stand at one end of the index, come
  // in a statement of their own.
  std::vector<std::string> conditions(const Key* from, bool inclusive, const std::string& rowid) {
    if (!from) return {"1"};
    const Term& t = terms[0];
    if (std::holds_alternative<std::monostate>(from->values[0])) {
      std::vector<std::string> c{t.column + " IS NULL AND " + after(*from, 1, inclusive, rowid)};
      if (!t.desc) c.push_back(t.column + " IS NOT NULL");
      return c;
    }
    std::vector<std::string> c{t.column + t.collate + (t.desc ? "<=" : ">=") + "?1 AND " +
                               after(*from, 0, inclusive, rowid)};
    if (t.desc) c.push_back(t.column + " IS NULL");
    return c;
  }
};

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

// Every rowid of the result in its order, sorted once by SQLite.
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

// The open: the first blocks in order, and unless the result ends there, the estimate: the
// records the unordered walk finds in the first blocks of the table's rowids, scaled by the
// share of the rowids they covered.
Code LiveCursor::orderRestart() {
  OrderWalk& o = *order_;
  o.clearAnchors();
  o.fromLast = false;
  o.estimate = 0;
  o.floored = false;
  const std::int64_t want = kFirstBlocks * kBlock;
  if (Code c = orderWalk(want, std::chrono::steady_clock::time_point::max()); c != code::ok)
    return c;
  if (walkDone_) return code::ok;  // a short result, counted
  StmtPtr m;
  int rc = db_.prepareInternal(maxKeySql_, m);
  if (rc == SQLITE_OK) rc = sqlite3_step(m.get());
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  const std::int64_t maxKey = sqlite3_column_int64(m.get(), 0);
  std::vector<std::int64_t> firsts;
  sqlite3_stmt* s = limitWalk_.get();
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, kVanished);
  sqlite3_bind_int64(s, 2, want);
  LocalDatabase::KeySink sink{&firsts, 0, kBlock, kVanished};
  db_.setKeySink(&sink);
  rc = sqlite3_step(s);
  db_.setKeySink(nullptr);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  o.estimate = sink.index;
  if (sink.index >= want) {
    const double seen = static_cast<double>(sink.last) - static_cast<double>(firsts.front()) + 1;
    const double rest = static_cast<double>(maxKey) - static_cast<double>(sink.last);
    if (seen > 0 && rest > 0)
      o.estimate += static_cast<std::int64_t>(static_cast<double>(sink.index) * rest / seen);
  }
  count_ = std::max(walked_ + 1, o.estimate);
  return code::ok;
}

// Walks on from the last record walked: `records` more at most, until `deadline`.
Code LiveCursor::orderWalk(std::int64_t records, std::chrono::steady_clock::time_point deadline) {
  OrderWalk& o = *order_;
  std::int64_t got = 0;
  bool stopped = false, met = false;
  const bool floored = tailOn_ && o.floored;  // the walk ends at the tail's floor
  OrderWalk::Key row;
  for (const std::string& cond :
       o.conditions(walked_ > 0 || o.fromLast ? &o.last : nullptr, o.fromLast, rowid_)) {
    sqlite3_stmt* st = nullptr;
    if (int rc = o.statement(db_, cond, o.last, records - got, st); rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc = SQLITE_DONE;
    while (got < records && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      o.read(st, row);
      if (floored && o.compare(row, o.floor) >= 0) {
        met = true;
        break;
      }
      std::swap(o.last, row);
      o.fromLast = false;
      if (walked_ % kBlock == 0) o.addAnchor(o.last);
      ++walked_;
      ++got;
      if (got % 16 == 0 && std::chrono::steady_clock::now() >= deadline) {
        stopped = true;
        break;
      }
    }
    sqlite3_reset(st);
    if (!stopped && !met && got < records && rc != SQLITE_DONE) return failOn(db_.handle(), rc);
    if (stopped || met || got >= records) break;
  }
  // A block at the walk's frontier may hold the tail's keys after its own.
  if (tailOn_ && got > 0) forgetBlocks((walked_ - got) / kBlock);
  if (met || (!stopped && got < records)) {
    o.fromLast = false;
    if (tailOn_) {
      meet(tailFirst());
      return code::ok;
    }
    walkDone_ = exact_ = true;
    count_ = walked_;
  } else if (!exact_ && !tailOn_) {  // the tail's numbers hold still (keepGap)
    count_ = std::max(walked_ + 1, o.estimate);
  }
  return code::ok;
}

Code LiveCursor::orderWalkTo(std::int64_t seqNo) {
  const std::int64_t target =
      seqNo >= kNoEnd - kBlock ? kNoEnd : (seqNo + kBlock - 1) / kBlock * kBlock;
  while (!walkDone_ && walked_ < target) {
    if (Code c = orderWalk(std::min(target - walked_, kForegroundPiece),
                           std::chrono::steady_clock::time_point::max());
        c != code::ok)
      return c;
    if (Code c = keepGap(); c != code::ok) return c;
  }
  return code::ok;
}

Code LiveCursor::orderSlice() {
  if (Code c = orderWalk(kNoEnd, std::chrono::steady_clock::now() + kSliceTime); c != code::ok)
    return c;
  return keepGap();
}

// Up to `want` records before the tail's floor (the last records of the result at first), the
// nearest first, by the reverse walk; it stops at the last record walked forward.
Code LiveCursor::orderReadTail(std::int64_t want) {
  OrderWalk& o = *order_;
  OrderWalk& back = *o.reverse;
  const bool bounded = walked_ > 0 || o.fromLast;  // the forward walk has passed o.last
  OrderWalk::Key row;
  const OrderWalk::Key* from = tailOn_ && o.floored ? &o.floor : nullptr;
  std::int64_t got = 0;
  bool end = false;
  for (const std::string& cond : back.conditions(from, false, rowid_)) {
    sqlite3_stmt* st = nullptr;
    if (int rc = back.statement(db_, cond, from ? *from : row, want - got, st); rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc = SQLITE_DONE;
    while (got < want && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      back.read(st, row);
      const int side = bounded ? o.compare(row, o.last) : 1;
      if (side < 0 || (side == 0 && !o.fromLast)) {
        end = true;
        break;
      }
      tail_.push_back(row.rowid);
      tailValues_.push_back(OrderWalk::packed(row));
      ++got;
    }
    sqlite3_reset(st);
    if (!end && got < want && rc != SQLITE_DONE) {
      tail_.resize(tail_.size() - static_cast<std::size_t>(got));
      tailValues_.resize(tail_.size());
      return failOn(db_.handle(), rc);
    }
    if (end || got >= want) break;
  }
  if (got > 0) {
    o.floor = o.unpacked(tailValues_.back(), 0, tail_.back());
    o.floored = true;
  }
  return code::ok;
}

// The walk has reached the tail: the tail's records take their places after the walk's, every
// kBlock-th of them an anchor, and the last of them is the last record walked.
void LiveCursor::orderMeet() {
  OrderWalk& o = *order_;
  const std::int64_t size = tailSize();
  for (std::int64_t i = 0; i < size; ++i) {
    const auto at = static_cast<std::size_t>(size - 1 - i);
    if ((walked_ + i) % kBlock == 0) o.addAnchor(tailValues_[at], tail_[at]);
  }
  if (size > 0) o.last = o.unpacked(tailValues_.front(), 0, tail_.front());
  o.fromLast = false;
  o.floored = false;
}

// A block's keys: the records from its anchor on, before the next anchor (or up to the last
// record walked). Records gone since the walk leave their places, reported as vanished.
Code LiveCursor::orderBlockKeys(std::int64_t block, const std::int64_t*& keys, std::int64_t& size) {
  OrderWalk& o = *order_;
  const auto index = static_cast<std::size_t>(block);
  KeyBlock& b = blocks_[nextBlock_];
  nextBlock_ ^= 1;
  b.block = -1;
  b.keys.clear();
  if (index >= o.anchorRowids.size()) {  // a block of the tail only
    tailOver(b, block);
    b.block = block;
    keys = b.keys.data();
    size = static_cast<std::int64_t>(b.keys.size());
    return code::ok;
  }
  const OrderWalk::Key from = o.anchor(index);
  const bool hasNext = index + 1 < o.anchorRowids.size();
  const OrderWalk::Key next = hasNext ? o.anchor(index + 1) : OrderWalk::Key{};
  OrderWalk::Key row;
  bool end = false;
  for (const std::string& cond : o.conditions(&from, true, rowid_)) {
    sqlite3_stmt* st = nullptr;
    if (int rc =
            o.statement(db_, cond, from, kBlock - static_cast<std::int64_t>(b.keys.size()), st);
        rc != SQLITE_OK)
      return failOn(db_.handle(), rc);
    int rc = SQLITE_DONE;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      o.read(st, row);
      if (hasNext ? o.compare(row, next) >= 0 : o.compare(row, o.last) > 0) {
        end = true;
        break;
      }
      b.keys.push_back(row.rowid);
    }
    sqlite3_reset(st);
    if (!end && rc != SQLITE_DONE) return failOn(db_.handle(), rc);
    if (end || static_cast<std::int64_t>(b.keys.size()) >= kBlock) break;
  }
  b.keys.resize(static_cast<std::size_t>(std::min<std::int64_t>(kBlock, walked_ - block * kBlock)),
                kVanished);
  tailOver(b, block);
  b.block = block;
  keys = b.keys.data();
  size = static_cast<std::int64_t>(b.keys.size());
  return code::ok;
}

// The record's number: its sort values as they stand now place it in a block.
Code LiveCursor::orderSeqOfKey(std::int64_t key, std::int64_t& seq) {
  seq = 0;
  if (tailOn_) {  // every key of the tail is kept
    auto it = std::find(tail_.begin(), tail_.end(), key);
    if (it != tail_.end()) {
      seq = count_ - (it - tail_.begin());
      return code::ok;
    }
  }
  OrderWalk& o = *order_;
  const int k = static_cast<int>(o.size());
  const std::string cond = rowid_ + "=?" + std::to_string(k + 1);
  OrderWalk::Key record;
  record.rowid = key;
  sqlite3_stmt* st = nullptr;
  if (int rc = o.statement(db_, cond, record, 1, st); rc != SQLITE_OK)
    return failOn(db_.handle(), rc);
  OrderWalk::Key target;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) o.read(st, target);
  sqlite3_reset(st);
  if (rc == SQLITE_DONE) return code::ok;  // not in the result
  if (rc != SQLITE_ROW) return failOn(db_.handle(), rc);
  // Beyond the tail's floor but not in the tail: the record has moved there meanwhile.
  if (tailOn_ && o.floored && o.compare(target, o.floor) >= 0) return code::ok;
  // In pieces that double, so that the walk goes at most twice as far as the record.
  for (std::int64_t piece = kBlock; !walkDone_ && (walked_ == 0 || o.compare(o.last, target) < 0);
       piece = std::min(2 * piece, kForegroundPiece)) {
    if (Code c = orderWalk(piece, std::chrono::steady_clock::time_point::max()); c != code::ok)
      return c;
    if (Code c = keepGap(); c != code::ok) return c;
  }
  // The last anchor at or before the record.
  std::size_t lo = 0, hi = o.anchorRowids.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (o.compare(o.anchor(mid), target) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return code::ok;
  return seqInBlock(static_cast<std::int64_t>(lo - 1), key, seq);
}

// A deleted record: its block and those after it are walked again, from the block's anchor on
// (the anchor's values stand even when its record is the one deleted). The count stays exact
// when it was.
void LiveCursor::orderDeleted(std::int64_t seqNo) {
  if (tailOn_ && seqNo >= tailFirst()) return keyDeleted(seqNo);  // as for any tail
  OrderWalk& o = *order_;
  const auto block = static_cast<std::size_t>((seqNo - 1) / kBlock);
  forgetBlocks(static_cast<std::int64_t>(block));
  if (block < o.anchorRowids.size()) {
    o.last = o.anchor(block);
    o.fromLast = true;
    o.anchorBytes.resize(o.anchorAt[block]);
    o.anchorAt.resize(block);
    o.anchorRowids.resize(block);
  }
  walked_ = static_cast<std::int64_t>(block) * kBlock;
  walkDone_ = false;
  count_ = exact_ ? count_ - 1 : std::max(count_ - 1, walked_ + 1);
  o.estimate = std::max<std::int64_t>(0, o.estimate - 1);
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
