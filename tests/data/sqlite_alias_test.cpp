// An alias of TYPE=SQLITE: one SQLite database file of many tables, made here with the plain
// library as another program would, used through the session like a directory alias: tables
// named as in the file, joins, live editing by rowid, a lock another process is refused, read-only
// results for WITHOUT ROWID tables and views, and the engine's message for a file that is no
// database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "data/Exceptions.h"
#include "data/TField.h"
#include "common/ChildProcess.h"
#include "support/TempAlias.h"

namespace {
namespace fs = std::filesystem;
using testing_support::inChild;
using testing_support::sqliteTool;

// Album's AUTOINCREMENT key gives ids 1 to 5 in insert order, so artist 2 owns AlbumIds 3 and 4
// (Ліхтарі, Дощ); Genre (WITHOUT ROWID) and AlbumList (a view) are the read-only cases, and the
// index is dropped later.
const char* const kMusic = R"(
CREATE TABLE Artist (ArtistId INTEGER PRIMARY KEY, Name NVARCHAR(120));
CREATE TABLE Album (AlbumId INTEGER PRIMARY KEY AUTOINCREMENT, Title NVARCHAR(160) NOT NULL,
  ArtistId INTEGER NOT NULL REFERENCES Artist (ArtistId), Released DATE);
CREATE INDEX IFK_AlbumArtistId ON Album (ArtistId);
CREATE TABLE Genre (GenreId INTEGER NOT NULL, Name NVARCHAR(40), PRIMARY KEY (GenreId)) WITHOUT ROWID;
CREATE VIEW AlbumList AS SELECT Title, Name FROM Album JOIN Artist USING (ArtistId);
INSERT INTO Artist VALUES (1, 'Вітер з Карпат'), (2, 'Сині Ночі'), (3, 'Гомін'), (4, 'Ґердан');
INSERT INTO Album (Title, ArtistId, Released) VALUES ('Полонина', 1, '2015-04-01'),
  ('Смерека', 1, '2018-10-12'), ('Ліхтарі', 2, '2020-02-29'), ('Дощ', 2, '2021-06-01'),
  ('Сурми', 3, '2019-01-22');
INSERT INTO Genre VALUES (1, 'фолк'), (2, 'рок');
)";

// Runs a script, or reads the first column of the first row, with the plain library.
std::string sqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open creates a missing file, which is how SetUp makes music.sqlite; the result code is
  // not checked here.
  sqlite3_open(path.c_str(), &db);
  std::string out;
  sqlite3_stmt* st = nullptr;
  // A semicolon marks a script, run whole with sqlite3_exec; the return is its error message, or
  // "" when it succeeds, so a single statement meant as a script needs its ';'.
  if (sql.find(';') != std::string::npos) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) out = error;
    sqlite3_free(error);
  } else if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    // A single query returns only the first column of its first row; no row or a NULL gives "".
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  // sqlite3_finalize on a null statement does nothing, so this covers the script path and a failed
  // prepare alike.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class SqliteAlias : public ::testing::Test {
 protected:
  void SetUp() override {
    // A relative PATH is taken from the configuration file's folder.
    alias.writeConfig("[STANDARD1]\nTYPE=STANDARD\nPATH=" + alias.dir() +
                      "\n[MUSIC]\nTYPE=SQLITE\nPATH=music.sqlite\n");
    // ASSERT in SetUp stops the test when the script fails, since every test needs these tables.
    ASSERT_EQ(sqlite(file(), kMusic), "");
  }
  std::string file() const {
    return (fs::path(alias.configPath()).parent_path() / "music.sqlite").string();
  }
  // Builds a query on the MUSIC alias in a given session without opening it; live defaults to
  // true, so results are editable where the engine allows it.
  std::unique_ptr<TQuery> query(TSession& session, const std::string& sql, bool live = true) {
    auto q = std::make_unique<TQuery>("Query1");
    q->setSessionName(session.sessionName());
    q->setDatabaseName("MUSIC");
    q->setRequestLive(live);
    q->SQL().setText(sql);
    return q;
  }
  std::unique_ptr<TQuery> open(const std::string& sql, bool live = true) {
    auto q = query(alias.session(), sql, live);
    q->Open();
    return q;
  }
  // The engine's message and code for a statement that fails.
  std::string failure(const std::string& sql) {
    try {
      open(sql);
    } catch (const EDBEngineError& e) {
      return e.message();
    } catch (const std::exception& e) {
      // Other exceptions are marked "other: " so they never pass for an engine message.
      return std::string("other: ") + e.what();
    }
    return "no failure";
  }

  TempAlias alias;
};

