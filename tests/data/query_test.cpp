// The query data set against the real engine and real table files: opening, states and flags,
// failure messages, settling, refused posts, live and read-only results, duplicate names.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "data/Exceptions.h"
#include "data/TDataSource.h"
#include "support/RecordingLink.h"
#include "support/TempAlias.h"

namespace {

using Events = std::vector<std::string>;

// Fixture for the query tests. Google Test makes a new fixture for each test, so every test starts
// from its own TempAlias holding the same three phones.db records and sees nothing that an earlier
// test wrote.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Model is NOT NULL, so its field reports required() and an empty Model refuses a post. Keyyy
    // is AUTOINC, which makes its field read-only and not required.
    alias.exec(
        "CREATE TABLE phones.db (Keyyy AUTOINC, Price MONEY, Camera BOOLEAN, "
        "PhoneName VARCHAR(30), Model VARCHAR(30) NOT NULL)");
    // Keys are assigned in insert order, so records 1 to 3 are Breeze, Breeze Pro and Pebble. Two
    // of them share the Model Lumora, which gives DISTINCT Model two rows and lets one DELETE
    // remove two records.
    alias.exec(
        "INSERT INTO phones.db (Price, Camera, PhoneName, Model) VALUES "
        "(500, false, 'Breeze', 'Lumora'), (1250, true, 'Breeze Pro', 'Lumora'), "
        "(320, false, 'Pebble', 'Orbi')");
  }
  // The Model of every record of the table, in order, read afresh.
  std::vector<std::string> models() {
    // Passes false for the live flag because this helper only reads. It goes through a separate
    // query, so it shows what reached the table and not what a test's own data set holds.
    auto q = alias.open("SELECT Model FROM phones.db ORDER BY Keyyy", false);
    std::vector<std::string> out;
    for (q->First(); !q->eof(); q->Next()) out.push_back(q->fieldByName("Model")->asString());
    return out;
  }

  TempAlias alias;
};

// Runs `act` and returns the message of the failure it throws, of class E.
template <class E>
std::string failure(const std::function<void()>& act) {
  // E is caught before std::exception. A failure of another class comes back prefixed "other
  // failure:", and a call that throws nothing gives "no failure", so either case shows up as a
  // mismatched message.
  try {
    act();
  } catch (const E& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("other failure: ") + e.what();
  }
  return "no failure";
}

TEST_F(QueryTest, OpenGivesFieldsFlagsAndTheFirstRecord) {
  auto q = alias.open("SELECT * FROM phones.db");
  EXPECT_EQ(q->state(), dsBrowse);
  EXPECT_TRUE(q->canModify());
  EXPECT_TRUE(q->isSequenced());
  // The count is taken from the whole result: 3 records, with the cursor on record 1 and bof still
  // set right after opening.
  EXPECT_EQ(q->recordCount(), 3);
  EXPECT_EQ(q->recNo(), 1);
  EXPECT_TRUE(q->bof());
  EXPECT_FALSE(q->eof());
  std::vector<std::string> names;
  for (TField* f : q->fields()) names.push_back(f->fieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"Keyyy", "Price", "Camera", "PhoneName", "Model"}));
  // The MONEY column displays as currency with two decimals, so 500 shows as "$500.00".
  EXPECT_EQ(q->fieldByName("Price")->displayText(), "$500.00");
  EXPECT_EQ(q->fieldByName("Camera")->displayText(), "False");
  EXPECT_EQ(q->fieldByName("Keyyy")->dataType(), ftAutoInc);
  EXPECT_TRUE(q->fieldByName("Model")->required());
  // An AUTOINC column is filled by the engine, so it is not required even though the table needs a
  // value in it.
  EXPECT_FALSE(q->fieldByName("Keyyy")->required());
  // The size comes from the declared VARCHAR(30).
  EXPECT_EQ(q->fieldByName("PhoneName")->size(), 30);
}

