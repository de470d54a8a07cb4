// Preparing and running statements on a server database.
#include "engine/server/pg_statement.h"

#include "engine/server/pg_cursor.h"

namespace engine::pg {

Code PgStatement::prepare(std::string_view text) {
  Context& ctx = db_.ctx();
  ctx.beginServerWork();
  // Cleared first, so a prepare that fails at any step leaves the statement refusing to execute,
  // not running older text.
  prepared_ = false;
  description_.reset();
  original_ = std::string(text);
  std::string context;
  std::size_t at = 0;
  if (Code c = rewrite(original_, rewritten_, context, at, db_.standardStrings());
      c != code::ok) {
    // The fault is placed in the user's own text: `at` is a position in original_, not in the
    // rewritten text.
    ctx.fail(c, context);
    ctx.placeAt(placeIn(original_, at));
    return c;
  }
  if (Code c = db_.describe(rewritten_.text, description_, rewritten_, original_); c != code::ok)
    return c;
  prepared_ = true;
  return code::ok;
}

Code PgStatement::execute(std::unique_ptr<Cursor>& out) {
  Context& ctx = db_.ctx();
  ctx.beginServerWork();
  out.reset();
  if (!prepared_) return ctx.fail(code::notPrepared, "");
  // Columns in the description mean the statement returns records, so it runs behind a cursor;
  // anything else runs to completion here.
  if (PQnfields(description_.get()) > 0)
    return openCursor(db_, rewritten_, original_, description_.get(), live_, out);
  Result r;
  const Code c = db_.exec(rewritten_.text, {}, r, &rewritten_, original_);
  // A statement may have changed a table's columns or key.
  db_.forgetTables();
  return c;
}

}  // namespace engine::pg
