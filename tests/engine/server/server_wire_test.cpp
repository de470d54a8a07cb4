// What a server alias costs on the wire and what reaches the process's stderr: the round trips
// of opening a result and of each change to it, counted by the engine and checked against a
// stand-in for the server's socket that sees every byte; a conflict caught in the same round
// trip as the write; the server's notices kept, never printed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "engine/server/pg_database.h"
#include "support/server_fixture.h"
#include "support/wire_turns.h"

namespace enginetest {
namespace {
using namespace engine;

// An engine of its own whose alias WIRE reaches the server through the counting socket.
class ServerWire : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (place_.host.empty() || place_.host[0] != '/')
      GTEST_SKIP() << "the wire is counted on the cluster's Unix socket only";
    wire.emplace(tmp.path, place_.host, place_.port);
    ASSERT_TRUE(wire->ok());
    writeFile(config, "[WIRE]\nTYPE=POSTGRESQL\nSERVER NAME=" + wire->dir() + "\nPORT=" +
                          place_.port + "\nDATABASE NAME=" + place_.database +
                          "\nUSER NAME=" + place_.user + "\n");
    ASSERT_EQ(wireEng.init(), code::ok);
    ASSERT_EQ(wireEng.openDatabase("WIRE", "", wdb), code::ok);
    pg = dynamic_cast<pg::PgDatabase*>(wdb.get());
    ASSERT_TRUE(pg);
    ASSERT_EQ(exec("CREATE TABLE marks (id int PRIMARY KEY, who text, mark int)"), code::ok);
    ASSERT_EQ(exec("INSERT INTO marks SELECT i, 'learner ' || i, i % 12 FROM "
                   "generate_series(1, 300) i"),
              code::ok);
  }
  void TearDown() override {
    cursor.reset();
    statement.reset();
    wdb.reset();
    wireEng.shutdown();
    wire.reset();
    ServerTest::TearDown();
  }

  // Opens a live result on WIRE and steps to its first record.
  void openWire(const std::string& sql) {
    cursor.reset();
    statement.reset();
    ASSERT_EQ(wdb->allocStatement(statement), code::ok);
    statement->setLiveRequest(true);
    ASSERT_EQ(statement->prepare(sql), code::ok) << wireErrors();
    ASSERT_EQ(statement->execute(cursor), code::ok) << wireErrors();
    ASSERT_EQ(cursor->next(&record), code::ok) << wireErrors();
  }
  std::string wireErrors() const {
    std::string out;
    ErrorEntry e;
    for (int i = 1; wireEng.errorEntry(i, e); ++i) out += e.context + "\n";
    return out;
  }
  // The round trips `work` costs: as the engine counts them, and as the wire saw them.
  std::pair<long, long> trips(const std::function<void()>& work) {
    const long engineBefore = static_cast<long>(pg->roundTrips()), wireBefore = wire->turns();
    work();
    return {static_cast<long>(pg->roundTrips()) - engineBefore, wire->turns() - wireBefore};
  }

  std::optional<WireTurns> wire;
  Engine wireEng;
  std::unique_ptr<Database> wdb;
  pg::PgDatabase* pg = nullptr;
  std::unique_ptr<Statement> statement;
  std::unique_ptr<Cursor> cursor;
  Record record;
};

const std::vector<bool> kMark{false, false, true};