// The steps run in order on one query, and each expects the state the step before it left behind.
// After "last" the cursor is on record 3 with eof set. Insert keeps those flags and reports recNo
// -1, and cancel returns to record 3. Delete while inserting only cancels, so the sole record
// removed is record 2 by "edit then delete", and the cursor stays at number 2.
TEST_F(QueryTest, StateTable) {
  auto q = alias.query("SELECT * FROM phones.db");
  struct Step {
    const char* what;
    std::function<void(TQuery&)> act;
    TDataSetState state;
    bool bof, eof;
    // -1 is what an inserted record reports. -2 is never a real number, so it marks the closed
    // step, where recNo is not checked.
    std::int64_t recNo;  // -2: not asked (inactive)
  };
  const Step steps[] = {
      {"open", [](TQuery& d) { d.Open(); }, dsBrowse, true, false, 1},
      {"edit", [](TQuery& d) { d.Edit(); }, dsEdit, true, false, 1},
      {"post", [](TQuery& d) { d.Post(); }, dsBrowse, false, false, 1},
      {"last", [](TQuery& d) { d.Last(); }, dsBrowse, false, true, 3},
      {"insert keeps the flags", [](TQuery& d) { d.Insert(); }, dsInsert, false, true, -1},
      {"cancel", [](TQuery& d) { d.Cancel(); }, dsBrowse, false, false, 3},
      {"append", [](TQuery& d) { d.Append(); }, dsInsert, false, true, -1},
      {"delete while inserting cancels", [](TQuery& d) { d.Delete(); }, dsBrowse, false, false, 3},
      {"record number", [](TQuery& d) { d.setRecNo(2); }, dsBrowse, false, false, 2},
      {"edit then delete",
       [](TQuery& d) {
         d.Edit();
         d.Delete();
       },
       dsBrowse, false, false, 2},
      {"refresh", [](TQuery& d) { d.Refresh(); }, dsBrowse, false, false, 2},
      {"first", [](TQuery& d) { d.First(); }, dsBrowse, true, false, 1},
      {"close while editing",
       [](TQuery& d) {
         d.Edit();
         d.Close();
       },
       dsInactive, false, false, -2},
  };
  for (const Step& s : steps) {
    // Labels any failed expectation with the step's name, since all the steps share this one loop.
    SCOPED_TRACE(s.what);
    s.act(*q);
    EXPECT_EQ(q->state(), s.state);
    EXPECT_EQ(q->bof(), s.bof);
    EXPECT_EQ(q->eof(), s.eof);
    if (s.recNo != -2) {
      EXPECT_EQ(q->recNo(), s.recNo);
    }
  }
  // Only Breeze Pro is gone: the edit and post of record 1 changed nothing, and the insert and
  // append were both dropped.
  EXPECT_EQ(models(), (std::vector<std::string>{"Lumora", "Orbi"}));
}

// No record has a Price above 5000, so bof and eof are both set and Edit switches to insert. The
// post adds a record with the next Keyyy, which makes it the last one models() returns.
TEST_F(QueryTest, EditOnAnEmptyResultInserts) {
  auto q = alias.open("SELECT * FROM phones.db WHERE Price > 5000");
  EXPECT_TRUE(q->isEmpty());
  EXPECT_TRUE(q->bof());
  EXPECT_TRUE(q->eof());
  q->Edit();
  EXPECT_EQ(q->state(), dsInsert);
  q->fieldByName("Model")->setText("Vantor");
  q->fieldByName("Price")->setText("6000");
  q->Post();
  EXPECT_EQ(q->recordCount(), 1);
  EXPECT_EQ(q->fieldByName("Model")->asString(), "Vantor");
  EXPECT_EQ(models().back(), "Vantor");
}

