// Error entries and the engine's texts for its codes. The texts become the user's message
// (the session joins them), so they are short sentences without codes or internal names.
#include "engine/context.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace engine {
namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A call may run this long before the session is asked whether to cancel it; then it is asked
// this often, and the disk is looked at this often from the call's start on.
constexpr milliseconds kPatience{500};
constexpr milliseconds kAskEvery{25};
constexpr milliseconds kDiskEvery{100};
// SQLite calls the progress handler after this many steps of its program: often enough that a
// cancel is seen within a few milliseconds, rarely enough to cost nothing measurable.
constexpr int kStepsPerProgress = 1000;
// Unless the engine is told otherwise, a call leaves at least this much of the disk free, but
// never asks for more than a twentieth of a small disk.
constexpr std::uint64_t kDefaultMargin = 512ull << 20;

// The directory SQLite puts its temporary files in, found by its documented order on this
// system: $SQLITE_TMPDIR, $TMPDIR, /var/tmp, /usr/tmp, /tmp, the current directory; the first
// that is a directory this process may write in.
std::string sqliteTempDirectory() {
  const char* candidates[] = {std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"), "/var/tmp",
                              "/usr/tmp", "/tmp", "."};
  for (const char* dir : candidates) {
    struct stat st {};
    if (dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
        access(dir, W_OK | X_OK) == 0)
      return dir;
  }
  return ".";
}
}  // namespace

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
  // The place follows the context on its line: a line break the context ends with (the rest of
  // a user's line quoted in it) would stand between them.
  const std::size_t end = e.context.find_last_not_of(" \t\r\n");
  e.context.erase(end == std::string::npos ? 0 : end + 1);
  e.context = e.context.empty() ? where : clip(e.context, 127 - where.size()) + " " + where;
}

Code Context::failSqlite(sqlite3* db, int rc, std::string_view table) {
  // The watch stopped the statement: SQLite's own text ("interrupted") says nothing more.
  if ((rc & 0xff) == SQLITE_INTERRUPT) return failStopped(rc);
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return failSqlite(rc, message ? message : sqlite3_errstr(rc), table);
}

Code Context::failSqlite(int rc, std::string_view message, std::string_view table) {
  if ((rc & 0xff) == SQLITE_INTERRUPT) return failStopped(rc);
  // A wait for a busy file that the watch ended (see busy).
  if ((rc & 0xff) == SQLITE_BUSY && stop != Stop::none) return failStopped(rc);
  const Code code = codeOfSqlite(rc);
  // SQLite's text for a busy file ("database is locked") would read as a locked record.
  entries.push_back({code, rc, code == code::fileBusy ? std::string() : clip(message)});
  if (!table.empty() && (code == code::tableDamaged || code == code::tableReadOnly ||
                         code == code::recordLocked || code == code::fileBusy ||
                         code == code::ioError))
    entries.push_back({code, 0, clip(table)});
  return code;
}

Code Context::failStopped(int native, bool diskLow) {
  if (diskLow) stop = Stop::diskLow;
  if (stop == Stop::diskLow) {
    entries.push_back({code::diskLow, native,
                       clip("Too little free space would remain in " + temporaryDirectory() + ".")});
    return code::diskLow;
  }
  entries.push_back({code::cancelled, native, {}});
  return code::cancelled;
}

Code Context::refuseNul(std::string_view text, std::string_view what) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return code::ok;
  // The place of the NUL itself, counted as the user counts: characters (UTF-8 lead bytes),
  // lines ending at LF, CR LF or CR.
  sql::TextPlace place{0, 1, 1, 1};
  for (std::size_t i = 0; i < at; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    ++place.offset;
    const bool lineEnd = c == '\n' || (c == '\r' && (i + 1 >= at || text[i + 1] != '\n'));
    place.line += lineEnd ? 1 : 0;
    place.column = lineEnd ? 1 : place.column + 1;
  }
  entries.push_back({code::syntaxError, 0,
                     std::string(what) + " holds a NUL character (code 0), which cannot stand "
                                         "in SQL text."});
  placeAt(place);
  return code::syntaxError;
}

void Context::watch(sqlite3* db, BusyWait wait) {
  sqlite3_progress_handler(db, kStepsPerProgress, &Context::progress, this);
  sqlite3_busy_handler(db, wait == BusyWait::lockFile ? &Context::busy<BusyWait::lockFile>
                                                      : &Context::busy<BusyWait::tableFile>,
                       this);
}

