// Editing in the record grid over real table files: typing saved by a move, Escape once and
// twice, an insert started by typing into an empty result, the characters each kind refuses,
// refused texts that keep the editor open, Insert and Ctrl+Delete with each answer, a
// read-only result, leaving the grid, and the record lock seen from a second process.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "browse/DeleteConfirmation.h"
#include "data/Exceptions.h"
#include "data/TField.h"
#include "data/TSession.h"
#include "common/ChildProcess.h"
#include "support/GridFixture.h"

namespace gridtest {
namespace {
using testing_support::inChild;

// A key sent straight to the widget with the focus, as the event loop would deliver it, so that
// a failure it throws reaches the test instead of Qt's event dispatch.
void sendKey(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent ev(QEvent::KeyPress, k, mods, text);
  static_cast<QObject*>(QApplication::focusWidget())->event(&ev);
}

// Answers the first modal box that `which` picks as soon as it is up, while the returned
// watcher lives; `seen` tells whether the box came.
std::unique_ptr<QTimer> answerWhenUp(std::function<bool(QMessageBox*)> which,
                                     std::function<void(QMessageBox*)> answer, bool* seen) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(5);
  QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), which, answer, seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !which(box)) return;
    t->stop();
    *seen = true;
    answer(box);
  });
  timer->start();
  return timer;
}

std::unique_ptr<QTimer> answerConfirmation(std::function<void(QMessageBox*)> answer, bool* seen) {
  return answerWhenUp(
      [](QMessageBox* b) { return b->objectName() == DeleteConfirmation::kObjectName; },
      std::move(answer), seen);
}

// Reads the error box's title and text and closes it.
std::unique_ptr<QTimer> readErrorBox(QString* title, QString* text, bool* seen) {
  return answerWhenUp([](QMessageBox* b) { return b->icon() == QMessageBox::Critical; },
                      [title, text](QMessageBox* b) {
                        *title = b->windowTitle();
                        *text = b->text();
                        b->accept();
                      },
                      seen);
}