// The cases share q and readOnly and change them in order. "post in browse" opens q. "write a
// read-only field" leaves q in edit, which the next case cancels before Insert. The empty Model
// then refuses the post, and that insert is cancelled in turn before readOnly is opened.
TEST_F(QueryTest, FailureMessages) {
  auto q = alias.query("SELECT * FROM phones.db");
  auto readOnly = alias.query("SELECT DISTINCT Model FROM phones.db");
  struct Case {
    const char* what;
    std::function<std::string()> failure;
    std::string message;
  };
  const Case cases[] = {
      {"move on a closed data set", [&] { return failure<EDatabaseError>([&] { q->Next(); }); },
       "Query1: Cannot perform this operation on a closed dataset"},
      {"record count of a closed data set",
       [&] { return failure<EDatabaseError>([&] { q->recordCount(); }); },
       "Query1: Cannot perform this operation on a closed dataset"},
      {"delete on a closed data set", [&] { return failure<EDatabaseError>([&] { q->Delete(); }); },
       "Query1: Cannot perform this operation on a closed dataset"},
      {"post in browse",
       [&] {
         return failure<EDatabaseError>([&] {
           q->Open();
           q->Post();
         });
       },
       "Query1: Dataset not in edit or insert mode"},
      {"write a field in browse",
       [&] { return failure<EDatabaseError>([&] { q->fieldByName("Model")->setText("x"); }); },
       "Query1: Dataset not in edit or insert mode"},
      {"write a read-only field",
       [&] {
         return failure<EDatabaseError>([&] {
           q->Edit();
           q->fieldByName("Keyyy")->setText("9");
         });
       },
       "Field 'Keyyy' cannot be modified"},
      {"required field empty at post",
       [&] {
         q->Cancel();
         return failure<EDatabaseError>([&] {
           q->Insert();
           q->Post();
         });
       },
       "Field 'Model' must have a value"},
      {"edit a read-only result",
       [&] {
         q->Cancel();
         return failure<EDatabaseError>([&] {
           readOnly->Open();
           readOnly->Edit();
         });
       },
       "Query1: Cannot modify a read-only dataset"},
      {"insert into a read-only result",
       [&] { return failure<EDatabaseError>([&] { readOnly->Insert(); }); },
       "Query1: Cannot modify a read-only dataset"},
      {"append to a read-only result",
       [&] { return failure<EDatabaseError>([&] { readOnly->Append(); }); },
       "Query1: Cannot modify a read-only dataset"},
      {"unknown field", [&] { return failure<EDatabaseError>([&] { q->fieldByName("Nope"); }); },
       "Query1: Field 'Nope' not found"},
      {"no statement", [&] { return failure<EDatabaseError>([&] { alias.open(""); }); },
       "Query1: No SQL statement available"},
      {"parameter marker",
       [&] {
         // The column in the message counts from 1: ":p" starts at the 39th character, right after
         // "... Price > ". The parts of the message are joined by CR LF.
         return failure<EDatabaseError>(
             [&] { alias.open("SELECT * FROM phones.db WHERE Price > :p"); });
       },
       "Query1: Field 'p' is of an unknown type.\r\nParameter :p (line 1, column 39)"},
      {"no result",
       [&] {
         // The UPDATE runs and only then fails for lack of a cursor. The check after the loop
         // relies on this, expecting the first record's Price to have gone from 500 to 501.
         return failure<ENoResultSet>(
             [&] { alias.open("UPDATE phones.db SET Price = Price + 1"); });
       },
       "Error creating cursor handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's lambda runs here and not where it is defined, so the order of the array is the
    // order of the side effects.
    EXPECT_EQ(c.failure(), c.message);
  }
  // The update of the last case ran before its failure.
  EXPECT_EQ(alias.open("SELECT * FROM phones.db")->fieldByName("Price")->asFloat(), 501);
}

// The three statements are a missing table, a misspelled keyword and text that is not SQL. In each
// case the engine's message must not begin with the data set's name, which rfind at position 0
// checks, and the query must fall back to inactive, unprepared and without a database.
TEST_F(QueryTest, EngineFailuresCarryTheEnginesMessageWithoutTheName) {
  for (const char* sql : {"SELECT * FROM nowhere.db", "SELEC * FROM phones.db", "Запит"}) {
    SCOPED_TRACE(sql);
    auto q = alias.query(sql);
    try {
      q->Open();
      ADD_FAILURE() << "opened";
    } catch (const EDBEngineError& e) {
      EXPECT_FALSE(e.message().empty());
      EXPECT_EQ(e.message().rfind("Query1", 0), std::string::npos) << e.message();
      EXPECT_GT(e.errorCount(), 0);
    }
    EXPECT_EQ(q->state(), dsInactive);
    EXPECT_FALSE(q->prepared());
    EXPECT_EQ(q->database(), nullptr);
  }
  // Delete on a read-only result reaches the engine and fails with its message.
  auto readOnly = alias.open("SELECT DISTINCT Model FROM phones.db");
  // DISTINCT makes the result read-only, but Delete is not refused locally. The engine refuses it,
  // and both distinct models stay.
  EXPECT_THROW(readOnly->Delete(), EDBEngineError);
  EXPECT_EQ(readOnly->recordCount(), 2);
}

// With an empty statement and an unknown alias, the expected class is EDBEngineError and not the
// "No SQL statement" EDatabaseError, so the connection is attempted before the statement is
// checked.
TEST_F(QueryTest, TheDatabaseIsTakenBeforeTheStatementIsChecked) {
  auto q = alias.query("");
  q->setDatabaseName("NO_SUCH_ALIAS");
  EXPECT_THROW(q->Open(), EDBEngineError);  // the connection fails, not the empty statement

  // A failed open gives the database back, still connected, and tells the controls nothing.
  auto bad = alias.query("SELECT * FROM phones.db WHERE Price > :p");
  TDataSource source;
  source.setDataSet(bad.get());
  // The second argument is how many rows the link holds, matching the sizes rows() reports in the
  // grid test below.
  RecordingLink link(&source, 3);
  EXPECT_THROW(bad->Open(), EDatabaseError);
  // Opening never got far enough to tell the link anything, so no "active" or other event is
  // recorded.
  EXPECT_EQ(link.take(), Events{});
  TDatabase* db = alias.session().findDatabase("standard1");
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->connected());
  // The failed query is no longer counted against the database, but the database stays connected
  // for the next open.
  EXPECT_EQ(db->dataSetCount(), 0);
}

