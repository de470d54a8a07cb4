// Record locks shared by every running copy of the program: rows in a small SQLite file of
// their own (a hidden file beside the table files). A lock names a table and a rowid and its
// holder: a process (its id and its start, so a reused id is never taken for the holder) and a
// token unique within that process. Every look at the locks is a short write transaction on the
// lock file, so no transaction stays open between calls and no table file is held while a
// record is edited. A lock whose process is gone is cleared by whoever meets it.
// Single-threaded, like the whole engine.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"

namespace engine {

class RecordLocks {
 public:
  // `lockFile`: the lock file's path; it is made when the first lock is taken.
  RecordLocks(Context& ctx, std::string lockFile);
  ~RecordLocks();
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // The lock file of a directory of table files, and the name its locks give a table file
  // (the file's own name in that directory, as found on disk).
  static std::string fileForDirectory(const std::string& directory);
  // The lock file of a SQLite database file of many tables (its locks name tables as the file
  // names them).
  static std::string fileForDatabase(const std::string& databaseFile);
  static std::string tableOfFile(const std::string& path);

  // Takes the lock on (table, rowid) for a new holder; `token` receives it. Fails with
  // recordLocked when a live holder has the record, another cursor of this process included.
  Code acquire(const std::string& table, std::int64_t rowid, std::uint64_t& token);
  // Drops the lock `token` holds on (table, rowid); a lock it cannot drop goes with the process.
  void release(const std::string& table, std::int64_t rowid, std::uint64_t token);

  // A short write transaction on the lock file: while it lasts nobody takes or drops a lock.
  // Ends without change unless committed. Empty (every question answered "free") when there
  // is no lock file yet: nobody has locked anything here. A lock taken later reads its record
  // only once every write already under way on its table has ended (see LiveCursor).
  class Hold {
   public:
    Hold() = default;
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // True when a live holder other than `token` (0: any holder) has (table, rowid).
    Code heldByOther(const std::string& table, std::int64_t rowid, std::uint64_t token,
                     bool& held);
    // The rowids of `table` that live holders have locked.
    Code lockedRows(const std::string& table, std::set<std::int64_t>& rows);
    Code drop(const std::string& table, std::int64_t rowid, std::uint64_t token);
    Code commit();
    void rollback();  // ends the transaction without change

   private:
    friend class RecordLocks;
    friend class StatementGuard;
    RecordLocks* locks_ = nullptr;
  };
  Code hold(Hold& out);

 private:
  friend class StatementGuard;
  struct Holder {
    std::int64_t rowid = 0;
    std::int64_t pid = 0;
    std::string started;
    std::uint64_t token = 0;
  };
  int connect(bool create);  // opens the lock file; SQLite's result code
  Code fail(int rc);
  void end(bool commit);
  // The live holders of `table` (of one rowid, or of all when `rowid` is null); the stale ones
  // are deleted on the way.
  Code holders(const std::string& table, const std::int64_t* rowid, std::vector<Holder>& live);
  static bool isOurs(const Holder& h, std::uint64_t token);

  Context& ctx_;
  std::string file_;
  sqlite3* conn_ = nullptr;
  bool held_ = false;
};

// For the length of one user statement, refuses every change to a record that is locked:
// SQLite tells the engine of each row about to change (its pre-update hook) and the statement
// is interrupted at the first locked one, so it changes nothing. While the guard lasts it holds
// the lock file, so no lock is taken in between.
class StatementGuard {
 public:
  struct Target {
    std::string lockTable;  // the table's name in the locks
    std::string schema;     // where the connection has it
    std::string table;
  };
  StatementGuard() = default;
  ~StatementGuard() { finish(); }
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

  // Starts guarding `db` for the tables in `targets`. With `wholeTables`, a statement that
  // changes a table as a whole (DROP, ALTER) is refused at once while any record of it is
  // locked. Fails with recordLocked for such a table, or when the lock file cannot be read.
  Code begin(RecordLocks& locks, sqlite3* db, const std::vector<Target>& targets,
             bool wholeTables, std::string& refusedTable);
  // True when the statement met a locked record; its table's lock name in `table`.
  bool refused(std::string& table) const;
  // Stops guarding and lets others take locks again.
  void finish();

 private:
  static void onChange(void* self, sqlite3* db, int op, const char* schema, const char* table,
                       long long oldKey, long long newKey);

  sqlite3* db_ = nullptr;
  RecordLocks::Hold hold_;
  // Locked rowids by (schema, table in lower case), and the lock names of those tables.
  std::map<std::pair<std::string, std::string>, std::set<std::int64_t>> locked_;
  std::map<std::pair<std::string, std::string>, std::string> names_;
  std::string refused_;
};

}  // namespace engine