QPushButton* button(QMessageBox* box, const char* text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

class GridEdit : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    table = makeTable(
        "phones", "Id INTEGER, Name VARCHAR(10), S SMALLINT, F FLOAT, N NUMERIC(8,2), Note MEMO",
        "VALUES (1, 'Alpha', 1, 1.5, 2.25, 'memo'), (2, 'Beta', 2, 2.5, 3.5, NULL), "
        "(3, 'Gamma', 3, 3.5, 4.75, NULL)");
    open("SELECT * FROM " + table);
  }
  // Makes column `col` current on the current record.
  void column(int col) {
    key(Qt::Key_Home);
    for (int c = 0; c < col; ++c) key(Qt::Key_Right);
  }
  // Types the text key by key into whichever widget has the focus, as a user does.
  void type(const QString& text) {
    for (QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
  }
  QString editorText() { return grid->inplaceEditor() ? grid->inplaceEditor()->text() : QString(); }
  // A value as another connection to the table file reads it.
  std::string stored(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((aliasDirectory() + "/" + table + ".db").c_str(), &db,
                    SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out = "<none>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  std::string table;
};

TEST_F(GridEdit, TypedTextIsSavedWhenDownMovesOn) {
  column(1);
  type("Zed");
  EXPECT_EQ(query.state(), dsEdit);
  EXPECT_TRUE(grid->editorOpen());
  EXPECT_EQ(editorText(), "Zed") << "the first character replaced the selected text";
  key(Qt::Key_Down);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_FALSE(grid->editorOpen());
  EXPECT_EQ(currentText("Id"), "2");
  EXPECT_EQ(stored("SELECT Name FROM \"" + table + "\" WHERE Id = 1"), "Zed");
}

TEST_F(GridEdit, EnterWritesWithoutSavingAndF2KeepsTheText) {
  column(1);
  key(Qt::Key_F2);
  ASSERT_TRUE(grid->editorOpen());
  type("!");
  EXPECT_EQ(editorText(), "Alpha!") << "F2 puts the caret at the end";
  key(Qt::Key_Return);
  EXPECT_FALSE(grid->editorOpen());
  EXPECT_EQ(currentText("Name"), "Alpha!");
  EXPECT_EQ(query.state(), dsEdit);
  EXPECT_EQ(stored("SELECT Name FROM \"" + table + "\" WHERE Id = 1"), "Alpha");
  key(Qt::Key_Return);
  EXPECT_TRUE(grid->editorOpen()) << "Enter opens a closed editor";
}

TEST_F(GridEdit, TypingIntoTheAppendedRowSavesItOnDown) {
  key(Qt::Key_End, Qt::ControlModifier);
  key(Qt::Key_Down);
  ASSERT_EQ(query.state(), dsInsert);
  type("9");
  key(Qt::Key_Down);
  EXPECT_EQ(stored("SELECT count(*) FROM \"" + table + "\" WHERE Id = 9"), "1");
  EXPECT_EQ(stored("SELECT count(*) FROM \"" + table + "\""), "4");
}

TEST_F(GridEdit, EmptyRequiredFieldTakesTheFocusAndItsEditor) {
  const std::string required =
      makeTable("required", "Id INTEGER, Name VARCHAR(10) NOT NULL", "VALUES (1, 'Alpha')");
  open("SELECT * FROM " + required);
  key(Qt::Key_Insert);
  type("5");
  try {
    sendKey(Qt::Key_Down);
    ADD_FAILURE() << "the record was saved without its required field";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.message(), "Field 'Name' must have a value");
  }
  EXPECT_EQ(query.state(), dsInsert);
  EXPECT_EQ(grid->currentColumn(), 1);
  EXPECT_TRUE(grid->editorOpen());
  EXPECT_EQ(QApplication::focusWidget(), grid->inplaceEditor());
  EXPECT_EQ(currentText("Id"), "5") << "the typed value is kept";
}

TEST_F(GridEdit, EscapeDropsTheTypingThenTheRecordsChanges) {
  struct Case {
    const char* name;
    bool enterFirst;  // the text was written into the field before the first Escape
    TDataSetState afterFirst;
  };
  const Case cases[] = {{"pending text", false, dsEdit}, {"written text", true, dsBrowse}};
  for (const Case& c : cases) {
    column(1);
    type("Q");
    if (c.enterFirst) key(Qt::Key_Return);
    key(Qt::Key_Escape);
    EXPECT_FALSE(grid->editorOpen()) << c.name;
    EXPECT_EQ(query.state(), c.afterFirst) << c.name;
    EXPECT_EQ(currentText("Name"), "Alpha") << c.name;
    key(Qt::Key_Escape);
    EXPECT_EQ(query.state(), dsBrowse) << c.name;
  }
}

TEST_F(GridEdit, TypingIntoAnEmptyLiveResultStartsANewRecord) {
  const std::string empty = makeTable("nothing", "Id INTEGER, Name VARCHAR(10)", "");
  open("SELECT * FROM " + empty);
  type("7");
  EXPECT_EQ(query.state(), dsInsert);
  EXPECT_EQ(editorText(), "7");
  key(Qt::Key_Return);
  query.Post();
  EXPECT_EQ(query.recordCount(), 1);
}

// The one blank row of an empty result is a row like any other for the mouse: a click picks the
// column that the typing then goes to.
TEST_F(GridEdit, AClickOnTheBlankRowOfAnEmptyResultPicksTheColumnToTypeInto) {
  const std::string empty = makeTable("blank", "Code AUTOINC, Alp VARCHAR(10)", "");
  open("SELECT * FROM " + empty);
  ASSERT_EQ(grid->currentColumn(), 0);
  click(grid->cellRect(1, 0).center());
  EXPECT_EQ(grid->currentColumn(), 1);
  type("Hello");
  EXPECT_EQ(query.state(), dsInsert);
  EXPECT_EQ(editorText(), "Hello");
  key(Qt::Key_Return);
  query.Post();
  EXPECT_EQ(query.recordCount(), 1);
  EXPECT_EQ(currentText("Alp"), "Hello");
  EXPECT_EQ(currentText("Code"), "1");
}

TEST_F(GridEdit, EachKindRefusesItsCharactersWithABeep) {
  struct Case {
    int col;
    char c;
    bool accepted;
  };
  // Columns: 1 text, 2 small integer, 3 float, 4 fixed-point; the decimal separator is ".".
  const Case cases[] = {
      {1, 'a', true},  {1, ',', true},  {2, '5', true}, {2, '-', true},  {2, 'a', false},
      {2, ',', false}, {2, 'e', false}, {3, 'e', true}, {3, 'E', true},  {3, '.', true},
      {3, ',', false}, {3, 'x', false}, {4, '.', true}, {4, 'E', false}, {4, '+', true},
  };
  for (const Case& c : cases) {
    column(c.col);
    const QString before = QString::fromStdString(query.fields()[c.col]->editText());
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    type(QString(QChar(c.c)));
    EXPECT_EQ(beeps.count(), c.accepted ? 0 : 1) << c.col << " " << c.c;
    EXPECT_EQ(editorText(), c.accepted ? QString(QChar(c.c)) : before) << c.col << " " << c.c;
    EXPECT_EQ(query.state(), c.accepted ? dsEdit : dsBrowse) << c.col << " " << c.c;
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
  }
}

TEST_F(GridEdit, MemoColumnIgnoresTypingSilently) {
  column(5);
  QSignalSpy beeps(grid, &TDBGrid::beeped);
  type("x");
  key(Qt::Key_Backspace);
  EXPECT_EQ(beeps.count(), 0);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_FALSE(grid->editorOpen());
  EXPECT_EQ(currentText("Note"), "(MEMO)");
}

TEST_F(GridEdit, RefusedTextKeepsTheEditorOpenAndStopsTheMove) {
  struct Case {
    QString text;
    Qt::Key key;  // the key that writes it
    std::string message;
  };
  const Case cases[] = {
      {"abc", Qt::Key_Return, "'abc' is not a valid integer value for field 'S'"},
      {"40000", Qt::Key_Down,
       "40000 is not a valid value for field 'S'. The allowed range is -32768 to 32767"},
      {"abc", Qt::Key_Tab, "'abc' is not a valid integer value for field 'S'"},
  };
  for (const Case& c : cases) {
    column(2);
    key(Qt::Key_F2);
    // Letters cannot be typed into a number; pasting puts them there all the same.
    QApplication::clipboard()->setText(c.text);
    grid->inplaceEditor()->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(editorText(), c.text);
    try {
      sendKey(c.key);
      ADD_FAILURE() << "no failure for " << c.text.toStdString();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_TRUE(grid->editorOpen()) << c.message;
    EXPECT_EQ(editorText(), c.text) << c.message;
    EXPECT_EQ(query.state(), dsEdit) << c.message;
    EXPECT_EQ(currentText("Id"), "1") << "the move did not happen";
    EXPECT_EQ(grid->currentColumn(), 2) << "the column change did not happen";
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
  }
}

TEST_F(GridEdit, InsertAndCtrlDeleteWithEachAnswer) {
  struct Case {
    const char* name;
    bool insertFirst;
    std::function<void(QMessageBox*)> answer;
    int recordsAfter;
  };
  const auto ok = [](QMessageBox* b) { button(b, "OK")->click(); };
  const auto cancel = [](QMessageBox* b) { button(b, "Cancel")->click(); };
  const auto escape = [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); };
  const auto close = [](QMessageBox* b) { b->close(); };
  const Case cases[] = {
      {"Cancel", false, cancel, 3}, {"Escape", false, escape, 3},
      {"closed", false, close, 3},  {"OK on the blank record", true, ok, 3},
      {"OK", false, ok, 2},
  };
  for (const Case& c : cases) {
    key(Qt::Key_Down);  // the second record
    if (c.insertFirst) {
      key(Qt::Key_Insert);
      ASSERT_EQ(query.state(), dsInsert) << c.name;
      EXPECT_EQ(grid->cellText(0, grid->currentRow()), "") << "blank row at the current one";
      EXPECT_EQ(grid->cellText(0, grid->currentRow() + 1), "2") << "the record moved down";
    }
    bool seen = false;
    const auto watcher = answerConfirmation(c.answer, &seen);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(seen) << c.name;
    EXPECT_EQ(query.state(), dsBrowse) << c.name;
    EXPECT_EQ(stored("SELECT count(*) FROM \"" + table + "\""), std::to_string(c.recordsAfter))
        << c.name;
    query.First();
  }
  EXPECT_EQ(stored("SELECT count(*) FROM \"" + table + "\" WHERE Id = 2"), "0");
}

TEST_F(GridEdit, ReadOnlyResultShowsTheEditorButTakesNoTyping) {
  query.setRequestLive(false);
  open("SELECT * FROM " + table);
  ASSERT_FALSE(query.canModify());
  QSignalSpy beeps(grid, &TDBGrid::beeped);
  column(1);
  type("x");
  EXPECT_TRUE(grid->editorOpen());
  EXPECT_EQ(editorText(), "Alpha");
  EXPECT_EQ(beeps.count(), 0);
  key(Qt::Key_Escape);
  column(2);
  type("a");
  EXPECT_EQ(beeps.count(), 1) << "a refused character still beeps";
  key(Qt::Key_Escape);
  key(Qt::Key_Insert);
  EXPECT_EQ(query.state(), dsBrowse);
  bool seen = false;
  const auto watcher = answerConfirmation([](QMessageBox* b) { b->close(); }, &seen);
  key(Qt::Key_Delete, Qt::ControlModifier);
  QTest::qWait(30);
  EXPECT_FALSE(seen);
  EXPECT_EQ(query.recordCount(), 3);
}

TEST_F(GridEdit, LeavingWritesThePendingTextWithoutSaving) {
  column(1);
  type("Zed");
  other->setFocus();
  EXPECT_FALSE(grid->editorOpen());
  EXPECT_EQ(currentText("Name"), "Zed");
  EXPECT_EQ(query.state(), dsEdit);
  query.Close();  // as Exec does: the change is dropped
  EXPECT_EQ(stored("SELECT Name FROM \"" + table + "\" WHERE Id = 1"), "Alpha");
}

TEST_F(GridEdit, LeavingWithARefusedTextKeepsTheFocusInTheEditor) {
  column(2);
  key(Qt::Key_F2);
  QApplication::clipboard()->setText("abc");
  grid->inplaceEditor()->selectAll();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
  bool seen = false;
  QString title, text;
  const auto watcher = readErrorBox(&title, &text, &seen);
  other->setFocus();
  EXPECT_TRUE(seen);
  EXPECT_EQ(title, "Тарвелін");
  EXPECT_EQ(text, "'abc' is not a valid integer value for field 'S'");
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), grid->inplaceEditor());
  EXPECT_TRUE(grid->editorOpen());
  EXPECT_EQ(editorText(), "abc");
  EXPECT_EQ(query.state(), dsEdit);
}

