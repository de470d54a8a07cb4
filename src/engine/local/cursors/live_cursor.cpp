// Live results: opening and reading records. Records are read a block at a time by their keys
// (live_keyset.cpp finds them), in finished statements: no statement stays open between calls,
// so no read lock lingers on the file.
#include "engine/local/cursors/live_cursor.h"

#include <algorithm>

namespace engine {
namespace {

// The rowid's name: the first of SQLite's three that no column of the table takes.
std::string rowidName(LocalDatabase& db, const std::string& schema, const std::string& table) {
  std::vector<std::string> names;
  StmtPtr s;
  if (db.prepareInternal(
          "PRAGMA " + sql::quoteIdent(schema) + ".table_xinfo(" + sql::quoteIdent(table) + ")",
          s) == SQLITE_OK)
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      std::string n = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      for (char& c : n) c = static_cast<char>(std::tolower((unsigned char)c));
      names.push_back(n);
    }
  for (const char* candidate : {"_rowid_", "rowid", "oid"})
    if (std::find(names.begin(), names.end(), candidate) == names.end()) return candidate;
  return {};
}

// A long walk passes over whole blocks by their anchors: the anchors after the last record
// walked (?1), at most ?2 of them, none above ?3, each the record kBlock on from the one
// before, which SQLite's OFFSET finds without handing the records between out one by one.
// `fromWhere` ends where a condition on the rowid can follow.
std::string skipSql(const std::string& rowid, const std::string& fromWhere) {
  const std::string select = "(SELECT " + rowid + " " + fromWhere + rowid;
  const std::string below = " AND " + rowid + "<=?3 ORDER BY " + rowid + " LIMIT 1";
  return "WITH RECURSIVE tarvelin_anchor(tarvelin_r, tarvelin_n) AS (SELECT " + select + ">?1" +
         below + "), 1 UNION ALL SELECT " + select + ">=tarvelin_anchor.tarvelin_r" + below +
         " OFFSET " + std::to_string(kBlock) +
         "), tarvelin_n + 1 FROM tarvelin_anchor WHERE tarvelin_r IS NOT NULL AND tarvelin_n < "
         "?2) SELECT tarvelin_r FROM tarvelin_anchor WHERE tarvelin_r IS NOT NULL";
}

}  // namespace