TEST_F(SqliteAlias, TablesJoinAndALiveResultEditsTheFile) {
  auto joined = open("SELECT Title, Name FROM Album JOIN Artist USING (ArtistId) ORDER BY AlbumId");
  EXPECT_TRUE(joined->database()->isLocal());
  EXPECT_EQ(joined->database()->databaseType(), "SQLITE");
  EXPECT_EQ(joined->recordCount(), 5);
  // A join is not editable even though a live result was requested.
  EXPECT_FALSE(joined->canModify());
  EXPECT_EQ(joined->fieldByName("Name")->displayText(), "Вітер з Карпат");

  // Lower-case names still find Album and its columns; artist 2 gives two records.
  auto albums = open("select * from album where artistid = 2");  // names as SQLite compares them
  ASSERT_TRUE(albums->canModify());
  EXPECT_EQ(albums->fieldByName("AlbumId")->dataType(), ftAutoInc);
  EXPECT_EQ(albums->fieldByName("Title")->dataType(), ftString);
  EXPECT_EQ(albums->fieldByName("Released")->dataType(), ftDate);
  // Moves to the second record, Дощ (AlbumId 4), which becomes Злива; Append then adds a record
  // with a new, larger AlbumId, hence the expected order Ліхтарі,Злива,Світанок.
  albums->Next();
  albums->Edit();
  albums->fieldByName("Title")->setText("Злива");
  albums->Post();
  albums->Append();
  albums->fieldByName("Title")->setText("Світанок");
  albums->fieldByName("ArtistId")->setText("2");
  albums->fieldByName("Released")->setText("2024-05-05");
  albums->Post();
  EXPECT_EQ(albums->recordCount(), 3);
  EXPECT_EQ(sqlite(file(),
                   "SELECT group_concat(Title, ',') FROM (SELECT Title FROM Album "
                   "WHERE ArtistId = 2 ORDER BY AlbumId)"),
            "Ліхтарі,Злива,Світанок");
  // Posted edits go into the SQLite file, never into a table file beside it.
  EXPECT_FALSE(fs::exists(fs::path(file()).parent_path() / "album.db")) << "no table file";
  // Every query is released and the session closed before the outside tool checks the file.
  joined.reset();
  albums.reset();
  alias.session().Close();
  EXPECT_EQ(sqliteTool(file(), "PRAGMA integrity_check"), "ok\n");
}

TEST_F(SqliteAlias, ASecondProcessIsRefusedTheLockedRecord) {
  auto albums = open("SELECT * FROM Album");
  albums->Edit();
  albums->fieldByName("Title")->setText("Зміна");
  // The parent holds an edit on Album's first record; the child opens its own session on the same
  // file.
  const pid_t child = fork();
  if (child == 0) {
    inChild([&] {
      TSession session("Second");
      auto second = query(session, "SELECT * FROM Album");
      second->Open();
      try {
        second->Edit();
        return 2;
      } catch (const EDBEngineError& e) {
        // rfind(..., 0) == 0 tests that the message begins with the lock text; the lambda's return
        // value is what the parent reads as the exit status: 0 refused as expected, 2 edit
        // allowed, 3 other failure.
        return e.message().rfind("Record locked by another user.", 0) == 0 ? 0 : 3;
      }
    });
  }
  int status = -1;
  // The parent waits for the child before posting, so the lock is held for the child's whole
  // attempt.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the edit was allowed; 3: another failure";
  albums->Post();
  EXPECT_EQ(sqlite(file(), "SELECT Title FROM Album WHERE AlbumId = 1"), "Зміна");
}