// A record another SQLite tool filled with values the grid shows converted (a whole number
// beyond a double's precision, text in a number column) keeps them when the user types into
// another of its cells.
TEST_F(GridEdit, TypingIntoOneCellLeavesTheOtherValuesAsStored) {
  table = makeTable("kept", "Big BIGINT, Qty INTEGER, Name VARCHAR(10)", "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((aliasDirectory() + "/" + table + ".db").c_str(), &db), SQLITE_OK);
  const std::string fill = "PRAGMA ignore_check_constraints = ON; INSERT INTO \"" + table +
                           "\" VALUES (9007199254740993, 'many', 'a'), (1, 2, 'b')";
  EXPECT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  open("SELECT * FROM " + table);
  column(2);
  type("Zed");
  key(Qt::Key_Down);
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(stored("SELECT Big || '|' || typeof(Qty) || '|' || Qty || '|' || Name FROM \"" +
                   table + "\" WHERE rowid = 1"),
            "9007199254740993|text|many|Zed");
}

TEST_F(GridEdit, ASecondProcessCannotEditALockedRecord) {
  column(1);
  type("Z");
  ASSERT_EQ(query.state(), dsEdit);
  const pid_t child = fork();
  if (child == 0) {
    // The second process: its own session and engine on the same table file.
    inChild([&] {
      TSession session("Second");
      TQuery second("Query1");
      second.setSessionName("Second");
      second.setDatabaseName("STANDARD1");
      second.setRequestLive(true);
      second.SQL().setText("SELECT * FROM " + table);
      second.Open();
      try {
        second.Edit();
        return 2;
      } catch (const EDBEngineError& e) {
        return e.errorCode() == engine::code::recordLocked &&
                       e.message().rfind("Record locked by another user.", 0) == 0
                   ? 0
                   : 3;
      }
    });
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the edit was allowed; 3: another failure";
  key(Qt::Key_Escape);
  key(Qt::Key_Escape);
  EXPECT_EQ(query.state(), dsBrowse);
}

TEST_F(GridEdit, RefusedLockDropsTheCharacterAndStaysInBrowse) {
  int locked[2], done[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The second process holds the lock on the first record until told to stop.
    inChild([&] {
      TSession session("Holder");
      TQuery holder("Query1");
      holder.setSessionName("Holder");
      holder.setDatabaseName("STANDARD1");
      holder.setRequestLive(true);
      holder.SQL().setText("SELECT * FROM " + table);
      holder.Open();
      holder.Edit();
      char c = 'L';
      if (write(locked[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) return 1;
      holder.Cancel();
      return 0;
    });
  }
  // Only the child writes "locked" and reads "done": a child that dies ends the parent's wait.
  close(locked[1]);
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  column(1);
  try {
    sendKey(Qt::Key_Z, Qt::NoModifier, "Z");
    ADD_FAILURE() << "the edit started while another process held the lock";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.errorCode(), engine::code::recordLocked);
  }
  EXPECT_EQ(query.state(), dsBrowse);
  EXPECT_EQ(editorText(), "Alpha") << "the character was dropped";
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(locked[0]);
  close(done[1]);
  type("Z");
  EXPECT_EQ(query.state(), dsEdit) << "once the lock is gone, typing edits";
}

}  // namespace
}  // namespace gridtest
