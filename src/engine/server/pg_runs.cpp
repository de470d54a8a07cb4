// Numbering a server result: the records as the user sees them are runs of the server rows
// (numbered from 1) and records this cursor inserted; a deleted record splits its run. A record
// changed here is kept beside the run (by its server row) until the result is read again. All
// of this grows with the user's edits, not with the result. A server row is read back from the
// result read whole or from the scratch table.
#include "engine/server/pg_result.h"
#include "engine/server/pg_values.h"

namespace engine::pg {

Row PgCursor::rowOf(const PGresult* r, int i) const {
  Row row;
  const int n = static_cast<int>(columns_.size());
  for (int c = 0; c < n; ++c) {
    row.rec.push_back(readValue(r, i, c, columns_[static_cast<std::size_t>(c)].kind));
    if (live_) row.raw.push_back(rawValue(r, i, c));
  }
  if (live_)
    for (std::size_t k = 0; k < keyNames_.size(); ++k)
      row.keys.emplace_back(PQgetvalue(r, i, n + static_cast<int>(k)));
  return row;
}

Code PgCursor::serverRow(std::int64_t p, Row& out) {
  if (auto it = changed_.find(p); it != changed_.end()) {
    out = it->second;
    return code::ok;
  }
  if (whole_) {
    out = rowOf(whole_.get(), static_cast<int>(p - 1));
    return code::ok;
  }
  sqlite3_stmt* s = select_.get();
  if (!s) return ctx().fail(code::recordVanished, "");
  sqlite3_bind_int64(s, 1, p);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? ctx().fail(code::recordVanished, "")
                             : ctx().failSqlite(db_.scratch(), rc);
  }
  out = Row{};
  const int n = static_cast<int>(columns_.size());
  for (int c = 0; c < n; ++c) {
    const bool null = sqlite3_column_type(s, c) == SQLITE_NULL;
    const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(s, c));
    out.rec.push_back(null ? Value{}
                           : readText(v, length, columns_[static_cast<std::size_t>(c)].kind));
    if (live_)
      out.raw.push_back(null ? std::nullopt : std::optional<std::string>(std::string(v, length)));
  }
  if (live_)
    for (std::size_t k = 0; k < keyNames_.size(); ++k)
      out.keys.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(s, n + static_cast<int>(k))));
  sqlite3_reset(s);
  return code::ok;
}

bool PgCursor::locate(std::int64_t seq, std::size_t& run, std::int64_t& offset) const {
  std::int64_t before = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (seq <= before + runs_[i].count) {
      run = i;
      offset = seq - before - 1;
      return true;
    }
    before += runs_[i].count;
  }
  return false;
}

Code PgCursor::rowAt(std::int64_t seq, Row& out) {
  if (Code c = readUpTo(seq); c != code::ok) return c;
  std::size_t r;
  std::int64_t o;
  if (!locate(seq, r, o)) return ctx().fail(code::noSuchSeqNo, std::to_string(seq));
  if (runs_[r].inserted) {
    out = *runs_[r].inserted;
    return code::ok;
  }
  return serverRow(runs_[r].first + o, out);
}

void PgCursor::removeAt(std::int64_t seq) {
  std::size_t r;
  std::int64_t o;
  if (!locate(seq, r, o)) return;
  const Run run = runs_[r];
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
  if (!run.inserted) {
    changed_.erase(run.first + o);
    std::vector<Run> parts;
    if (o > 0) parts.push_back({run.first, o, nullptr});
    if (run.count - o - 1 > 0) parts.push_back({run.first + o + 1, run.count - o - 1, nullptr});
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r), parts.begin(), parts.end());
  }
  --count_;
}

void PgCursor::insertAt(std::int64_t seq, std::shared_ptr<Row> row) {
  std::size_t r;
  std::int64_t o;
  Run added{0, 1, std::move(row)};
  if (!locate(seq, r, o)) {
    runs_.push_back(added);
  } else if (o == 0) {
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r), added);
  } else {
    const Run run = runs_[r];
    runs_[r] = {run.first, o, nullptr};
    const Run rest{run.first + o, run.count - o, nullptr};
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r) + 1, {added, rest});
  }
  ++count_;
}

void PgCursor::replaceAt(std::int64_t seq, const Row& row) {
  std::size_t r;
  std::int64_t o;
  if (!locate(seq, r, o)) return;
  if (runs_[r].inserted) {
    *runs_[r].inserted = row;
  } else {
    changed_[runs_[r].first + o] = row;
  }
}

}  // namespace engine::pg
