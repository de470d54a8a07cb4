// The eleven example buttons: each replaces the query box's text with its template lines,
// outside the box's undo history, and touches nothing else.
#include <gtest/gtest.h>

#include <QTest>

#include "Unit1.h"
#include "data/TQuery.h"
#include "support/FormFixture.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"

namespace {

class TemplatesTest : public FormFixture {
 protected:
  TBitBtn* button(const char* name) { return child<TBitBtn>(name); }
};

const struct {
  const char* button;
  QStringList lines;
} kTemplates[] = {
    {"BitBtn1", {"SELECT * FROM grabli.db"}},
    {"BitBtn3", {"SELECT Keyyy, Price, Camera,PhoneName, Model FROM grabli.db"}},
    {"BitBtn2", {"SELECT * FROM grabli.db", "WHERE ((Price>1000)AND(Camera=true))"}},
    {"BitBtn4", {"SELECT DISTINCT Model,PhoneName  FROM grabli.db"}},
    {"BitBtn5", {"SELECT DISTINCT Model,PhoneName  FROM grabli.db"}},
    {"BitBtn6",
     {"CREATE TABLE test_table.db (Code AUTOINC, Alp VARCHAR(50)); ", "PRIMARY KEY (Code)"}},
    {"BitBtn7", {"CREATE INDEX indTT ON grabli.db (Model, PhoneName)"}},
    {"BitBtn8", {"SELECT * FROM grabli.db", "ORDER BY Model"}},
    {"BitBtn9", {"ALTER TABLE grabli.db", "ADD Note SMALLINT"}},
    {"BitBtn10", {"UPDATE grabli.db", "SET Price=Price+10 WHERE PRICE = 500"}},
    {"BitBtn11", {"SELECT * FROM grabli.db", "ORDER BY Model"}},
};

TEST_F(TemplatesTest, EachButtonReplacesTheTextWithItsLines) {
  for (const auto& t : kTemplates) {
    SCOPED_TRACE(t.button);
    // Text the user typed is discarded.
    form->Memo1->setFocus();
    QTest::keyClicks(form->Memo1, "typed by hand");
    QTest::mouseClick(button(t.button), Qt::LeftButton);
    EXPECT_EQ(form->Memo1->lines(), t.lines);
    EXPECT_EQ(form->Memo1->hardLines(), t.lines);
    EXPECT_EQ(form->Memo1->toPlainText(), t.lines.join('\n') + '\n');
    // The insertion point rests at the end, on the empty last line.
    EXPECT_EQ(form->Memo1->textCursor().position(), form->Memo1->toPlainText().size());
    // Pressing again leaves the same lines, not a doubled text.
    QTest::mouseClick(button(t.button), Qt::LeftButton);
    EXPECT_EQ(form->Memo1->lines(), t.lines);
    // Undo does not bring the typed text back.
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->lines(), t.lines);
    EXPECT_FALSE(form->Memo1->document()->isUndoAvailable());
  }
  // The lengths that are easy to lose.
  QTest::mouseClick(button("BitBtn4"), Qt::LeftButton);
  EXPECT_EQ(form->Memo1->lines()[0].size(), 47);
  QTest::mouseClick(button("BitBtn6"), Qt::LeftButton);
  EXPECT_EQ(form->Memo1->lines()[0].size(), 60);
  EXPECT_FALSE(form->Query1->active());
}

TEST_F(TemplatesTest, EnterAndSpaceOnAFocusedButtonRunItsTemplateOnce) {
  const struct {
    Qt::Key key;
    const char* button;
    QStringList lines;
  } cases[] = {
      {Qt::Key_Return, "BitBtn9", {"ALTER TABLE grabli.db", "ADD Note SMALLINT"}},
      {Qt::Key_Enter, "BitBtn1", {"SELECT * FROM grabli.db"}},
      {Qt::Key_Space, "BitBtn8", {"SELECT * FROM grabli.db", "ORDER BY Model"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    button(c.button)->setFocus();
    QTest::keyClick(button(c.button), c.key);
    EXPECT_EQ(form->Memo1->lines(), c.lines);
    EXPECT_EQ(QApplication::focusWidget(), button(c.button));
  }
}

TEST_F(TemplatesTest, EnterInTheQueryBoxStartsANewLineAndPressesNothing) {
  form->Memo1->setFocus();
  form->Memo1->moveCursor(QTextCursor::End);
  QTest::keyClicks(form->Memo1, "SELECT 1");
  QTest::keyClick(form->Memo1, Qt::Key_Return);
  QTest::keyClicks(form->Memo1, "x");
  EXPECT_EQ(form->Memo1->toPlainText(), "Запит\nSELECT 1\nx");
  EXPECT_EQ(QApplication::focusWidget(), form->Memo1);
}

}  // namespace