Code LiveCursor::open(const sql::Plan& plan, const Bound& bound, sqlite3_stmt* stmt,
                      bool& possible) {
  possible = false;
  std::vector<Origin> origins;
  describeColumns(db_, stmt, columns_, origins);
  schema_ = bound.schemas[0];
  table_ = bound.tables[0];
  path_ = bound.paths[0];
  fileName_ = bound.names[0];
  canWrite_ = db_.canWrite(schema_, path_);
  for (std::size_t i = 0; i < origins.size(); ++i) {
    const Origin& o = origins[i];
    if (o.isExpression() || o.schema != schema_ || o.table != table_)
      return code::ok;  // not every column is the table's
    defaults_.push_back(o.defaultSql);
    if (columns_[i].kind == FieldKind::AutoInc) continue;
    if (auto it = std::find(writableNames_.begin(), writableNames_.end(), o.column);
        it != writableNames_.end()) {
      columns_[i].copyOf = writable_[static_cast<std::size_t>(it - writableNames_.begin())];
      continue;
    }
    writable_.push_back(static_cast<int>(i));
    writableNames_.push_back(o.column);
  }
  rowid_ = rowidName(db_, schema_, table_);
  if (rowid_.empty()) return code::ok;

  const sql::SelectShape& sh = plan.shape;
  auto part = [&](std::size_t from, std::size_t to) {
    return sql::render(plan, bound.schemas, bound.tables, from, to);
  };
  auto partLock = [&](std::size_t from, std::size_t to) {
    return sql::render(plan, std::vector<std::string>{"main"}, bound.tables, from, to);
  };
  const std::string from = part(sh.fromBegin, sh.whereBegin);
  // The ordered keyset selects the user's columns too: ORDER BY may name them by number.
  keysetSql_ = "SELECT " + part(sh.columnsBegin, sh.fromBegin) + "\n, " + rowid_ + " " +
               part(sh.fromBegin, sh.end);
  ordered_ = sh.orderBegin != sh.end;
  // Conditions are appended after the user's text on a line of their own, so a trailing "--"
  // comment ends first.
  const std::string where =
      "\nWHERE " + (sh.hasWhere ? "(" + part(sh.whereExprBegin, sh.orderBegin) + "\n) AND " : "");
  // The walk passes every key through tarvelin_keep_key: one step of one statement keys a
  // whole piece of the table.
  auto walk = [&](const std::string& range, const std::string& order = "") {
    return "SELECT count(tarvelin_keep_key(tarvelin_key)) FROM (SELECT " + rowid_ +
           " AS tarvelin_key " + from + where + range + " ORDER BY " + rowid_ + order + ")";
  };
  limitWalkSql_ = walk(rowid_ + ">?1");
  limitWalkSql_.insert(limitWalkSql_.size() - 1, " LIMIT ?2");
  // The same below a ceiling (?3), the start of the records read from the end: a bound of its
  // own, as it costs the walk a comparison a record.
  std::string ceilingWalkSql = walk(rowid_ + ">?1 AND " + rowid_ + "<=?3");
  ceilingWalkSql.insert(ceilingWalkSql.size() - 1, " LIMIT ?2");
  rangeWalkSql_ = walk(rowid_ + ">?1 AND " + rowid_ + "<=?2");
  tailSql_ = walk(rowid_ + ">?1 AND " + rowid_ + "<=?2", " DESC");
  tailSql_.insert(tailSql_.size() - 1, " LIMIT ?3");
  blockSql_ = "SELECT " + rowid_ + " " + from + where + rowid_ + ">=?1 AND " + rowid_ +
              "<=?2 ORDER BY " + rowid_ + " LIMIT ?3";
  maxKeySql_ = "SELECT max(" + rowid_ + ") " + from;
  readLockSql_ = "SELECT " + partLock(sh.columnsBegin, sh.fromBegin) +
                 partLock(sh.fromBegin, sh.whereBegin) + "\nWHERE " + rowid_ + "=?1";
  // A table without rowids cannot be keyed: its result is copied instead.
  std::string marks;
  for (int i = 1; i <= kBlock; ++i) marks += (i > 1 ? ",?" : "?") + std::to_string(i);
  const std::string batchSql = "SELECT " + part(sh.columnsBegin, sh.fromBegin) + "\n, " + rowid_ +
                               " " + from + "\nWHERE " + rowid_ + " IN (" + marks + ")";
  if (db_.prepareInternal(batchSql, batchRead_) != SQLITE_OK) return code::ok;
  // The walk leaves the user's columns out; a WHERE that names a column by its alias in the
  // result needs them, and such a result is copied instead (an ordered one is sorted whole).
  const bool walkable = db_.prepareInternal(limitWalkSql_, limitWalk_) == SQLITE_OK &&
                        db_.prepareInternal(rangeWalkSql_, rangeWalk_) == SQLITE_OK &&
                        db_.prepareInternal(tailSql_, tailRead_) == SQLITE_OK &&
                        db_.prepareInternal(ceilingWalkSql, ceilingWalk_) == SQLITE_OK &&
                        db_.prepareInternal(blockSql_, blockRead_) == SQLITE_OK;
  // Only where the walk itself is possible: then every name in the condition is the table's.
  if (walkable && db_.prepareInternal(skipSql(rowid_, from + where), skipWalk_) != SQLITE_OK)
    skipWalk_.reset();
  if (!ordered_ && !walkable) return code::ok;
  if (ordered_ && walkable) openOrder(part(sh.orderBegin, sh.end), origins, from, where);
  possible = true;
  for (const std::string& p : bound.paths) {
    db_.pin(p);
    pins_.paths.push_back(p);
  }
  pins_.db = &db_;
  return restart();
}

