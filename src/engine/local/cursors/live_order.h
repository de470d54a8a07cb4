// The walk of an ordered live result (ORDER BY), shared by the files that implement it:
// live_order_plan.cpp maps the terms to the table's columns and decides whether an index gives
// the order, live_order_walk.cpp compares and packs the sort values and writes the walk's
// statements, live_order.cpp walks forward, reads the tail from the end and keys blocks.
// Private to the live result; single-threaded, like the cursor that owns it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/cursors/live_cursor.h"

namespace engine {

struct LiveCursor::OrderWalk {
  struct Term {
    std::string name;     // the table column
    std::string column;   // the same, quoted
    std::string collate;  // " COLLATE name" when the term names its collation
    std::string collation;  // the collation it sorts by, named or declared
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
  // Without an index (live_sorted.cpp): the records of the WHERE counted, every rowid in order
  // with text by its sort keys (the sorter's statement), and in the reverse order (only where
  // the order is of columns, each reversed with its ties).
  std::string countSql, sortSql, reverseSql;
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
  // Anchors and the tail's sort values are kept packed (live_order_walk.cpp).
  Key unpacked(const std::string& bytes, std::size_t at, std::int64_t rowid) const;
  Key anchor(std::size_t i) const { return unpacked(anchorBytes, anchorAt[i], anchorRowids[i]); }
  static std::string packed(const Key& k);
  void addAnchor(const std::string& bytes, std::int64_t rowid) {
    anchorAt.push_back(anchorBytes.size());
    anchorBytes += bytes;
    anchorRowids.push_back(rowid);
  }
  void addAnchor(const Key& k) { addAnchor(packed(k), k.rowid); }
  void clearAnchors();
  // Where record a stands against record b in the result: negative before, 0 the same.
  int compare(const Key& a, const Key& b) const;
  void read(sqlite3_stmt* s, Key& k) const;
  // The walk's statement for `cond` (prepared once), reset and bound: the sort values and rowid
  // of `from` (each only where `cond` names it), and at most `limit` rows. SQLite's result code.
  int statement(LocalDatabase& db, const std::string& cond, const Key& from, std::int64_t limit,
                sqlite3_stmt*& out);
  // The condition for the records after `from` (from it on when `inclusive`) over terms j and
  // on, then the rowid: SQLite's order exactly, with no value before every value.
  std::string after(const Key& from, std::size_t j, bool inclusive, const std::string& rowid);
  // The statements' conditions that give the records after `from` in order, one after the
  // other: the first always starts with a range on the first term SQLite can seek in the
  // index, and the records without a first value, which stand at one end of the index, come
  // in a statement of their own.
  std::vector<std::string> conditions(const Key* from, bool inclusive, const std::string& rowid);
};

}  // namespace engine
