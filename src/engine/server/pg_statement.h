// A statement on a server database: the text rewritten for the server, parsed there at prepare
// (so faults and their places are reported before anything runs), and run at execute. A
// statement that gives records gets a cursor held on the server; any other runs at once.
// Single-threaded; must not outlive its database.
#pragma once

#include "engine/engine.h"
#include "engine/server/pg_database.h"
#include "engine/server/pg_dialect.h"

namespace engine::pg {

class PgStatement : public Statement {
 public:
  explicit PgStatement(PgDatabase& db) : db_(db) {}

  void setLiveRequest(bool live) override { live_ = live; }
  Code prepare(std::string_view text) override;
  Code execute(std::unique_ptr<Cursor>& out) override;

 private:
  PgDatabase& db_;
  bool live_ = false;
  bool prepared_ = false;
  std::string original_;
  Rewritten rewritten_;
  Result description_;
};

}  // namespace engine::pg