TEST_F(ServerWire, EachCallCostsItsRoundTripsAndNoMore) {
  struct Step {
    const char* what;
    long trips;
    std::function<void()> work;
  };
  const Step steps[] = {
      {"first open of a record: prepare, the table's catalog, the first records, the end",
       4, [&] { openWire("SELECT * FROM marks WHERE id = 2"); }},
      {"the same open again: the catalog is kept", 3,
       [&] { openWire("SELECT * FROM marks WHERE id = 2"); }},
      {"Edit reads the record again", 1,
       [&] { ASSERT_EQ(cursor->lockRecord(record), code::ok) << wireErrors(); }},
      {"Post writes it and reads it back", 1,
       [&] {
         record[2] = std::int64_t(11);
         ASSERT_EQ(cursor->modifyRecord(record, kMark), code::ok) << wireErrors();
       }},
      {"Edit and Post of the key itself", 2,
       [&] {
         ASSERT_EQ(cursor->lockRecord(record), code::ok) << wireErrors();
         record[0] = std::int64_t(1002);
         ASSERT_EQ(cursor->modifyRecord(record, {true, false, false}), code::ok) << wireErrors();
       }},
      {"Insert writes and reads back", 2,
       [&] {
         Record blank;
         ASSERT_EQ(cursor->initRecord(blank), code::ok);
         blank[0] = std::int64_t(1003);
         blank[1] = std::string("new learner");
         ASSERT_EQ(cursor->insertRecord(blank), code::ok) << wireErrors();
       }},
      {"Delete", 1, [&] { ASSERT_EQ(cursor->deleteRecord(), code::ok) << wireErrors(); }},
      {"first screen of a long result (its count estimated), then closing it", 4,
       [&] {
         openWire("SELECT * FROM marks ORDER BY id");
         cursor.reset();
       }},
      {"a statement that changes the table", 2,
       [&] {
         cursor.reset();
         statement.reset();
         ASSERT_EQ(wdb->allocStatement(statement), code::ok);
         ASSERT_EQ(statement->prepare("ALTER TABLE marks ADD note text"), code::ok);
         ASSERT_EQ(statement->execute(cursor), code::ok) << wireErrors();
       }},
      {"the next open reads the catalog anew", 4,
       [&] { openWire("SELECT id, note FROM marks WHERE id = 3"); }},
  };
  for (const Step& step : steps) {
    const auto [engineTrips, wireTurns] = trips(step.work);
    ASSERT_FALSE(HasFatalFailure()) << step.what;
    EXPECT_EQ(engineTrips, step.trips) << step.what;
    EXPECT_EQ(wireTurns, step.trips) << step.what;
  }

  // What the calls did: the edits are on the server, the new column is writable.
  EXPECT_FALSE(cursor->columns()[1].readOnly) << "the table's new column is known";
  EXPECT_EQ(schema->exec("SELECT string_agg(id || ':' || mark, ',' ORDER BY id) FROM marks "
                         "WHERE id IN (2, 1002, 1003)"),
            "1002:11");
}

// Another session adds a column to the table, or makes it anew: the next open reads its facts
// again, and the new column is written like the others.
TEST_F(ServerWire, AnotherSessionsNewColumnOrTableIsSeenAtTheNextOpen) {
  const char* changes[] = {
      "ALTER TABLE marks ADD remark text",
      "DROP TABLE marks; CREATE TABLE marks (id int PRIMARY KEY, who text, mark int, remark "
      "text); INSERT INTO marks VALUES (3, 'learner 3', 3, NULL)",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    openWire("SELECT * FROM marks WHERE id = 3");  // the facts as they were, kept
    schema->exec(change);
    const auto [engineTrips, wireTurns] =
        trips([&] { openWire("SELECT id, remark FROM marks WHERE id = 3"); });
    EXPECT_EQ(engineTrips, 4);
    EXPECT_EQ(wireTurns, 4);
    ASSERT_FALSE(cursor->columns()[1].readOnly);
    ASSERT_EQ(cursor->lockRecord(record), code::ok) << wireErrors();
    record[1] = std::string("well done");
    ASSERT_EQ(cursor->modifyRecord(record, {false, true}), code::ok) << wireErrors();
    EXPECT_EQ(schema->exec("SELECT remark FROM marks WHERE id = 3"), "well done");
    schema->exec("ALTER TABLE marks DROP remark");
  }
}

// The key written by Post is read back as the server keeps it, and the record keeps its place.
TEST_F(ServerWire, APostedKeyIsShownAsTheServerKeepsIt) {
  openWire("SELECT id, mark FROM marks WHERE id BETWEEN 4 AND 6 ORDER BY id");
  ASSERT_EQ(cursor->next(&record), code::ok);
  ASSERT_EQ(cursor->lockRecord(record), code::ok);
  record[0] = std::string("0500");  // written as text, kept as the number 500
  const auto [engineTrips, wireTurns] =
      trips([&] { ASSERT_EQ(cursor->modifyRecord(record, {true, false}), code::ok); });
  EXPECT_EQ(engineTrips, wireTurns);
  std::int64_t seq = 0;
  cursor->seqNo(seq);
  EXPECT_EQ(seq, 2);
  ASSERT_EQ(cursor->current(record), code::ok);
  EXPECT_EQ(text(record), "500|5");
}

