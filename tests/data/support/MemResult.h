// An in-memory result for the data set's own tests: a cursor over a vector of records with
// the engine's positioning rules, and a data set that opens it. It lets the placement and
// notice tests build results of any length and refuse writes on demand. Test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/TDataSet.h"
#include "engine/engine.h"

struct MemTable {
  std::vector<engine::ColumnDesc> columns;
  std::vector<engine::Record> records;
  bool live = true;
  engine::Code refuseWrites = engine::code::ok;  // modify/insert fail with this code
  std::int64_t vanished = 0;  // reading this record fails: another user deleted it
};

class MemCursor : public engine::Cursor {
 public:
  explicit MemCursor(MemTable& table) : t_(table) {}
  const std::vector<engine::ColumnDesc>& columns() const override { return t_.columns; }
  bool isLive() const override { return t_.live; }
  bool isTempCopy() const override { return !t_.live; }
  bool isNumbered() const override { return true; }
  engine::Code setToBegin() override;
  engine::Code setToEnd() override;
  engine::Code next(engine::Record* out) override;
  engine::Code prior(engine::Record* out) override;
  engine::Code current(engine::Record& out) override;
  engine::Code readAt(std::int64_t seqNo, engine::Record& out) override;
  engine::Code recordCount(std::int64_t& count) override;
  engine::Code seqNo(std::int64_t& out) override;
  engine::Code setToSeqNo(std::int64_t seqNo) override;
  engine::Code reread() override { return engine::code::ok; }
  engine::Code lockRecord(engine::Record& reread) override;
  engine::Code modifyRecord(const engine::Record& rec, const std::vector<bool>& changed) override;
  engine::Code releaseLock() override;
  engine::Code initRecord(engine::Record& blank) override;
  engine::Code insertRecord(const engine::Record& rec) override;
  engine::Code deleteRecord() override;

  int reads = 0;  // records handed out, to show the data set reads only what it shows

 private:
  std::int64_t size() const { return static_cast<std::int64_t>(t_.records.size()); }
  MemTable& t_;
  std::int64_t pos_ = 0;  // 0 before the first, size()+1 after the last
  bool locked_ = false;
};

// A data set over a MemTable; engine failures become EDBEngineError with the code's number.
class MemDataSet : public TDataSet {
 public:
  explicit MemDataSet(MemTable& table) : TDataSet("Query1"), t_(table) {}
  ~MemDataSet() override { Close(); }
  MemCursor* cursor() const { return cursor_; }

 protected:
  std::unique_ptr<engine::Cursor> openCursor() override;
  void closeCursor() override { cursor_ = nullptr; }
  void check(engine::Code code) override;

 private:
  MemTable& t_;
  MemCursor* cursor_ = nullptr;
};

// A table of `n` records: Keyyy (1..n, auto-increment) and Model ("m1".."mn").
MemTable numberedTable(int n);
