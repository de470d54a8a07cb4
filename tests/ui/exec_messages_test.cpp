// What a failed statement tells the user through the real window: the error box says what went
// wrong and which table, column or file, and once it is closed the query box selects the place
// of the fault without changing the text or taking the focus.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <cstdlib>

#include "Unit1.h"
#include "data/TQuery.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"
#include "support/FormFixture.h"
#include "support/app_modal_watcher.h"

namespace {

class ExecMessageTest : public ExecFixture {};

TEST_F(ExecMessageTest, TheBoxSaysWhatFailedAndWhichTableColumnOrFile) {
  ASSERT_EQ(exec("CREATE TABLE needs.db (Code INTEGER NOT NULL, Name VARCHAR(10))"),
            QStringList{"Error creating cursor handle."});
  QFile damaged(dataDir + "/notes.db");
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write(QByteArray(5000, 'n'));
  damaged.close();
  // A course's database of several tables, dropped among the table files.
  sqlite3* course = nullptr;
  ASSERT_EQ(sqlite3_open(qPrintable(dataDir + "/shop.db"), &course), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(course, "CREATE TABLE Album (Id); CREATE TABLE Artist (Id)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(course);

  const struct {
    QString sql;
    QString box;
  } cases[] = {
      {"SELECT Colour FROM grabli.db",
       "Invalid SQL statement.\nno such column: Colour (line 1, column 8)"},
      {"SELECT *\nFROM nosuch.db", "Table does not exist.\nnosuch.db (line 2, column 6)"},
      {"SELECT * FORM grabli.db",
       "Invalid SQL statement.\nnear \"FORM\": syntax error (line 1, column 10)"},
      {"UPDATE grabli.db SET Price = 'cheap' WHERE Keyyy = 1",
       "The value does not fit the field's type.\nCHECK constraint failed: Price."},
      {"INSERT INTO needs.db (Name) VALUES ('x')",
       "A required value is missing or a key value is already used.\n"
       "NOT NULL constraint failed: needs.Code."},
      {"SELECT * FROM notes.db",
       "The table file is damaged or is not a table file.\n"
       "file is not a database (line 1, column 15)\nnotes.db."},
      {"SELECT * FROM grabli.db WHERE Price > ?",
       "A parameter of the statement has no value.\nParameter ? (line 1, column 39)"},
      {"SELECT * FROM grabli.db WHERE Price > :minprice",
       "Query1: Field 'minprice' is of an unknown type.\nParameter :minprice (line 1, column 39)"},
      {"SELECT * FROM grabli.db;\nSELECT 2\n",
       "Only one statement can run at a time: there is text after the ';'.\n"
       "SELECT 2 (line 2, column 1)"},
      {"SELECT * FROM shop.db",
       "Table does not exist.\nshop.db holds 2 tables, none named shop: to use them, point "
       "STANDARD1 at the file with TYPE=SQLITE (line 1, column 15)"},
      // the place as typed, though the data set gave the engine "?" for ":name"
      {"SELECT * FROM grabli.db WHERE PhoneName = :name AND Colour = 1",
       "Invalid SQL statement.\nno such column: Colour (line 1, column 53)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.toStdString());
    EXPECT_EQ(exec(c.sql).join("|").toStdString(), c.box.toStdString());
    EXPECT_FALSE(form->Query1->active());
  }

  // Another program holds the table's write lock past the engine's wait: the file is busy, no
  // record is locked.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(qPrintable(dataDir + "/grabli.db"), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(exec("DELETE FROM grabli.db WHERE Keyyy = 1"),
            QStringList{"The table file is busy: another user is reading or writing it. Try "
                        "again in a moment.\ngrabli.db."});
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(exec("SELECT * FROM grabli.db WHERE Keyyy = 1"), QStringList());
  EXPECT_EQ(form->Query1->recordCount(), 1);
}

TEST_F(ExecMessageTest, AfterTheBoxTheQueryBoxSelectsTheFault) {
  const struct {
    QString sql;
    int line;          // the block the selection is in
    QString selected;  // empty: a caret only
    int caret;         // the caret's position in its block
  } cases[] = {
      {"SELECT Colour FROM grabli.db", 0, "Colour", 13},
      {"SELECT *\nFROM grabli.db\nWHERE Prise > 1", 2, "Prise", 11},
      {"SELECT * FROM nosuch.db", 0, "nosuch.db", 23},
      // characters, not bytes, nor UTF-16 units: Cyrillic and a character beyond 16 bits
      {"SELECT 'Привіт 😀', Colour FROM grabli.db", 0, "Colour", 26},
      // a parameter marker the data set turned into "?" before the statement reached the engine
      {"SELECT * FROM grabli.db WHERE PhoneName = :name AND Colour = 1", 0, "Colour", 58},
      {"SELECT * FROM grabli.db\n  WHERE", 1, "", 7},
      {"SELECT * FROM grabli.db WHERE Price > $limit", 0, "$limit", 44},
      // a named parameter, which can never be given a value, after a comment holding a colon
      {"SELECT * FROM grabli.db WHERE Price > :minprice", 0, ":minprice", 47},
      {"-- after 10:30\nSELECT 'Ї' FROM grabli.db\nWHERE Price > :\"min price\"", 2,
       ":\"min price\"", 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.toStdString());
    ASSERT_EQ(exec(c.sql).size(), 1);
    // The text stays as typed; the focus is where the click put it, on Exec.
    EXPECT_EQ(form->Memo1->toPlainText(), c.sql);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->BitBtn12; }));
    const QTextCursor cursor = form->Memo1->textCursor();
    EXPECT_EQ(cursor.selectedText(), c.selected);
    EXPECT_EQ(cursor.blockNumber(), c.line);
    EXPECT_EQ(cursor.positionInBlock(), c.caret);
  }
}

TEST_F(ExecMessageTest, TheQueryBoxKeepsTheFocusWhenItHadIt) {
  form->Memo1->setPlainText("SELECT Model,\nColour FROM grabli.db");
  form->Memo1->setFocus();
  {
    ModalWatcher watcher;
    QTest::keyClick(form->Memo1, Qt::Key_F5);  // runs it without moving the focus
    ASSERT_EQ(watcher.boxes().size(), 1u);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->Memo1; }));
  EXPECT_EQ(form->Memo1->textCursor().selectedText(), "Colour");
  // A failure that points nowhere in the statement leaves the box's caret alone.
  form->Memo1->setPlainText("UPDATE grabli.db SET Price = Price WHERE Keyyy < 0");
  QTextCursor end = form->Memo1->textCursor();
  end.movePosition(QTextCursor::End);
  form->Memo1->setTextCursor(end);
  ModalWatcher again;
  QTest::keyClick(form->Memo1, Qt::Key_F5);
  ASSERT_EQ(again.boxes().size(), 1u);
  EXPECT_EQ(again.boxes()[0].text.toStdString(), "Error creating cursor handle.");
  EXPECT_FALSE(form->Memo1->textCursor().hasSelection());
  EXPECT_EQ(form->Memo1->textCursor().position(), end.position());
}

}  // namespace
