// Exec through the real window: the box's statement runs through Query1 and the outcome shows
// in the grid or in the error box, on a fresh sample database of the engine's own.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Unit1.h"
#include "browse/TDBGrid.h"
#include "browse/TDBNavigator.h"
#include "data/TField.h"
#include "data/TQuery.h"
#include "support/FormFixture.h"
#include "support/app_modal_watcher.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"

namespace {

// Adds three helpers to ExecFixture: exec drives the window the way a user would, field reads a
// column of the current record, and count runs a filtered select and returns how many rows it
// brought back.
class ExecTest : public ExecFixture {
 protected:

  // Presses the example button, or puts `text` into the box, then presses Exec. Returns the
  // texts of the error boxes shown.
  QStringList exec(const QString& buttonOrText) {
    // The argument counts as a button only when a TBitBtn child of that name exists and the name
    // starts with "BitBtn". So "BitBtn3" clicks that example button, while any other text, SQL or
    // not, replaces the query box's contents.
    if (auto* b = form->findChild<TBitBtn*>(buttonOrText); b && buttonOrText.startsWith("BitBtn")) {
      QTest::mouseClick(b, Qt::LeftButton);
    } else {
      form->Memo1->setPlainText(buttonOrText);
    }
    // The watcher is created before the Exec click so that it sees every modal box opened while
    // the click runs.
    ModalWatcher watcher;
    QTest::mouseClick(form->BitBtn12, Qt::LeftButton);
    QStringList texts;
    for (const SeenBox& box : watcher.boxes()) {
      // A box with the wrong caption fails the test, but its text is still collected so the
      // caller's own checks still run.
      EXPECT_EQ(box.caption, "Тарвелін");
      texts << box.text;
    }
    // An empty list means no box appeared, which the callers treat as success.
    return texts;
  }
  // Gives the display text of the named field in the current record, not its raw value.
  QString field(const char* name) {
    return QString::fromStdString(form->Query1->fieldByName(name)->displayText());
  }
  // For example, count("Price = 500") runs "SELECT * FROM grabli.db WHERE Price = 500", expects no
  // error box and returns the row count.
  std::int64_t count(const QString& where) {
    EXPECT_EQ(exec("SELECT * FROM grabli.db WHERE " + where), QStringList());
    return form->Query1->recordCount();
  }
};

// The text shown when a statement gives no result set; the tests below expect it after statements
// that still take effect, such as UPDATE, ALTER and CREATE.
const QString kNoCursor = "Error creating cursor handle.";

TEST_F(ExecTest, EachOutcomeShowsInTheGridOrTheErrorBox) {
  const struct {
    QString input;
    // A pattern of "." matches any non-empty message, for rejections whose wording the engine
    // chooses.
    QString box;  // a pattern; empty: no box, and the result is shown
  } cases[] = {
      {"Запит\n", "."},  // the engine's rejection, whatever its words
      {"", "^Query1: No SQL statement available\\.$"},
      {"\n", "."},
      {"BitBtn1", ""},
      {"BitBtn3", ""},
      {"BitBtn2", ""},
      {"BitBtn4", ""},
      {"BitBtn5", ""},
      {"BitBtn8", ""},
      {"BitBtn11", ""},
      {"SELECT * FROM grabli.db WHERE Price > :p",
       "^Query1: Field 'p' is of an unknown type\\.\nParameter :p \\(line 1, column 39\\)$"},
      {"SELECT * FROM grabli.db WHERE PhoneName = ':p'", ""},
      {"SELECT * FROM nosuchtable.db", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.toStdString());
    // Button rows have no typed text to compare, so before stays empty for them and the box-text
    // checks below are skipped.
    const QString before = c.input.startsWith("BitBtn") ? QString() : c.input;
    const QStringList boxes = exec(c.input);
    if (c.box.isEmpty()) {
      EXPECT_EQ(boxes, QStringList());
      EXPECT_TRUE(form->Query1->active());
      EXPECT_GT(form->DBGrid1->columnCount(), 0);
      // recNo counts from 1, and only a non-empty result has a current record to check.
      if (!form->Query1->isEmpty()) {
        EXPECT_EQ(form->Query1->recNo(), 1);
      }
    } else {
      ASSERT_EQ(boxes.size(), 1);
      EXPECT_TRUE(QRegularExpression(c.box).match(boxes[0]).hasMatch()) << boxes[0].toStdString();
      EXPECT_FALSE(form->Query1->active());
      // The empty input "" is skipped here as well, so only a box that held text is checked for
      // having reached the engine.
      if (!before.isEmpty()) {
        // A box with text, even only a line break, sends it to the engine; the box keeps it.
        EXPECT_NE(boxes[0].toStdString(), "Query1: No SQL statement available.");
        EXPECT_EQ(form->Memo1->toPlainText(), before);
      }
    }
  }
}

TEST_F(ExecTest, ExampleResultsHaveTheirFields) {
  ASSERT_EQ(exec("BitBtn3"), QStringList());
  QStringList names;
  for (TField* f : form->Query1->fields()) names << QString::fromStdString(f->fieldName());
  EXPECT_EQ(names, QStringList({"Keyyy", "Price", "Camera", "PhoneName", "Model"}));
  ASSERT_EQ(exec("BitBtn2"), QStringList());
  // The loop checks every record, the last one included, because eof only turns true after Next
  // moves past the last record; an empty result runs no iteration.
  for (bool more = !form->Query1->isEmpty(); more; more = !form->Query1->eof()) {
    EXPECT_EQ(field("Camera"), "True");
    form->Query1->Next();
  }
}

TEST_F(ExecTest, ChangingStatementsReportNoResultAndTakeEffect) {
  // Both counts are taken before the update. BitBtn10 adds 10 to every price of 500, so those rows
  // join the ones at 510. For example, 3 rows at 500 and 2 at 510 give 5 rows at 510 afterwards.
  const std::int64_t at500 = count("Price = 500");
  const std::int64_t at510 = count("Price = 510");
  // With no rows at 500, the update would change nothing and the later count would prove nothing.
  ASSERT_GT(at500, 0);

  EXPECT_EQ(exec("BitBtn10"), QStringList{kNoCursor});
  EXPECT_FALSE(form->Query1->active());
  EXPECT_EQ(count("Price = 510"), at510 + at500);

  // BitBtn9 adds a Note column, so the next select * must return that field.
  EXPECT_EQ(exec("BitBtn9"), QStringList{kNoCursor});
  ASSERT_EQ(exec("BitBtn1"), QStringList());
  EXPECT_NE(form->Query1->findField("Note"), nullptr);

  // BitBtn6 creates a table of two columns and no rows.
  EXPECT_EQ(exec("BitBtn6"), QStringList{kNoCursor});
  ASSERT_EQ(exec("SELECT * FROM test_table.db"), QStringList());
  EXPECT_EQ(form->Query1->fieldCount(), 2);
  EXPECT_TRUE(form->Query1->isEmpty());

  EXPECT_EQ(exec("BitBtn7"), QStringList{kNoCursor});
  // The index now exists: making it again is refused by the engine.
  const QStringList again = exec("BitBtn7");
  ASSERT_EQ(again.size(), 1);
  EXPECT_NE(again[0], kNoCursor);
}

TEST_F(ExecTest, DoubleColonReachesTheEngineAsOne) {
  // The result of this exec is not checked; only the prepared text and the parameter count matter
  // here.
  exec("SELECT * FROM grabli.db WHERE PhoneName = 'a' OR Model = ::x");
  EXPECT_EQ(form->Query1->paramCount(), 0);
  EXPECT_TRUE(QString::fromStdString(form->Query1->preparedText()).contains("Model = :x"));
  EXPECT_FALSE(QString::fromStdString(form->Query1->preparedText()).contains("::"));
}

TEST_F(ExecTest, ExecAgainStartsOverAndDropsAnUnsavedEdit) {
  ASSERT_EQ(exec("SELECT * FROM grabli.db WHERE Keyyy = 1 OR Keyyy = 2"), QStringList());
  const QString name = field("PhoneName");
  // Moving to the second record shows that running the statement again moves back to the first
  // record.
  form->Query1->Next();
  EXPECT_EQ(form->Query1->recNo(), 2);
  ASSERT_EQ(exec(form->Memo1->toPlainText()), QStringList());
  EXPECT_EQ(form->Query1->recNo(), 1);

  form->Query1->Edit();
  form->Query1->fieldByName("PhoneName")->setAsString("never saved");
  // Running again while an edit is open and unposted re-reads the table, so the original value
  // comes back.
  ASSERT_EQ(exec(form->Memo1->toPlainText()), QStringList());
  EXPECT_EQ(field("PhoneName"), name);
}

TEST_F(ExecTest, ClosingTheWindowDropsAnUnsavedEdit) {
  const QString select = "SELECT * FROM grabli.db WHERE Keyyy = 3";
  ASSERT_EQ(exec(select), QStringList());
  const QString name = field("PhoneName");
  form->DBGrid1->setFocus();
  form->Query1->Edit();
  form->Query1->fieldByName("PhoneName")->setAsString("lost on close");
  form->close();
  // The new form replaces the fixture's pointer, so the code after it works on the new window.
  delete form;
  form = new TForm1();
  form->show();
  ASSERT_EQ(exec(select), QStringList());
  EXPECT_EQ(field("PhoneName"), name);
}

TEST_F(ExecTest, FailureAfterAResultLeavesTheGridEmpty) {
  ASSERT_EQ(exec("BitBtn1"), QStringList());
  ASSERT_GT(form->DBGrid1->columnCount(), 1);
  EXPECT_EQ(exec("SELECT FROM WHERE").size(), 1);
  EXPECT_FALSE(form->Query1->active());
  // After a failure the grid keeps at most one column, so the earlier result's columns are gone.
  EXPECT_LE(form->DBGrid1->columnCount(), 1);
}

TEST_F(ExecTest, ATableFileThatCannotBeWrittenCannotBeEdited) {
  // A copy of the sample table whose header asks for a newer writer: SQLite reads it only.
  ASSERT_EQ(exec("BitBtn1"), QStringList());
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "tarvelin" / "STANDARD1";
  std::filesystem::copy_file(dir / "grabli.db", dir / "ro.db",
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream f(dir / "ro.db", std::ios::in | std::ios::out | std::ios::binary);
    // Byte 18 of an SQLite file header is its write version. A value above 2 makes SQLite open the
    // file read-only. The block closes the stream, and so writes the byte, before the select runs.
    f.seekp(18);
    f.put(3);
  }
  ASSERT_EQ(exec("SELECT * FROM ro.db"), QStringList());
  EXPECT_FALSE(form->Query1->canModify());
  // Every button that would change data is disabled, while moving between records stays allowed.
  for (TNavigateBtn which : {nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh})
    EXPECT_FALSE(form->DBNavigator1->button(which)->isEnabled()) << which;
  EXPECT_TRUE(form->DBNavigator1->button(nbNext)->isEnabled());
  form->DBGrid1->setFocus();
  QSignalSpy beeps(form->DBGrid1, &TDBGrid::beeped);
  // Typing in a read-only grid beeps once and does not open an edit.
  QTest::keyClicks(form->DBGrid1, "x");
  EXPECT_EQ(beeps.count(), 1);
  EXPECT_EQ(form->Query1->state(), dsBrowse);
}

TEST_F(ExecTest, F5AndCtrlEnterRunTheStatementAsExecDoes) {
  const struct {
    const char* name;
    QWidget* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool runs;  // else nothing runs, and Enter alone makes a new line
  } cases[] = {
      {"Ctrl+Return in the query box", form->Memo1, Qt::Key_Return, Qt::ControlModifier, true},
      {"Ctrl+Enter in the query box", form->Memo1, Qt::Key_Enter,
       Qt::ControlModifier | Qt::KeypadModifier, true},
      {"F5 in the query box", form->Memo1, Qt::Key_F5, Qt::NoModifier, true},
      {"F5 in the grid", form->DBGrid1, Qt::Key_F5, Qt::NoModifier, true},
      {"F5 on an example button", form->BitBtn3, Qt::Key_F5, Qt::NoModifier, true},
      {"Return in the query box", form->Memo1, Qt::Key_Return, Qt::NoModifier, false},
      {"Ctrl+Return in the grid", form->DBGrid1, Qt::Key_Return, Qt::ControlModifier, false},
  };
  const QString select = "SELECT * FROM grabli.db WHERE Keyyy = 2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing the query first means active() reflects only this one key press.
    form->Query1->Close();
    form->Memo1->setPlainText(select);
    QTextCursor end = form->Memo1->textCursor();
    // The caret goes to the end, so a plain Return adds "\n" after the statement, which newLine
    // expects.
    end.movePosition(QTextCursor::End);
    form->Memo1->setTextCursor(end);
    c.focus->setFocus();
    ModalWatcher watcher;
    QTest::keyClick(c.focus, c.key, c.modifiers);
    EXPECT_TRUE(watcher.boxes().empty());
    EXPECT_EQ(form->Query1->active(), c.runs);
    if (c.runs) {
      EXPECT_EQ(form->Query1->recordCount(), 1);
    }
    // Only a plain Return in the query box, which does not run the statement, changes the text.
    // Ctrl+Return in the grid leaves the text as it was.
    const bool newLine = c.focus == form->Memo1 && c.modifiers == Qt::NoModifier && !c.runs;
    EXPECT_EQ(form->Memo1->toPlainText(), newLine ? select + "\n" : select);
    EXPECT_EQ(QApplication::focusWidget(), c.focus);
  }

