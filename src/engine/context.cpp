// Error entries and the engine's texts for its codes. The texts become the user's message
// (the session joins them), so they are short sentences without codes or internal names.
#include "engine/context.h"

#include <sqlite3.h>

namespace engine {

std::string clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

Code Context::fail(Code code, std::string_view context, int native) {
  entries.push_back({code, native, clip(context)});
  return code;
}

void Context::placeAt(const sql::TextPlace& place) {
  if (entries.empty() || place.offset < 0) return;
  ErrorEntry& e = entries.front();
  e.offset = place.offset;
  e.length = place.length;
  const std::string where =
      "(line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + ")";
  e.context = e.context.empty() ? where : clip(e.context, 127 - where.size()) + " " + where;
}

Code Context::failSqlite(sqlite3* db, int rc, std::string_view table) {
  const Code code = codeOfSqlite(rc);
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  entries.push_back({code, rc, clip(message ? message : sqlite3_errstr(rc))});
  if (!table.empty() && (code == code::tableDamaged || code == code::tableReadOnly ||
                         code == code::recordLocked || code == code::ioError))
    entries.push_back({code, 0, clip(table)});
  return code;
}

Code codeOfSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return code::ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return code::recordLocked;
    case SQLITE_READONLY:
      return code::tableReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return code::tableDamaged;
    case SQLITE_CONSTRAINT:
      return rc == SQLITE_CONSTRAINT_CHECK ? code::valueRefused : code::constraintFailed;
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return code::valueRefused;
    case SQLITE_AUTH:
      return code::notPermitted;
    case SQLITE_IOERR:
      return rc == SQLITE_IOERR_SHORT_READ ? code::tableDamaged : code::ioError;
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return code::ioError;
    case SQLITE_ERROR:
      return code::syntaxError;
    default:
      return code::internalError;
  }
}

std::string Engine::codeText(Code c) {
  switch (c) {
    case code::ok:
      return {};
    case code::notInitialized:
      return "The database engine is not started.";
    case code::configMalformed:
      return "The engine configuration file cannot be read.";
    case code::beginningOfData:
      return "At beginning of table.";
    case code::endOfData:
      return "At end of table.";
    case code::noCurrentRecord:
      return "No current record.";
    case code::recordVanished:
      return "The record no longer exists.";
    case code::noSuchSeqNo:
      return "There is no record with that number.";
    case code::unknownAlias:
      return "Unknown database alias.";
    case code::directoryUnreachable:
      return "The database directory cannot be reached.";
    case code::aliasTypeUnsupported:
      return "The alias's database type is not supported.";
    case code::connectionFailed:
      return "Cannot connect to the database server.";
    case code::connectionLost:
      return "The connection to the database server was lost.";
    case code::tableNotFound:
      return "Table does not exist.";
    case code::tableDamaged:
      return "The table file is damaged or is not a table file.";
    case code::tableReadOnly:
      return "The table file cannot be written.";
    case code::tableNameRefused:
      return "Invalid table name: a table must be a file in the database directory.";
    case code::tableExists:
      return "Table already exists.";
    case code::tooManyTables:
      return "Too many tables open at once.";
    case code::needPassword:
      return "The table is protected by a password.";
    case code::syntaxError:
      return "Invalid SQL statement.";
    case code::trailingText:
      return "Only one statement can run at a time: there is text after the ';'.";
    case code::notPermitted:
      return "This kind of statement is not permitted here.";
    case code::notPrepared:
      return "The statement is not prepared.";
    case code::parameterUnbound:
      return "A parameter of the statement has no value.";
    case code::recordLocked:
      return "Record locked by another user.";
    case code::notLocked:
      return "The record is not locked.";
    case code::recordChanged:
      return "The record was changed by another user.";
    case code::constraintFailed:
      return "A required value is missing or a key value is already used.";
    case code::valueRefused:
      return "The value does not fit the field's type.";
    case code::readOnlyResult:
      return "The result is read-only.";
    case code::ioError:
      return "The table file cannot be read or written.";
    case code::internalError:
      return "Internal error of the database engine.";
    case code::cancelled:
      return "The statement was cancelled.";
    case code::diskLow:
      return "The statement was stopped: the disk is nearly full.";
    default:
      return "Unknown database engine error.";
  }
}

}  // namespace engine