TEST_F(QueryTest, EveryChangeOfTheStatementClosesTheDataSet) {
  auto q = alias.open("SELECT * FROM phones.db");
  TDataSource source;
  source.setDataSet(q.get());
  RecordingLink link(&source, 3);
  q->Edit();
  q->fieldByName("Model")->setText("Changed");
  // Discards the events of the edit so that only those caused by clearing the statement are
  // compared.
  link.take();
  q->SQL().clear();
  // Clearing the statement both closes the data set and ends its edit. The typed "Changed" is
  // dropped, as the reopen then shows Lumora.
  EXPECT_EQ(link.take(), (Events{"inactive", "not editing"}));
  EXPECT_FALSE(q->prepared());
  q->SQL().assign({"SELECT * FROM phones.db"});
  q->Open();
  EXPECT_EQ(q->fieldByName("Model")->asString(), "Lumora");  // closing never posts
  EXPECT_EQ(q->recNo(), 1);
}

// Duplicates are matched without regard to case and numbered in order of appearance. Each suffix
// keeps the spelling written, so "Model AS MODEL" becomes MODEL_2 after the second Model became
// Model_1.
TEST_F(QueryTest, DuplicateColumnNamesGetNumbers) {
  auto q = alias.open("SELECT Model, PhoneName, Model, Model AS MODEL FROM phones.db");
  std::vector<std::string> names;
  for (TField* f : q->fields()) names.push_back(f->fieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"Model", "PhoneName", "Model_1", "MODEL_2"}));
  EXPECT_EQ(q->fieldByName("Model_1")->displayLabel(), "Model_1");
}

