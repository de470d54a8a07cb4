// Position keeping shared by every kind of result (local live and copied ones, the server's):
// before the first record (0), on a record (1..count) or after the last (count + 1). While the
// count is an estimate, a move past it asks the subclass to reach the record, which may make the
// count exact. Subclasses only reach and read a record by its number. It knows only the call's
// Context and must not reach into either backend.
// Single-threaded; a cursor must not outlive its database.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/context.h"
#include "engine/engine.h"

namespace engine {

class CursorBase : public Cursor {
 public:
  explicit CursorBase(Context& ctx) : ctx_(ctx) {}

  const std::vector<ColumnDesc>& columns() const override { return columns_; }
  bool isNumbered() const override { return true; }

  Code setToBegin() override;
  Code setToEnd() override;
  Code next(Record* out) override;
  Code prior(Record* out) override;
  Code current(Record& out) override;
  Code readAt(std::int64_t seqNo, Record& out) override;
  Code recordCount(std::int64_t& count) override;
  Code seqNo(std::int64_t& out) override;
  Code setToSeqNo(std::int64_t seqNo) override;
  std::int64_t takeRenumbering(std::int64_t& from) override;

 protected:
  // Makes sure record `seqNo` can be read (a lazily filled keyset fills up to it); may lower
  // count_ when the result turns out shorter. noSuchSeqNo when there is no such record. When
  // the numbering changes on the way (renumber), seqNo follows its record. On any other failure
  // a move stands at the seqNo reach leaves.
  virtual Code reach(std::int64_t& seqNo) = 0;
  // Reads record `seqNo` (1..count_), already reached.
  virtual Code load(std::int64_t seqNo, Record& out) = 0;
  // Makes the count exact (after an estimate).
  virtual Code finishCount() { return code::ok; }
  // Makes the last record reachable, for setToEnd: by default by making the count exact.
  virtual Code reachEnd() { return finishCount(); }
  // How a move or a read starts: a local call is database work; a server call also tells the
  // session, whose wait cursor shows while the server answers.
  virtual void beginCall() { ctx().beginWork(); }
  // Whether a move past count_ fails at once, without asking reach: by default once the count is
  // exact. A result whose reading broke off may say no, so that reach repeats the failure.
  virtual bool countFinal() const { return isCountExact(); }
  // Records numbered `from` or more now stand `by` further on: the position follows, and
  // takeRenumbering reports it.
  void renumber(std::int64_t from, std::int64_t by);
  // Whether seqNo cannot be a record: outside 1..count with the count exact, below 1 otherwise.
  bool beyond(std::int64_t seqNo) const { return seqNo < 1 || (seqNo > count_ && countFinal()); }
  // Reaches record `seqNo` for a move to it by number; a number outside the result fails with
  // noSuchSeqNo naming it.
  Code reachNumber(std::int64_t& seqNo);

  Context& ctx() { return ctx_; }
  Code moveTo(std::int64_t seqNo, Record* out);  // to record seqNo, and reads it

  std::vector<ColumnDesc> columns_;
  std::int64_t count_ = 0;
  std::int64_t pos_ = 0;

 private:
  Context& ctx_;
  // The renumbering not yet reported. Two in a row are reported as one from the first's
  // `from`: the records that anyone could hold then (the ones reached) move by both.
  std::int64_t shiftFrom_ = 0, shiftBy_ = 0;
};

}  // namespace engine