  // A failure goes to the same error box, and the query box keeps the focus.
  form->Memo1->setPlainText("SELECT * FROM nosuch.db");
  form->Memo1->setFocus();
  ModalWatcher watcher;
  QTest::keyClick(form->Memo1, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(watcher.boxes().size(), 1u);
  EXPECT_EQ(watcher.boxes()[0].text.toStdString(),
            "Table does not exist.\nnosuch.db (line 1, column 15)");
  // The focus comes back after the error box closes, so the test waits for it rather than checking
  // once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->Memo1; }));
  EXPECT_EQ(form->Memo1->toPlainText(), "SELECT * FROM nosuch.db");
}

TEST_F(ExecTest, AStringThatWrapsInTheBoxReachesTheEngineUnbroken) {
  const QString name = "Fold Extra Long Name";
  QString text;
  // Pad the line until the box wraps it inside the quoted string.
  for (int pad = 0; pad < 200; ++pad) {
    // Spaces are added between "=" and the opening quote, up to 199 of them, until the displayed
    // line breaks with only the opening quote on its first visual line. That puts the break inside
    // the string literal.
    text =
        "UPDATE grabli.db SET PhoneName =" + QString(pad, ' ') + "'" + name + "' WHERE Keyyy = 1\n";
    form->Memo1->setPlainText(text);
    const QStringList shown = form->Memo1->lines();
    if (shown.size() == 2 && shown[0].count('\'') == 1) break;
  }
  ASSERT_EQ(form->Memo1->lines().size(), 2) << "the box did not wrap the line";
  EXPECT_EQ(exec(text), QStringList{kNoCursor});
  // lines() shows the wrapped visual lines, but the query must still receive one logical line, so
  // the stored name comes back unbroken.
  EXPECT_EQ(form->Query1->SQL().count(), 1);
  ASSERT_EQ(exec("SELECT * FROM grabli.db WHERE Keyyy = 1"), QStringList());
  EXPECT_EQ(field("PhoneName"), name);
}

}  // namespace