// A result naming one table column twice: editing either copy writes it, the last change wins,
// and both copies show the value written.
TEST_F(QueryTest, AColumnNamedTwiceIsWrittenFromItsLastChange) {
  // Index 0 is Keyyy, and indexes 1 and 2 are the two Model copies. "stored" is what both copies
  // and the table must hold at the end.
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> edits;  // field number (0-based), value
    std::string stored;
  } cases[] = {
      {"the second copy", {{2, "Second"}}, "Second"},
      {"the first copy", {{1, "First"}}, "First"},
      {"first, then second", {{1, "First"}, {2, "Second"}}, "Second"},
      {"second, then first", {{2, "Second"}, {1, "First"}}, "First"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopened for each case. The table itself is not reset, but every case writes its own Model
    // value, so an earlier case cannot make a later one pass.
    auto q = alias.open("SELECT Keyyy, Model, Model FROM phones.db");
    ASSERT_TRUE(q->canModify());
    q->Edit();
    for (const auto& [field, value] : c.edits) q->fields()[field]->setAsString(value);
    // Both copies already agree before the post: writing one copy shows in the other at once.
    EXPECT_EQ(q->fields()[1]->asString(), c.stored);
    EXPECT_EQ(q->fields()[2]->asString(), c.stored);
    q->Post();
    // Read through a separate query, so the value is known to have reached the table and not just
    // this data set's buffer.
    EXPECT_EQ(models().at(0), c.stored);
    EXPECT_EQ(q->fields()[1]->asString(), c.stored);
    EXPECT_EQ(q->fields()[2]->asString(), c.stored);
  }
}

TEST_F(QueryTest, SettlingOnAMovePostsChangesAndCancelsUntouchedEdits) {
  auto q = alias.open("SELECT * FROM phones.db");
  TDataSource source;
  source.setDataSet(q.get());
  RecordingLink link(&source, 3);
  // Drops the events from attaching and opening, leaving only those of the edit and the move.
  link.take();
  q->Edit();
  q->fieldByName("Model")->setText("Nimba");
  q->Next();
  EXPECT_EQ(q->state(), dsBrowse);
  EXPECT_EQ(q->recNo(), 2);
  // The move first posts the changed record ("update", "not editing") and only then moves, so the
  // link sees "changed" and a scroll of 0 rows.
  EXPECT_EQ(link.take(), (Events{"editing", "record *", "record Model", "update", "update",
                                 "not editing", "changed", "scrolled 0"}));
  q->Edit();
  // With no field written, the move cancels the edit instead of posting it, and only the first
  // record's Model changed.
  q->Next();  // nothing written: the edit is cancelled and the lock given back
  EXPECT_EQ(q->state(), dsBrowse);
  EXPECT_EQ(models(), (std::vector<std::string>{"Nimba", "Lumora", "Orbi"}));
  // The lock was given back: another data set can edit the same record.
  auto other = alias.open("SELECT * FROM phones.db");
  // Record 2 is the one q last entered edit on. Another data set entering edit there shows that
  // the lock was released.
  other->setRecNo(2);
  other->Edit();
  EXPECT_EQ(other->state(), dsEdit);
}

TEST_F(QueryTest, ARefusedPostKeepsTheStateAndEveryTypedValue) {
  // The unique index is what makes a second "Pebble" or a second "Breeze Pro" fail in the engine.
  alias.exec("CREATE UNIQUE INDEX byName ON phones.db (PhoneName)");
  auto q = alias.open("SELECT * FROM phones.db");
  q->Append();
  q->fieldByName("PhoneName")->setText("Pebble");  // already used
  q->fieldByName("Model")->setText("Orbi");
  q->fieldByName("Price")->setText("99");
  EXPECT_THROW(q->Post(), EDBEngineError);
  EXPECT_EQ(q->state(), dsInsert);
  EXPECT_TRUE(q->modified());
  EXPECT_EQ(q->fieldByName("PhoneName")->asString(), "Pebble");
  // The Price is kept as typed and edits with the money column's two decimals, so "99" reads back
  // as "99.00".
  EXPECT_EQ(q->fieldByName("Price")->editText(), "99.00");
  // A settling move ends the same way: the record stays where it is.
  EXPECT_THROW(q->First(), EDBEngineError);
  EXPECT_EQ(q->state(), dsInsert);
  q->fieldByName("PhoneName")->setText("Pebble 2");
  q->Post();
  // The successful post appends the record, giving 4 records with the cursor on number 4.
  EXPECT_EQ(q->recordCount(), 4);
  EXPECT_EQ(q->recNo(), 4);

  // In edit too; the lock is kept, so a second try can succeed.
  q->First();
  // Renaming record 1 to "Breeze Pro" collides with record 2. The edit survives the refusal, so
  // renaming it again and posting succeeds without re-entering edit.
  q->Edit();
  q->fieldByName("PhoneName")->setText("Breeze Pro");
  EXPECT_THROW(q->Post(), EDBEngineError);
  EXPECT_EQ(q->state(), dsEdit);
  EXPECT_EQ(q->fieldByName("PhoneName")->asString(), "Breeze Pro");
  q->fieldByName("PhoneName")->setText("Breeze 2");
  q->Post();
  EXPECT_EQ(alias.open("SELECT PhoneName FROM phones.db")->fieldByName("PhoneName")->asString(),
            "Breeze 2");
}

