// Behaviour both backends share, each test run on a local database and on a PostgreSQL one:
// the example buttons, moves and numbering, edits, the conflict of two users on one record and
// the place of a fault in the user's text.
#include <algorithm>
#include <set>

#include "support/backend_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// The data layer sends the memo's lines each ended by CR LF.
std::string memo(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

std::string upperName(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST_P(BackendTest, EveryExampleButtonWorks) {
  const std::size_t total = rows(*open("SELECT * FROM grabli.db")).size();
  ASSERT_GE(total, 30u);
  struct Button {
    std::string text;
    bool givesRows, live;
  };
  const Button buttons[] = {
      {memo({"SELECT * FROM grabli.db"}), true, true},
      {memo({"SELECT Keyyy, Price, Camera,PhoneName, Model FROM grabli.db"}), true, true},
      {memo({"SELECT * FROM grabli.db", "WHERE ((Price>1000)AND(Camera=true))"}), true, true},
      {memo({"SELECT DISTINCT Model,PhoneName  FROM grabli.db"}), true, false},
      {memo({"SELECT DISTINCT Model,PhoneName  FROM grabli.db"}), true, false},
      {memo({"CREATE TABLE test_table.db (Code AUTOINC, Alp VARCHAR(50)); ", "PRIMARY KEY (Code)"}),
       false, false},
      {memo({"CREATE INDEX indTT ON grabli.db (Model, PhoneName)"}), false, false},
      {memo({"SELECT * FROM grabli.db", "ORDER BY Model"}), true, true},
      {memo({"ALTER TABLE grabli.db", "ADD Note SMALLINT"}), false, false},
      {memo({"UPDATE grabli.db", "SET Price=Price+10 WHERE PRICE = 500"}), false, false},
      {memo({"SELECT * FROM grabli.db", "ORDER BY Model"}), true, true},
  };
  const Rows before = rows(*open("SELECT Keyyy, Price FROM grabli.db ORDER BY Keyyy"));
  std::vector<Rows> results;
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.text);
    if (!b.givesRows) {
      ASSERT_EQ(exec(b.text), code::ok) << errors();
      continue;
    }
    auto c = open(b.text);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->isLive(), b.live);
    results.push_back(rows(*c));
    if (b.text.find("DISTINCT") != std::string::npos) {
      std::set<Rows::value_type> pairs(results.back().begin(), results.back().end());
      EXPECT_EQ(pairs.size(), results.back().size());
      EXPECT_LT(results.back().size(), total);
    } else if (b.text.find("WHERE") != std::string::npos) {
      EXPECT_GE(results.back().size(), 3u);
      for (const auto& r : results.back()) EXPECT_TRUE(std::stod(r[1]) > 1000 && r[2] == "1");
    } else if (b.text.find("ORDER BY") != std::string::npos) {
      EXPECT_TRUE(std::is_sorted(results.back().begin(), results.back().end(),
                                 [](auto& a, auto& b) { return a[4] < b[4]; }));
    }
  }
  EXPECT_EQ(results[0].size(), total);
  EXPECT_EQ(results[1], results[0]);
  // The AUTOINC key numbers records from 1 and refuses a number already used.
  ASSERT_EQ(exec("INSERT INTO test_table.db (Alp) VALUES ('a'), ('b')"), code::ok) << errors();
  auto made = open("SELECT * FROM test_table.db ORDER BY Code");
  EXPECT_EQ(rows(*made), (Rows{{"1", "a"}, {"2", "b"}}));
  EXPECT_EQ(made->columns()[0].kind, FieldKind::AutoInc);
  EXPECT_TRUE(made->columns()[0].readOnly);
  EXPECT_EQ(made->columns()[1].size, 50);
  EXPECT_EQ(exec("INSERT INTO test_table.db (Code, Alp) VALUES (1, 'c')"), code::constraintFailed);
  // ALTER added a small integer field; UPDATE added 10 to every price of 500.
  auto altered = open("SELECT * FROM grabli.db ORDER BY Keyyy");
  ASSERT_EQ(altered->columns().size(), 6u);
  EXPECT_EQ(upperName(altered->columns()[5].name), "NOTE");
  EXPECT_EQ(altered->columns()[5].kind, FieldKind::SmallInt);
  const Rows after = rows(*open("SELECT Keyyy, Price FROM grabli.db ORDER BY Keyyy"));
  ASSERT_EQ(after.size(), before.size());
  int raised = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const double was = std::stod(before[i][1]);
    EXPECT_EQ(std::stod(after[i][1]), was == 500 ? 510 : was);
    raised += was == 500;
  }
  EXPECT_GE(raised, 3);
}