TEST_F(SqliteAlias, StandardFormsAndUkrainianOrderWorkOnTheFilesTables) {
  struct Case {
    const char* sql;
    const char* first;  // the first record's first field
  } cases[] = {
      {"SELECT EXTRACT(YEAR FROM Released) FROM Album ORDER BY Released FETCH FIRST 1 ROW ONLY",
       "2015"},
      {"SELECT SUBSTRING(Name FROM 1 FOR 5) FROM Artist WHERE CHAR_LENGTH(Name) > 10", "Вітер"},
      {"SELECT Name FROM Artist ORDER BY Name OFFSET 2 ROWS", "Ґердан"},  // Г, Ґ, Д...
      {"SELECT Title FROM Album ORDER BY Title DESC OFFSET 1 ROWS", "Смерека"},
      {"SELECT CAST('2024-05-05 10:00:00' AS DATE)", "2024-05-05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = open(c.sql);
    ASSERT_FALSE(q->eof());
    EXPECT_EQ(q->fields()[0]->displayText(), c.first);
  }
}

// A lock holds one record of one table: the record with the same rowid in another table of the
// file, the other records and the statements that leave the locked one alone are open to a
// second user meanwhile.
TEST_F(SqliteAlias, ALockHoldsOneRecordOfOneTable) {
  auto albums = open("SELECT * FROM Album");
  // Both sessions run in this one process; the lock is on Album's rowid 1 only.
  albums->Edit();  // Album's rowid 1
  TSession session("Second");
  // Runs a statement in the second session: "ran" when it returns no records, the engine message
  // when it fails, "a result" otherwise.
  auto run = [&](const std::string& sql) -> std::string {
    try {
      query(session, sql, false)->Open();
    } catch (const ENoResultSet&) {
      return "ran";
    } catch (const EDBEngineError& e) {
      return e.message();
    }
    return "a result";
  };
  auto artists = query(session, "SELECT * FROM Artist");
  artists->Open();
  // Artist's rowid 1 is free, because the lock belongs to Album.
  artists->Edit();  // Artist's rowid 1
  artists->fieldByName("Name")->setText("Вітер");
  artists->Post();
  auto second = query(session, "SELECT * FROM Album");
  second->Open();
  EXPECT_THROW(second->Edit(), EDBEngineError);
  // The second Album record is free; Cancel ends that edit so it holds no lock.
  second->Next();
  second->Edit();
  second->Cancel();
  // An UPDATE that would touch the locked record is refused whole; the message gives the table
  // name after "\r\n".
  EXPECT_EQ(run("UPDATE Album SET Released = NULL"), "Record locked by another user.\r\nAlbum");
  EXPECT_EQ(run("UPDATE Album SET Released = NULL WHERE AlbumId > 1"), "ran");
  albums->fieldByName("Title")->setText("Зміна");
  albums->Post();
  // Four NULLs: the second UPDATE cleared records 2 to 5, while record 1 kept its date, so the
  // refused statement changed nothing.
  EXPECT_EQ(sqlite(file(), "SELECT count(*) FROM Album WHERE Released IS NULL"), "4");
  // The edits of both sessions, one on each table, are both in the file.
  EXPECT_EQ(sqlite(file(), "SELECT Title || Name FROM Album JOIN Artist USING (ArtistId) "
                           "WHERE AlbumId = 1"),
            "ЗмінаВітер");
}

TEST_F(SqliteAlias, TablesWithoutRowidsAndViewsAreReadOnly) {
  // Both are requested live, yet neither can be changed, and Edit throws; Genre has two records
  // and AlbumList five.
  for (const char* sql : {"SELECT * FROM Genre", "SELECT * FROM AlbumList"}) {
    SCOPED_TRACE(sql);
    auto q = open(sql);
    EXPECT_FALSE(q->canModify());
    EXPECT_GE(q->recordCount(), 2);
    EXPECT_THROW(q->Edit(), EDatabaseError);
  }
}

TEST_F(SqliteAlias, TheSafetyRulesAndMessagesOfADirectoryAlias) {
  struct Case {
    const char* sql;
    const char* message;  // the start of the message
  } cases[] = {
      {"SELECT * FROM Track", "Table does not exist.\r\nTrack"},
      {"ATTACH DATABASE 'other.sqlite' AS other", "This kind of statement is not permitted here."},
      {"PRAGMA locking_mode = EXCLUSIVE", "This kind of statement is not permitted here."},
      {"SELECT load_extension('x')", "Invalid SQL statement."},
      {"SELECT * FROM \"../music.sqlite\"", "Invalid table name"},
      // The file is the user's own, readable by any SQLite tool: it is never rewritten.
      {"ALTER TABLE Album SET PASSWORD 'pw'",
       "This kind of statement is not permitted here.\r\nA table password protects a table "
       "file of a directory alias, not a table inside one database file."},
      {"ALTER TABLE Album DROP PASSWORD", "This kind of statement is not permitted here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // rfind(c.message, 0) == 0 checks the start of the message; the streamed failure(c.sql) runs
    // again only on a mismatch.
    EXPECT_EQ(failure(c.sql).rfind(c.message, 0), 0u) << failure(c.sql);
  }
}

TEST_F(SqliteAlias, TablesAreMadeAndDroppedInsideTheFile) {
  for (const char* sql : {"CREATE TABLE Notes (Id AUTOINC, Body VARCHAR(20))",
                          "INSERT INTO Notes (Body) VALUES ('нотатка')",
                          "CREATE TABLE Copy AS SELECT Title, ArtistId FROM Album",
                          // as written: the file keeps no function of this program's own
                          "CREATE VIEW Recent AS SELECT Title, CAST(ArtistId / 2 AS INTEGER) "
                          "AS Half FROM Album WHERE Released >= '2020-01-01' AND "
                          "upper(Title) LIKE '%' ORDER BY Title"}) {
    auto q = query(alias.session(), sql, false);
    // These statements return no records, so Open throws ENoResultSet, which shows that each one
    // ran.
    EXPECT_THROW(q->Open(), ENoResultSet) << sql;
  }
  auto copy = open("SELECT * FROM Copy");
  // CREATE TABLE AS keeps the source column's length: Title stays 160 from NVARCHAR(160).
  EXPECT_EQ(copy->fieldByName("Title")->size(), 160);
  EXPECT_EQ(copy->recordCount(), 5);
  copy.reset();
  auto recent = open("SELECT * FROM Recent ORDER BY Title");
  EXPECT_FALSE(recent->canModify());
  // Two albums were released on or after 2020-01-01, Ліхтарі and Дощ, both by artist 2, so Half is
  // 1 for each.
  EXPECT_EQ(recent->recordCount(), 2);
  recent.reset();
  // The plain library reads the view straight from the file, so its text uses nothing but SQLite's
  // own functions.
  EXPECT_EQ(sqlite(file(), "SELECT count(*) FROM Recent"), "2") << "the view is the file's own";
  EXPECT_EQ(sqlite(file(), "SELECT max(Half) FROM Recent"), "1");
  EXPECT_EQ(sqlite(file(), "SELECT Body FROM Notes"), "нотатка");
  for (const char* sql : {"DROP TABLE Notes", "DROP TABLE Copy", "DROP INDEX IFK_AlbumArtistId",
                          "DROP VIEW Recent"}) {
    auto q = query(alias.session(), sql, false);
    EXPECT_THROW(q->Open(), ENoResultSet) << sql;
  }
  // All four objects are gone from the file's schema.
  EXPECT_EQ(sqlite(file(),
                   "SELECT count(*) FROM sqlite_schema WHERE name IN "
                   "('Notes', 'Copy', 'IFK_AlbumArtistId', 'Recent')"),
            "0");
  for (const char* name : {"Notes.db", "Copy.db", "Recent.view"})
    EXPECT_FALSE(fs::exists(fs::path(file()).parent_path() / name)) << "no table file";
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(SqliteAlias, AFileThatIsNoDatabaseIsNamedInTheMessage) {
  const std::string good = (fs::path(file()).parent_path() / "copy.sqlite").string();
  fs::copy_file(file(), good);
  {  // damaged: the first page's schema overwritten
    std::fstream f(good, std::ios::in | std::ios::out | std::ios::binary);
    // Writing from byte 100 keeps SQLite's 100-byte file header and overwrites 3000 bytes of the
    // first page's content after it.
    f.seekp(100);
    f << std::string(3000, '\x55');
  }
  // A plain text file under the .sqlite name.
  std::ofstream(fs::path(file()).parent_path() / "notes.sqlite") << "just some notes\n";
  for (const char* name : {"notes.sqlite", "copy.sqlite"}) {
    SCOPED_TRACE(name);
    // MUSIC now points at the bad file, and a new session, named after that file, opens it.
    alias.writeConfig(std::string("[MUSIC]\nTYPE=SQLITE\nPATH=") + name + "\n");
    TSession session(std::string("Damaged") + name);
    auto q = query(session, "SELECT * FROM Album");
    try {
      q->Open();
      ADD_FAILURE() << "opened";
    } catch (const EDBEngineError& e) {
      // Both files get the damaged-file message, and it names the file.
      EXPECT_EQ(e.message().rfind("The table file is damaged or is not a table file.", 0), 0u)
          << e.message();
      EXPECT_NE(e.message().find(name), std::string::npos) << e.message();
    }
  }
}

}  // namespace