template <Context::BusyWait wait>
int Context::busy(void* self, int count) {
  Context& c = *static_cast<Context*>(self);
  // One wait for the whole call, however many of its steps find a file busy.
  if (c.busySince == Clock::time_point{}) c.busySince = Clock::now();
  // A cancel or a full disk found while waiting ends the wait; failSqlite then reports why.
  if (c.stop != Stop::none || progress(self) != 0) return 0;
  return pauseWhileBusy(count, c.busySince,
                        wait == BusyWait::lockFile ? kLockFileWait : kTableFileWait);
}

bool pauseWhileBusy(int count, Clock::time_point since, milliseconds bound) {
  // Short at first (a change being saved takes a few milliseconds), then every 10 ms.
  constexpr milliseconds kPauses[] = {milliseconds(1), milliseconds(2), milliseconds(5)};
  const milliseconds pause =
      count < static_cast<int>(std::size(kPauses)) ? kPauses[count] : milliseconds(10);
  const Clock::time_point now = Clock::now();
  if (now - since >= bound) return false;
  std::this_thread::sleep_for(std::min<Clock::duration>(pause, since + bound - now));
  return true;
}

int Context::progress(void* self) {
  Context& c = *static_cast<Context*>(self);
  // Once stopped, the call's clean-up (rollback, dropping a copy) runs undisturbed.
  if (c.stop != Stop::none || c.asking) return 0;
  const Clock::time_point now = Clock::now();
  if (now - c.lastDiskCheck >= kDiskEvery) {
    c.lastDiskCheck = now;
    if (c.diskNearlyFull()) {
      c.stop = Stop::diskLow;
      return 1;
    }
  }
  if (!c.cancelCheck || now - c.callStart < kPatience || now - c.lastAsk < kAskEvery) return 0;
  c.asking = true;
  const bool cancel = c.cancelCheck();
  c.asking = false;
  c.lastAsk = Clock::now();
  if (!cancel) return 0;
  c.stop = Stop::cancelled;
  return 1;
}

bool Context::diskNearlyFull() {
  return diskNearlyFullAt(temporaryDirectory(), freeSpaceMargin);
}

std::string Context::temporaryDirectory() {
  if (tempDirectory.empty()) tempDirectory = sqliteTempDirectory();
  return tempDirectory;
}

bool Context::diskNearlyFullAt(const std::string& directory, std::int64_t margin) {
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) != 0) return false;
  const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * unit;
  const std::uint64_t least =
      margin >= 0 ? static_cast<std::uint64_t>(margin)
                  : std::min(kDefaultMargin, static_cast<std::uint64_t>(fs.f_blocks) * unit / 20);
  return free < least;
}

Code codeOfSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return code::ok;
    case SQLITE_BUSY:  // another connection held the file longer than the engine waits
      return code::fileBusy;
    case SQLITE_LOCKED:  // a table of the same connection in use (DROP while it is read)
      return code::recordLocked;
    case SQLITE_READONLY:
      // The file was replaced by another run while a result still read the old one: its
      // records are not the ones on disk any more.
      return rc == SQLITE_READONLY_DBMOVED ? code::recordChanged : code::tableReadOnly;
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
      // A page that fails its authentication (a protected file) is damage too.
      return rc == SQLITE_IOERR_SHORT_READ || rc == SQLITE_IOERR_DATA ? code::tableDamaged
                                                                      : code::ioError;
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return code::ioError;
    case SQLITE_ERROR:
      return code::syntaxError;
    case SQLITE_INTERRUPT:
      return code::cancelled;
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
    case code::directoryDenied:
      return "Permission to use the database directory is denied.";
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
    case code::permissionDenied:
      return "Permission denied: the database server does not allow this user to do this.";
    case code::notPrepared:
      return "The statement is not prepared.";
    case code::parameterUnbound:
      return "A parameter of the statement has no value.";
    case code::recordLocked:
      return "Record locked by another user.";
    case code::fileBusy:
      return "The table file is busy: another user is reading or writing it. Try again in a "
             "moment.";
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
    case code::serverError:
      return "The database server refused the statement.";
    default:
      return "Unknown database engine error.";
  }
}

}  // namespace engine