TEST_P(BackendTest, CountsMovesAndJumps) {
  auto c = open("SELECT * FROM grabli.db ORDER BY Keyyy");
  const Rows all = rows(*c);
  std::int64_t count = 0, seq = -1;
  ASSERT_EQ(c->recordCount(count), code::ok);
  ASSERT_EQ(count, static_cast<std::int64_t>(all.size()));
  Record r;
  EXPECT_EQ(c->next(&r), code::endOfData);
  c->seqNo(seq);
  EXPECT_EQ(seq, count + 1);
  ASSERT_EQ(c->prior(&r), code::ok);
  EXPECT_EQ(text(r[0]), all.back()[0]);
  ASSERT_EQ(c->setToSeqNo(10), code::ok);
  ASSERT_EQ(c->current(r), code::ok);
  EXPECT_EQ(text(r[3]), all[9][3]);
  ASSERT_EQ(c->prior(&r), code::ok);
  EXPECT_EQ(text(r[3]), all[8][3]);
  ASSERT_EQ(c->readAt(count, r), code::ok);
  EXPECT_EQ(text(r[3]), all.back()[3]);
  c->seqNo(seq);
  EXPECT_EQ(seq, 9) << "reading by number does not move";
  EXPECT_EQ(c->setToSeqNo(count + 1), code::noSuchSeqNo);
  EXPECT_EQ(c->readAt(0, r), code::noSuchSeqNo);
  ASSERT_EQ(c->setToBegin(), code::ok);
  EXPECT_EQ(c->prior(&r), code::beginningOfData);
  EXPECT_EQ(c->current(r), code::noCurrentRecord);
}

TEST_P(BackendTest, EditsInsertsAndDeletesByKey) {
  auto c = open("SELECT * FROM grabli.db ORDER BY Keyyy");
  std::int64_t count = 0, seq = 0;
  c->recordCount(count);
  ASSERT_TRUE(c->isLive());
  EXPECT_TRUE(c->columns()[0].readOnly);
  EXPECT_FALSE(c->columns()[3].readOnly);

  // Edit: only the flagged field is written.
  Record r;
  ASSERT_EQ(c->setToSeqNo(2), code::ok);
  ASSERT_EQ(c->lockRecord(r), code::ok) << errors();
  const std::string key = text(r[0]), model = text(r[4]);
  r[3] = std::string("Renamed");
  r[4] = std::string("Not flagged");
  ASSERT_EQ(c->modifyRecord(r, {false, false, false, true, false}), code::ok) << errors();
  ASSERT_EQ(c->current(r), code::ok);
  EXPECT_EQ(text(r[3]), "Renamed");
  EXPECT_EQ(text(r[4]), model);
  EXPECT_EQ(rows(*open("SELECT PhoneName, Model FROM grabli.db WHERE Keyyy = " + key)),
            (Rows{{"Renamed", model}}));

  // Insert before record 5: it takes number 5 and gets its key from the table.
  ASSERT_EQ(c->setToSeqNo(5), code::ok);
  Record blank;
  ASSERT_EQ(c->initRecord(blank), code::ok);
  blank[1] = 42.0;
  blank[2] = std::int64_t(1);
  blank[3] = std::string("Inserted");
  blank[4] = std::string("Model N");
  ASSERT_EQ(c->insertRecord(blank), code::ok) << errors();
  std::int64_t grown = 0;
  c->recordCount(grown);
  EXPECT_EQ(grown, count + 1);
  c->seqNo(seq);
  EXPECT_EQ(seq, 5);
  ASSERT_EQ(c->current(r), code::ok);
  EXPECT_EQ(text(r[3]), "Inserted");
  EXPECT_NE(text(r[0]), "NULL");
  ASSERT_EQ(c->readAt(6, r), code::ok);
  EXPECT_NE(text(r[3]), "Inserted");

  // Delete the first record: the next one becomes number 1.
  ASSERT_EQ(c->setToSeqNo(1), code::ok);
  ASSERT_EQ(c->deleteRecord(), code::ok) << errors();
  c->recordCount(grown);
  EXPECT_EQ(grown, count);
  ASSERT_EQ(c->current(r), code::ok);
  EXPECT_EQ(text(r[3]), "Renamed");
  EXPECT_EQ(rows(*open("SELECT * FROM grabli.db")).size(), static_cast<std::size_t>(count));
  EXPECT_EQ(rows(*open("SELECT * FROM grabli.db WHERE PhoneName = 'Inserted'")).size(), 1u);

  // A record another user deleted meanwhile cannot be locked.
  ASSERT_EQ(c->setToSeqNo(3), code::ok);
  ASSERT_EQ(c->current(r), code::ok);
  ASSERT_EQ(exec("DELETE FROM grabli.db WHERE Keyyy = " + text(r[0])), code::ok);
  EXPECT_EQ(c->lockRecord(r), code::recordVanished);
}

