// The database engine's interface: aliases, databases, statements, cursors and record changes,
// the same for every backend. Beneath it each part has a folder of its own: sql/ (the dialect as
// text), local/ (table files and SQLite database files, with their results in local/cursors/),
// crypt/ (encrypted table files) and server/ (PostgreSQL); see docs/architecture.md.
// Plain C++ over libsqlite3 and libpq: no Qt. It never throws the program's exceptions and never
// builds the messages a user reads: every call returns a result code, and after a failure the
// engine keeps numbered error entries that the session turns into a message.
// Single-threaded: one thread (the user-interface thread) makes every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

// Result codes: 0 is success; every other code has a text of at most 128 characters
// (Engine::codeText). Groups by the high byte, so a code reads as four hex digits.
using Code = std::uint16_t;
namespace code {
inline constexpr Code ok = 0;
// 0x21xx: start and configuration
inline constexpr Code notInitialized = 0x2101;   // a call before Engine::init
inline constexpr Code configMalformed = 0x2102;  // the configuration file cannot be read
// 0x22xx: positions
inline constexpr Code beginningOfData = 0x2201;  // no record before the position
inline constexpr Code endOfData = 0x2202;        // no record after the position
inline constexpr Code noCurrentRecord = 0x2203;  // the cursor is not on a record
inline constexpr Code recordVanished = 0x2204;   // the record no longer exists
inline constexpr Code noSuchSeqNo = 0x2205;      // move to a number outside 1..count
// 0x25xx: aliases and databases
inline constexpr Code unknownAlias = 0x2501;
inline constexpr Code directoryUnreachable = 0x2502;  // alias directory missing or no directory
inline constexpr Code aliasTypeUnsupported = 0x2503;  // the alias's TYPE is not one the engine serves
inline constexpr Code connectionFailed = 0x2504;      // a server refused the login or is unreachable
inline constexpr Code connectionLost = 0x2505;        // a server connection broke during a call
inline constexpr Code directoryDenied = 0x2506;  // no permission to search or list the directory
// 0x26xx: table files
inline constexpr Code tableNotFound = 0x2601;
inline constexpr Code tableDamaged = 0x2602;      // not a table file, truncated or corrupt
inline constexpr Code tableReadOnly = 0x2603;     // the file or directory cannot be written
inline constexpr Code tableNameRefused = 0x2604;  // the name would reach outside the directory
inline constexpr Code tableExists = 0x2605;
inline constexpr Code tooManyTables = 0x2606;  // more table files in one statement than attach
inline constexpr Code needPassword = 0x2607;   // a table is protected by a password
// 0x27xx: statements
inline constexpr Code syntaxError = 0x2701;   // the statement was not understood
inline constexpr Code trailingText = 0x2702;  // text after the statement's ";"
inline constexpr Code notPermitted = 0x2703;  // ATTACH, DETACH, VACUUM INTO, extensions
inline constexpr Code notPrepared = 0x2704;
inline constexpr Code parameterUnbound = 0x2705;  // a parameter that nothing gives a value
inline constexpr Code permissionDenied = 0x2706;  // the server's grants refuse this user
// 0x28xx: locks
inline constexpr Code recordLocked = 0x2801;  // another connection holds the lock
inline constexpr Code notLocked = 0x2802;     // write-back without a lock
inline constexpr Code recordChanged = 0x2803;  // another user changed the record meanwhile
inline constexpr Code fileBusy = 0x2804;  // another connection held a file past the engine's wait
// 0x29xx: values
inline constexpr Code constraintFailed = 0x2901;  // required value missing, key already used
inline constexpr Code valueRefused = 0x2902;      // a value that does not fit its column's kind
// 0x2Axx: results
inline constexpr Code readOnlyResult = 0x2A01;  // a change on a result that is not live
// 0x2Fxx: anything else
inline constexpr Code ioError = 0x2F01;
inline constexpr Code internalError = 0x2F02;
inline constexpr Code cancelled = 0x2F03;  // the user cancelled a long call
inline constexpr Code diskLow = 0x2F04;    // a copy stopped before filling the disk
inline constexpr Code serverError = 0x2F05;  // a server error of no other kind; see the entries
}  // namespace code

// The kinds a column can report. Declared types of the local dialect map onto them.
enum class FieldKind {
  Unknown,   // a column of a kind the data layer need not show
  String,    // text of `size` characters
  SmallInt,  // 16-bit integer
  Integer,   // 32-bit integer
  LargeInt,  // 64-bit integer
  AutoInc,   // auto-increment key, read-only
  Float,
  Currency,  // a float shown in the locale's currency format
  Bcd,       // fixed-point decimal of `precision` digits, `scale` after the point
  Boolean,
  Date,      // value is text "YYYY-MM-DD"
  Time,      // value is text "HH:MM:SS"
  DateTime,  // value is text "YYYY-MM-DD HH:MM:SS"
  Memo,      // long text
  Blob,      // bytes
};