// Another user's change between Edit and Post: the write matches no record, in the same single
// round trip, the message is the conflict's and nothing is written. Writing the same values
// again is no change.
TEST_F(ServerWire, APostOverAnotherUsersChangeIsRefusedInOneRoundTrip) {
  struct Case {
    const char* other;
    Code post;
    const char* markAfter;  // on the server; "" when the record is gone
  };
  const Case cases[] = {
      {"UPDATE marks SET mark = 7 WHERE id = 8", code::recordChanged, "7"},
      {"DELETE FROM marks WHERE id = 8", code::recordChanged, ""},
      {"UPDATE marks SET who = who WHERE id = 8", code::ok, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    schema->exec("INSERT INTO marks VALUES (8, 'learner 8', 8) ON CONFLICT (id) DO UPDATE SET "
                 "who = 'learner 8', mark = 8");
    openWire("SELECT * FROM marks WHERE id = 8");
    ASSERT_EQ(cursor->lockRecord(record), code::ok);
    schema->exec(c.other);
    record[2] = std::int64_t(9);
    Code post = code::ok;
    const auto [engineTrips, wireTurns] =
        trips([&] { post = cursor->modifyRecord(record, kMark); });
    EXPECT_EQ(engineTrips, 1);
    EXPECT_EQ(wireTurns, 1);
    ASSERT_EQ(post, c.post) << wireErrors();
    if (post == code::recordChanged) {
      EXPECT_EQ(Engine::codeText(post), "The record was changed by another user.");
    }
    EXPECT_EQ(schema->exec("SELECT mark FROM marks WHERE id = 8"), c.markAfter);
    if (post == code::ok) {
      ASSERT_EQ(cursor->current(record), code::ok);
      EXPECT_EQ(text(record), "8|learner 8|9");
    }
  }
}

// A record that cannot be read back after the write (its shown value fails to compute) is not
// written: the write and the reading back are one transaction.
TEST_F(ServerWire, APostWhoseRecordCannotBeShownWritesNothing) {
  openWire("SELECT id, 100 / mark AS share, mark FROM marks WHERE id = 5");
  ASSERT_EQ(cursor->lockRecord(record), code::ok);
  record[2] = std::int64_t(0);
  EXPECT_EQ(cursor->modifyRecord(record, kMark), code::valueRefused);
  EXPECT_NE(wireErrors().find("division by zero"), std::string::npos) << wireErrors();
  EXPECT_EQ(schema->exec("SELECT mark FROM marks WHERE id = 5"), "5");
  record[2] = std::int64_t(4);
  ASSERT_EQ(cursor->modifyRecord(record, kMark), code::ok) << wireErrors();
  ASSERT_EQ(cursor->current(record), code::ok);
  EXPECT_EQ(text(record), "5|25|4");
}

// The server's notices and warnings (a DROP ... IF EXISTS that finds nothing, a RAISE, a
// backslash in a plain string) reach neither stderr nor the error box; the newest are kept.
TEST_F(ServerTest, ServerNoticesStayOffStderr) {
  const std::pair<const char*, const char*> cases[] = {
      {"DROP TABLE IF EXISTS no_such_table", "does not exist, skipping"},
      {"DO $$BEGIN RAISE NOTICE 'hello from the server'; END$$", "hello from the server"},
      {"SET standard_conforming_strings = off", ""},
      {"SELECT 'a\\\\b' AS v", "nonstandard use of \\\\ in a string literal"},
  };
  auto* server = dynamic_cast<pg::PgDatabase*>(db.get());
  ASSERT_TRUE(server);
  const std::string caught = tmp.path + "/stderr.txt";
  for (const auto& [sql, notice] : cases) {
    SCOPED_TRACE(sql);
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    Code rc = code::ok;
    open(sql, &rc);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    EXPECT_EQ(rc, code::ok) << errors();
    EXPECT_EQ(readFile(caught), "");
    if (*notice) {
      ASSERT_FALSE(server->notices().empty());
      EXPECT_NE(server->notices().back().find(notice), std::string::npos)
          << server->notices().back();
    }
  }
}

}  // namespace
}  // namespace enginetest