TEST_F(QueryTest, ARequiredFieldWithoutValueGetsTheFocus) {
  auto q = alias.open("SELECT * FROM phones.db");
  TDataSource source;
  source.setDataSet(q.get());
  RecordingLink link(&source, 3);
  q->Insert();
  q->fieldByName("PhoneName")->setText("Nameless");
  // Clears the events of the insert so that only those of the refused post are compared.
  link.take();
  EXPECT_THROW(q->Post(), EDatabaseError);
  // The link gets an "update" and is then asked to focus the Model field, the required field that
  // has no value.
  EXPECT_EQ(link.take(), (Events{"update", "focus Model"}));
  EXPECT_EQ(q->state(), dsInsert);
  EXPECT_EQ(q->fieldByName("PhoneName")->asString(), "Nameless");
}

// A result can be modified only when it is opened live and its statement allows it. A plain WHERE
// and a subset of columns still allow it, while DISTINCT and GROUP BY do not.
TEST_F(QueryTest, LiveOnlyWhenAskedAndGranted) {
  struct Case {
    const char* sql;
    bool live;
    bool canModify;
  };
  const Case cases[] = {
      {"SELECT * FROM phones.db", true, true},
      {"SELECT Model, Price FROM phones.db WHERE Price > 400", true, true},
      {"SELECT * FROM phones.db", false, false},
      {"SELECT DISTINCT Model FROM phones.db", true, false},
      {"SELECT Model, COUNT(*) FROM phones.db GROUP BY Model", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = alias.open(c.sql, c.live);
    EXPECT_EQ(q->canModify(), c.canModify);
  }
  auto cached = alias.query("SELECT * FROM phones.db");
  // With cached updates set, even this plain statement opens as a result that cannot be modified.
  cached->setCachedUpdates(true);
  cached->Open();
  EXPECT_FALSE(cached->canModify());
}

// Values another SQLite tool stored that the fields show converted (a whole number beyond a
// double's precision, text in a number column) survive every edit that does not change them.
TEST_F(QueryTest, PostWritesOnlyTheFieldsThatWereChanged) {
  const std::string file = alias.dir() + "/kept.db";
  // Reads and writes the SQLite file directly, bypassing the engine, so the test sees exactly what
  // was stored.
  auto raw = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // Columns are joined by "|" and rows by a newline, with no separator before the very first
    // value. Two rows of two columns give "a|b\nc|d".
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        out += std::string(i ? "|" : out.empty() ? "" : "\n") +
               reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  // The table is made directly under the name kept, and the engine's query below opens it as
  // kept.db.
  raw("CREATE TABLE kept (Big BIGINT, Qty INTEGER, Name VARCHAR(10), Note VARCHAR(10))");
  struct Case {
    const char* what;
    std::function<void(TQuery&)> act;
    // The first record's Big, Qty's storage type, Qty, Name and Note, joined by "|" in that order.
    const char* stored;  // Big|type of Qty|Qty|Name|Note of the record first stored
  };
  auto set = [](TQuery& q, const char* field, const char* text) {
    q.fieldByName(field)->setText(text);
  };
  // Big is 2^53+1. A double cannot hold it and would round it to 9007199254740992, so an unchanged
  // "…993" shows that the field was never written back. Likewise, Qty keeping the type text with
  // the value "many" shows that Qty was not rewritten.
  const Case cases[] = {
      {"another field changed",
       [&](TQuery& q) {
         q.Edit();
         set(q, "Name", "b");
         q.Post();
       },
       "9007199254740993|text|many|b|n"},
      {"a field set and set back",
       [&](TQuery& q) {
         q.Edit();
         set(q, "Name", "z");
         set(q, "Name", "a");
         q.Post();
       },
       "9007199254740993|text|many|a|n"},
      {"changes cancelled, then another edit",
       [&](TQuery& q) {
         q.Edit();
         set(q, "Big", "1");
         set(q, "Qty", "5");
         // Cancel drops the typed Big and Qty, so the later post writes only Name.
         q.Cancel();
         q.Edit();
         set(q, "Name", "c");
         q.Post();
       },
       "9007199254740993|text|many|c|n"},
      {"a second edit after a post",
       [&](TQuery& q) {
         q.Edit();
         set(q, "Name", "d");
         q.Post();
         q.Edit();
         set(q, "Note", "m");
         q.Post();
       },
       "9007199254740993|text|many|d|m"},
      {"an insert, then an edit of the first record",
       [&](TQuery& q) {
         // The appended record gets a later rowid, so the check, which reads only the first record
         // by rowid, still sees the original one.
         q.Append();
         set(q, "Name", "new");
         q.Post();
         q.First();
         q.Edit();
         set(q, "Note", "o");
         q.Post();
       },
       "9007199254740993|text|many|a|o"},
      {"the changed field itself is written as typed",
       [&](TQuery& q) {
         // Only the field that was changed is written, and as an integer, so typeof(Qty) turns
         // from text to integer.
         q.Edit();
         set(q, "Qty", "7");
         q.Post();
       },
       "9007199254740993|integer|7|a|n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raw("DELETE FROM kept");
    // Resets the table before each case, so every case starts from the same record.
    raw("INSERT INTO kept VALUES (9007199254740993, 'many', 'a', 'n')");
    auto q = alias.open("SELECT * FROM kept.db");
    c.act(*q);
    q->Close();
    EXPECT_EQ(raw("SELECT Big, typeof(Qty), Qty, Name, Note FROM kept ORDER BY rowid LIMIT 1"),
              c.stored);
  }
}

TEST_F(QueryTest, DeleteOfAVanishedRecordIsNoFailure) {
  auto q = alias.open("SELECT * FROM phones.db");
  q->setRecNo(2);
  alias.exec("DELETE FROM phones.db WHERE Model = 'Lumora'");
  // Both Lumora records were removed underneath the open result, yet Delete on record 2 ends in
  // browse without an error.
  q->Delete();  // the second record is gone already
  EXPECT_EQ(q->state(), dsBrowse);
  EXPECT_EQ(models(), (std::vector<std::string>{"Orbi"}));
}

}  // namespace

namespace {

// A 10-row grid and a 1-row navigator watch the same 30 records. The steps run in order, each
// starting from where the last one left the grid's window.
TEST(QueryLinks, RunsOverARealResultLongerThanTheRun) {
  TempAlias alias;
  alias.exec("CREATE TABLE many.db (N INTEGER)");
  std::string values;
  // Builds "(1),(2),...,(30)", with a comma before every group except the first.
  for (int i = 1; i <= 30; ++i) values += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ")");
  alias.exec("INSERT INTO many.db (N) VALUES " + values);
  auto q = alias.query("SELECT * FROM many.db ORDER BY N");
  TDataSource source;
  source.setDataSet(q.get());
  RecordingLink grid(&source, 10);
  RecordingLink navigator(&source, 1);
  q->Open();
  EXPECT_EQ(grid.take(), Events{"active"});
  // rows() marks the current record with a leading '>'.
  EXPECT_EQ(grid.rows("N").front(), ">1");

  struct Step {
    const char* what;
    std::function<void()> act;
    Events events;
    std::string top;   // the grid's top row
    int activeRecord;  // the grid's current row
  };
  // Starting on record 1: moving 9 reaches record 10 in row 9 without scrolling, and Next to
  // record 11 scrolls 1, so the top row is 2. Moving 10 scrolls 10 to top 12, and moving back 9
  // lands on record 12, already in the window at row 0. Last shows 21 to 30. Record 15 is not in
  // that window, so it is shown with top 11 at row 4.
  const Step steps[] = {
      {"down to the bottom row", [&] { q->moveBy(9); }, {"scrolled 0"}, "1", 9},
      {"one more scrolls by one", [&] { q->Next(); }, {"scrolled 1"}, "2", 9},
      {"a screen down", [&] { q->moveBy(10); }, {"scrolled 10"}, "12", 9},
      {"a screen up keeps the rows", [&] { q->moveBy(-9); }, {"scrolled 0"}, "12", 0},
      {"last", [&] { q->Last(); }, {"changed"}, "21", 9},
      {"record number", [&] { q->setRecNo(15); }, {"changed"}, "11", 4},
      {"insert on the current row", [&] { q->Insert(); }, {"editing", "changed"}, "11", 4},
      {"cancel", [&] { q->Cancel(); }, {"not editing", "changed"}, "11", 4},
      {"first", [&] { q->First(); }, {"changed"}, "1", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(grid.take(), s.events);
    auto rows = grid.rows("N");
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(grid.activeRecord(), s.activeRecord);
    // Removes the current-row marker before comparing, since the top row may or may not be the
    // current one.
    const std::string top = rows.front()[0] == '>' ? rows.front().substr(1) : rows.front();
    EXPECT_EQ(top, s.top);
    // The one-row navigator always shows just the current record, in row 0.
    EXPECT_EQ(navigator.rows("N").size(), 1u);
    EXPECT_EQ(navigator.activeRecord(), 0);
  }
}

}  // namespace

// A grouped result's sums, averages and maxima over whole numbers, decimals and floats show the
// kinds their expressions give (a sum of decimals a decimal, an average a float) and the values
// as the grid writes them.
TEST_F(QueryTest, GroupedComputedColumnsShowTheirValues) {
  // A and B are the groups. A: Qty sums to 3 and averages 1.5, Price sums to 10.25+2.50=12.75 with
  // a maximum of 10.25, and Weight sums to 0.75 with a maximum of 0.5.
  alias.exec("CREATE TABLE stock.db (Model VARCHAR(10), Qty INTEGER, Price NUMERIC(10,2), "
             "Weight FLOAT)");
  alias.exec("INSERT INTO stock.db VALUES ('A', 1, 10.25, 0.5), ('A', 2, 2.50, 0.25), "
             "('B', 5, 100, 1.5)");
  auto q = alias.open("SELECT Model, sum(Qty), sum(Price), sum(Weight), avg(Qty), max(Price), "
                      "max(Weight) FROM stock.db GROUP BY Model ORDER BY Model");
  // A sum of integers is a large integer, a sum or maximum of NUMERIC stays BCD, and averages and
  // anything over FLOAT are floats.
  const TFieldType types[] = {ftString, ftLargeint, ftBCD, ftFloat, ftFloat, ftBCD, ftFloat};
  for (std::size_t i = 0; i < std::size(types); ++i)
    EXPECT_EQ(q->fields()[i]->dataType(), types[i]) << i;
  // A BCD value shows without trailing zeros, so B's Price is "100", unlike the "$500.00" of the
  // MONEY column.
  const std::vector<std::vector<std::string>> want = {
      {"A", "3", "12.75", "0.75", "1.5", "10.25", "0.5"},
      {"B", "5", "100", "1.5", "5", "100", "1.5"},
  };
  std::vector<std::vector<std::string>> shown;
  for (q->First(); !q->eof(); q->Next()) {
    shown.emplace_back();
    for (std::size_t i = 0; i < std::size(types); ++i)
      shown.back().push_back(q->fields()[i]->displayText());
  }
  EXPECT_EQ(shown, want);
}