struct ColumnDesc {
  std::string name;
  FieldKind kind = FieldKind::Unknown;
  int size = 0;       // characters, for String; 0 for text of no declared length
  int width = 0;      // characters to show a String of size 0 by (from its values); 0: default
  int precision = 0;  // digits, for Bcd
  int scale = 0;
  bool readOnly = false;
  bool required = false;  // NOT NULL without a default; never for AutoInc
  // In a live result that names one table column twice: the first result column that stands
  // for the same table column (-1 for none). A change to either copy is a change to both.
  int copyOf = -1;
};

using Bytes = std::vector<std::uint8_t>;
// A column's value: no value, a whole number (also Boolean 0/1, SmallInt, Integer, AutoInc),
// a float (Float, Currency, Bcd), text (String, Memo, Date, Time, DateTime) or bytes (Blob).
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
using Record = std::vector<Value>;  // one value per column, in column order

struct ErrorEntry {
  Code code = code::ok;
  int nativeCode = 0;   // SQLite's extended result code, 0 when the engine raised it itself
  std::string context;  // at most 128 characters: the table, the column, SQLite's text
  // Where in the statement text given to Statement::prepare the fault lies, in characters
  // (not bytes) from 0; -1 when the entry points at no place. `length` characters are the
  // offending token (0: a caret position only).
  int offset = -1;
  int length = 0;
};

class Database;
class Statement;
class Cursor;

// Text kept in locked memory (never written to swap) that is wiped when it is replaced or
// released: a server password on its way from the login dialog to the connection. Move-only.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { clear(); }
  SecretText(SecretText&& o) noexcept;
  SecretText& operator=(SecretText&& o) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Replaces the text with a copy of `size` bytes; throws std::bad_alloc when no locked memory
  // is left.
  void assign(const char* data, std::size_t size);
  void clear();
  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  const char* c_str() const { return data_ ? data_ : ""; }  // ends in a zero byte
  bool empty() const { return size_ == 0; }
  // Zeroes memory the caller owns (a copy that could not be avoided) so that the write stays.
  static void wipe(void* data, std::size_t size);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The engine: configuration, aliases and the error entries of the last failure.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Reads the configuration and starts the engine session. Succeeds when already started.
  // Fails with configMalformed for a file it cannot read; a later call tries again.
  Code init();
  // Closes every database the engine opened (their objects must be gone) and stops.
  void shutdown();
  bool isInitialized() const;

  bool isAlias(std::string_view name) const;
  Code aliasType(std::string_view alias, std::string& type) const;  // "STANDARD" for local
  // The alias's parameters as "NAME=value" lines, such as "USER NAME=ann".
  Code aliasParams(std::string_view alias, std::vector<std::string>& lines) const;

  // Opens a database read-write and shared. An empty alias opens an unnamed database that
  // must be given its directory by Database::setDirectory. The caller owns the result, which
  // must outlive every statement and cursor made on it. `userName` and `password` are the
  // login's (a server alias uses them; the engine keeps neither after the call).
  Code openDatabase(std::string_view alias, std::string_view password,
                    std::unique_ptr<Database>& out, std::string_view userName = {});

  // The session's table passwords: a protected table opens when one of them is its password.
  // They unlock tables for the rest of the run; removing one does not close an open table.
  // A password that has opened no table yet is dropped when a table then asks for a password
  // none of them opens: a wrong try costs no key derivation at later opens.
  void addPassword(std::string_view password);
  void removePassword(std::string_view password);
  void removeAllPasswords();

  // The entries of the last failed call, numbered from 1; false past the last one.
  bool errorEntry(int number, ErrorEntry& out) const;
  // The engine's text for a code (at most 128 characters; empty for ok).
  static std::string codeText(Code code);

  // Called at the start of every call to a server database (connect, prepare, execute, move,
  // change), and before the key of a table password is derived (a second or more): the session
  // uses it to show the SQL wait cursor. Other calls on local databases are not reported.
  void setCallStarted(std::function<void()> handler);
  // Asked every few tens of milliseconds while one call has run for more than about half a
  // second; returning true cancels the call, which then fails with `cancelled` and changes
  // nothing. The handler may process user input but must not call the engine.
  void setCancelCheck(std::function<bool()> handler);
  // The free space, in bytes, that a call must leave on the disk of the temporary copies: a
  // call that would leave less stops with `diskLow` and changes nothing. Negative restores the
  // default (512 MiB, or a twentieth of a smaller disk).
  void setFreeSpaceMargin(std::int64_t bytes);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual std::string type() const = 0;                  // "STANDARD" for a local database
  virtual Code setDirectory(std::string_view path) = 0;  // the directory of its table files
  virtual std::string directory() const = 0;
  virtual Code allocStatement(std::unique_ptr<Statement>& out) = 0;
  // False once a server connection broke: the database must then be opened again (its
  // statements and cursors gone first). A local database is always connected.
  virtual bool isConnected() const { return true; }
};