// Two users edit the same record: on a local database the second cannot lock it; on a server
// the second writes first and the first user's Post is refused, never silently overwriting.
// Either way nothing is lost, and a fresh edit after Cancel succeeds.
TEST_P(BackendTest, TwoUsersOnOneRecord) {
  // A NULL among the original values must not make the comparison fail.
  ASSERT_EQ(exec("UPDATE grabli.db SET Camera = NULL WHERE Keyyy = 1"), code::ok) << errors();
  openSecondSession();
  auto mine = open("SELECT * FROM grabli.db WHERE Keyyy = 1");
  auto theirs = open("SELECT * FROM grabli.db WHERE Keyyy = 1", true, nullptr, otherDb.get());
  ASSERT_EQ(mine->next(nullptr), code::ok);
  ASSERT_EQ(theirs->next(nullptr), code::ok);
  const std::vector<bool> price{false, true, false, false, false};

  Record r, t;
  ASSERT_EQ(mine->lockRecord(r), code::ok) << errors();
  EXPECT_EQ(text(r[2]), "NULL");
  const Code theirLock = theirs->lockRecord(t);
  if (server()) {
    ASSERT_EQ(theirLock, code::ok);
    t[1] = 111.0;
    ASSERT_EQ(theirs->modifyRecord(t, price), code::ok) << errors(other);
  } else {
    EXPECT_EQ(theirLock, code::recordLocked);
  }
  r[1] = 222.0;
  const Code post = mine->modifyRecord(r, price);
  if (server()) {
    ASSERT_EQ(post, code::recordChanged);
    EXPECT_EQ(Engine::codeText(post), "The record was changed by another user.");
    EXPECT_EQ(text(r[1]), "222") << "the typed value stays";
    EXPECT_EQ(rows(*open("SELECT Price FROM grabli.db WHERE Keyyy = 1")), (Rows{{"111"}}));
    // Cancel, then a fresh edit sees their value and writes over it knowingly.
    ASSERT_EQ(mine->releaseLock(), code::ok);
    ASSERT_EQ(mine->lockRecord(r), code::ok);
    EXPECT_EQ(text(r[1]), "111");
    r[1] = 222.0;
    ASSERT_EQ(mine->modifyRecord(r, price), code::ok) << errors();
  } else {
    ASSERT_EQ(post, code::ok) << errors();
  }
  EXPECT_EQ(rows(*open("SELECT Price, Camera FROM grabli.db WHERE Keyyy = 1")),
            (Rows{{"222", "NULL"}}));
}

// The place of a fault, in characters of the text the user typed (lines end in CR LF).
TEST_P(BackendTest, FaultsPointAtTheirPlace) {
  struct Case {
    std::string sql;
    Code code;
    std::string token;
  };
  const Case cases[] = {
      {memo({"SELECT * FROM grabli.db", "WHERE Pricee > 1"}), code::syntaxError, "Pricee"},
      {memo({"SELECT * FROM grabli.db", "WHER Price > 1"}), code::syntaxError, "Price"},
      {memo({"SELECT Model", "FROM nosuch"}), code::tableNotFound, "nosuch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Code got = code::ok;
    open(c.sql, true, &got);
    EXPECT_EQ(got, c.code) << errors();
    ErrorEntry e;
    ASSERT_TRUE(eng.errorEntry(1, e));
    // The local engine may report no place yet; where a place is given it must be this one.
    if (server()) {
      EXPECT_NE(e.offset, -1) << errors();
    }
    if (e.offset != -1) {
      EXPECT_EQ(e.offset, static_cast<int>(c.sql.rfind(c.token))) << errors();
      EXPECT_EQ(e.length, static_cast<int>(c.token.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values(Backend::Local, Backend::Server),
                         backendName);

}  // namespace
}  // namespace enginetest
