// The window as a screen reader sees it through Qt's accessibility framework: every control
// has a name and a role, the navigator's buttons carry their hints and their enabled state, and
// after Exec the grid is a table whose cells read the records shown, with the title row as
// column headers and the current cell selected. (The notices the grid sends are not seen here:
// the offscreen platform keeps the framework inactive, so nothing is sent; bus/ tests them.)
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "browse/TDBGrid.h"
#include "browse/TDBNavigator.h"
#include "data/TField.h"
#include "data/TQuery.h"
#include "forms/TImage.h"
#include "support/FormFixture.h"

namespace {

class Accessibility : public ExecFixture {
 protected:
  static QAccessibleInterface* of(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
  }
  QAccessibleTableInterface* grid() { return of(form->DBGrid1)->tableInterface(); }
};

TEST_F(Accessibility, EveryControlHasANameAndARole) {
  const struct {
    QWidget* control;
    QString name;
    QAccessible::Role role;
  } cases[] = {
      {form->DBGrid1, "Записи", QAccessible::Table},
      {form->Memo1, "Запит", QAccessible::EditableText},
      {form->Image1, "Тарвелін SQL", QAccessible::Graphic},
      {form->BitBtn1, "Простий з-ит", QAccessible::Button},
      {form->BitBtn12, "Exec", QAccessible::Button},
      {form->DBNavigator1->button(nbFirst), "Перший запис", QAccessible::Button},
      {form->DBNavigator1->button(nbPost), "Зберегти", QAccessible::Button},
      {form->DBNavigator1->button(nbRefresh), "Обновити", QAccessible::Button},
  };
  for (const auto& c : cases) {
    QAccessibleInterface* face = of(c.control);
    ASSERT_NE(face, nullptr) << c.name.toStdString();
    EXPECT_EQ(face->text(QAccessible::Name), c.name);
    EXPECT_EQ(face->role(), c.role) << c.name.toStdString();
  }
  // Nothing is open: the navigator's buttons say they are disabled.
  EXPECT_TRUE(of(form->DBNavigator1->button(nbNext))->state().disabled);
}

TEST_F(Accessibility, AfterExecTheGridIsATableOfTheRecordsShown) {
  ASSERT_EQ(exec("SELECT Keyyy, PhoneName FROM grabli.db ORDER BY Keyyy"), QStringList());
  QAccessibleTableInterface* table = grid();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnCount(), 2);
  EXPECT_EQ(table->rowCount(), form->DBGrid1->shownRecordCount());
  EXPECT_GT(table->rowCount(), 3);
  EXPECT_EQ(table->columnDescription(1), "PhoneName");

  QAccessibleInterface* cell = table->cellAt(2, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->role(), QAccessible::Cell);
  EXPECT_EQ(cell->text(QAccessible::Name), form->DBGrid1->cellText(1, 2));
  EXPECT_FALSE(cell->text(QAccessible::Name).isEmpty());
  const auto headers = cell->tableCellInterface()->columnHeaderCells();
  ASSERT_EQ(headers.size(), 1);
  EXPECT_EQ(headers[0]->text(QAccessible::Name), "PhoneName");
  EXPECT_EQ(headers[0]->role(), QAccessible::ColumnHeader);
  // Through the plain tree of children as well, as a bridge walks it.
  QAccessibleInterface* face = of(form->DBGrid1);
  EXPECT_EQ(face->childCount(), 2 * (table->rowCount() + 1));
  EXPECT_EQ(face->indexOfChild(cell), face->indexOfChild(face->child(3 * 2 + 1)));

  // The current cell is the one selected; a move moves the selection.
  ASSERT_EQ(table->selectedCells().size(), 1);
  EXPECT_EQ(table->selectedCells()[0]->text(QAccessible::Name), form->DBGrid1->cellText(0, 0));
  form->DBGrid1->setFocus();
  QTest::keyClick(form->DBGrid1, Qt::Key_Down);
  QTest::keyClick(form->DBGrid1, Qt::Key_Right);
  ASSERT_EQ(table->selectedCells().size(), 1);
  auto* current = table->selectedCells()[0]->tableCellInterface();
  EXPECT_EQ(current->rowIndex(), form->DBGrid1->currentRow());
  EXPECT_EQ(current->columnIndex(), 1);
  EXPECT_TRUE(table->selectedCells()[0]->state().focused);

  // After a scroll to other records the cells read the new records.
  QTest::keyClick(form->DBGrid1, Qt::Key_End, Qt::ControlModifier);
  const int last = form->DBGrid1->currentRow();
  EXPECT_EQ(grid()->cellAt(last, 0)->text(QAccessible::Name), form->DBGrid1->cellText(0, last));
  EXPECT_EQ(grid()->cellAt(last, 0)->text(QAccessible::Name),
            QString::fromStdString(form->Query1->fieldByName("Keyyy")->displayText()));
}

}  // namespace