Code LiveCursor::readRow(sqlite3* conn, sqlite3_stmt* s, std::int64_t key, Record& out) {
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ctx().fail(code::recordVanished, fileName_) : failOn(conn, rc);
  }
  out.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    out.push_back(readValue(s, static_cast<int>(i), columns_[i].kind));
  sqlite3_reset(s);
  return code::ok;
}

Code LiveCursor::load(std::int64_t seqNo, Record& out) {
  const std::int64_t block = (seqNo - 1) / kBlock;
  if (batchBlock_ != block)
    if (Code c = readBatch(block); c != code::ok) return c;
  const std::optional<Record>& r = batch_[static_cast<std::size_t>((seqNo - 1) % kBlock)];
  if (!r) return ctx().fail(code::recordVanished, fileName_);
  out = *r;
  return code::ok;
}

// Reads the records of one block by their keys; a key whose record is gone leaves nullopt.
Code LiveCursor::readBatch(std::int64_t block) {
  forgetBatch();
  const std::int64_t* keys = nullptr;
  std::int64_t size = 0;
  if (Code c = blockKeys(block, keys, size); c != code::ok) return c;
  sqlite3_stmt* s = batchRead_.get();
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  for (std::int64_t q = 0; q < size; ++q) sqlite3_bind_int64(s, static_cast<int>(q + 1), keys[q]);
  std::vector<std::optional<Record>> batch(static_cast<std::size_t>(size));
  const int keyColumn = static_cast<int>(columns_.size());
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const std::int64_t key = sqlite3_column_int64(s, keyColumn);
    Record r;
    r.reserve(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i)
      r.push_back(readValue(s, static_cast<int>(i), columns_[i].kind));
    // The same key can stand at one place only; the block is short, a scan finds it.
    for (std::int64_t q = 0; q < size; ++q)
      if (keys[q] == key) {
        batch[static_cast<std::size_t>(q)] = std::move(r);
        break;
      }
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return failOn(db_.handle(), rc);
  batch_ = std::move(batch);
  batchBlock_ = block;
  return code::ok;
}

Code LiveCursor::reread() {
  ctx().beginWork();
  std::int64_t at = pos_;
  const bool onRecord = pos_ >= 1 && pos_ <= count_ && reach(at) == code::ok;
  if (onRecord) pos_ = at;
  const std::int64_t oldKey = onRecord ? keyAt(pos_) : kVanished;
  const std::int64_t oldPos = pos_, oldCount = count_;
  const bool inTail = onRecord && tailOn_ && pos_ >= tailFirst();
  if (Code c = restart(); c != code::ok) return c;
  if (oldPos == 0) return code::ok;
  if (oldPos > oldCount) {
    if (Code c = reachEnd(); c != code::ok) return c;
    pos_ = count_ + 1;
    return code::ok;
  }
  std::int64_t seq = 0;
  if (inTail) {
    // A record read from the end is looked for the same way: at its place from the end.
    if (Code c = reachEnd(); c != code::ok) return c;
    std::int64_t near = std::max<std::int64_t>(1, count_ - (oldCount - oldPos));
    if (Code c = reach(near); c != code::ok && c != code::noSuchSeqNo) return c;
  }
  if (oldKey != kVanished)
    if (Code c = seqOfKey(oldKey, seq); c != code::ok) return c;
  if (seq == 0) {
    std::int64_t again = oldPos;
    if (Code c = reach(again); c != code::ok && c != code::noSuchSeqNo) return c;
    seq = std::min(oldPos, count_);
  }
  pos_ = seq;
  return code::ok;
}

Code openLiveCursor(LocalDatabase& db, const sql::Plan& plan, const Bound& bound,
                    sqlite3_stmt* stmt, std::unique_ptr<Cursor>& out) {
  auto cursor = std::make_unique<LiveCursor>(db);
  bool possible = false;
  if (Code c = cursor->open(plan, bound, stmt, possible); c != code::ok) return c;
  if (possible) out = std::move(cursor);
  return code::ok;
}

}  // namespace engine