class Statement {
 public:
  virtual ~Statement() = default;
  // Before prepare: ask for a live result (else a read-only copy is made).
  virtual void setLiveRequest(bool live) = 0;
  // Checks and rewrites the text of the local dialect and prepares it; runs nothing.
  virtual Code prepare(std::string_view text) = 0;
  // Runs the prepared statement. A statement that yields records gives a cursor positioned
  // before its first record; one that yields none (CREATE, ALTER, UPDATE...) leaves out null.
  virtual Code execute(std::unique_ptr<Cursor>& out) = 0;
};

// A bidirectional, numbered result. Positions: before the first record, on a record
// (numbered from 1), after the last. A cursor must not outlive its statement's database.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<ColumnDesc>& columns() const = 0;
  virtual bool isLive() const = 0;      // opened for reading and writing
  virtual bool isTempCopy() const = 0;  // a read-only copy of the result
  virtual bool isNumbered() const = 0;

  virtual Code setToBegin() = 0;  // before the first record
  virtual Code setToEnd() = 0;    // after the last record
  // Moves one record and reads it (out may be null); at the end positions after the last
  // record and fails with endOfData, at the beginning before the first with beginningOfData.
  virtual Code next(Record* out) = 0;
  virtual Code prior(Record* out) = 0;
  virtual Code current(Record& out) = 0;  // noCurrentRecord off a record
  // Reads the record numbered seqNo without moving (noSuchSeqNo outside 1..count).
  virtual Code readAt(std::int64_t seqNo, Record& out) = 0;
  // The number of records: exact when isCountExact(), else the engine's estimate (never less
  // than the records already reached from the first one).
  virtual Code recordCount(std::int64_t& count) = 0;
  // Whether recordCount is exact. A large result opens with an estimate; backgroundStep then
  // finishes the count, and any move that needs it (the last record, a number past the records
  // reached) finishes as much as the move needs.
  virtual bool isCountExact() const { return true; }
  // Does one short piece (a few milliseconds) of the work an open leaves: the exact count and
  // the keyset. Sets `finished` once nothing is left. Leaves no statement running and no read
  // lock on any file between calls; record numbers already reached never change, except those
  // of records reached from the end (see takeRenumbering).
  virtual Code backgroundStep(bool& finished) {
    finished = true;
    return code::ok;
  }
  // While the count is an estimate, setToEnd reads the last records from the end and numbers
  // them back from the estimate. When the count becomes exact (or has to grow past the
  // estimate) they take their true numbers, all at once. This returns how far they moved since
  // the last call (0: none did): every record numbered `from` or more in the numbering given
  // before now stands that many numbers further on (fewer when negative); records numbered
  // below `from` kept their numbers. The position moves with its record.
  virtual std::int64_t takeRenumbering(std::int64_t& from) {
    from = 0;
    return 0;
  }
  virtual Code seqNo(std::int64_t& out) = 0;          // 0 before the first, count+1 after the last
  virtual Code setToSeqNo(std::int64_t seqNo) = 0;    // noSuchSeqNo outside 1..count
  // Runs the query again; the cursor stays on the same record when it still exists, else on
  // the record at the same number, else on the last one.
  virtual Code reread() = 0;

  // Changes, on a live result only (readOnlyResult otherwise). All values are bound as
  // parameters. On a local database a lock is a record lock that every running copy of the
  // program sees: another holder's attempt on that record fails at once with recordLocked. A
  // server database takes no lock: the write-back compares every original value and fails with
  // recordChanged when another user changed the record meanwhile.
  virtual Code lockRecord(Record& reread) = 0;       // lock the current record and re-read it
  // Writes back the fields flagged in `changed` (one flag per column; the others are never
  // written) and releases the lock.
  virtual Code modifyRecord(const Record& rec, const std::vector<bool>& changed) = 0;
  virtual Code releaseLock() = 0;
  virtual Code initRecord(Record& blank) = 0;  // a blank record with column defaults
  // Adds a record; it joins the result before the current record, or at the end when the
  // cursor is after the last one, and the cursor is then on it.
  virtual Code insertRecord(const Record& rec) = 0;
  // Deletes the current record (recordVanished when already gone); the cursor moves to the
  // next record, else to the prior one, else before the first.
  virtual Code deleteRecord() = 0;
};

}  // namespace engine
