// The grid's notices as Qt's accessibility framework hands them to a screen reader: a new
// result, or a scroll to other records, says the table changed and which cell is current; a
// move of the current cell says which cell is selected and, while the grid has the focus, which
// is focused. The framework is active only while a reader listens on the accessibility bus, so
// this program runs on X inside tests/e2e/a11y_session.sh (it is not among the offscreen tests).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QTest>

#include "browse/TDBGrid.h"
#include "support/FormFixture.h"

namespace {

// One notice as a reader receives it: its kind and, for a cell, the cell's place and text.
struct Notice {
  QAccessible::Event kind = QAccessible::InvalidEvent;
  int row = -2, col = -2;  // the cell the notice names; -2 when it names none
  QString text;
  bool reset = false;  // a table change saying every record shown changed
};

std::vector<Notice>* heard = nullptr;

void hear(QAccessibleEvent* event) {
  if (!heard || !qobject_cast<TDBGrid*>(event->object())) return;
  Notice notice;
  notice.kind = event->type();
  if (event->type() == QAccessible::TableModelChanged) {
    notice.reset = static_cast<QAccessibleTableModelChangeEvent*>(event)->modelChangeType() ==
                   QAccessibleTableModelChangeEvent::ModelReset;
  } else if (event->child() >= 0) {
    QAccessibleInterface* cell =
        QAccessible::queryAccessibleInterface(event->object())->child(event->child());
    if (auto* place = cell ? cell->tableCellInterface() : nullptr) {
      notice.row = place->rowIndex();
      notice.col = place->columnIndex();
      notice.text = cell->text(QAccessible::Name);
    }
  }
  heard->push_back(notice);
}

class AccessibilityNotices : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    // The bridge turns the framework on once it has reached the accessibility bus.
    QElapsedTimer waited;
    waited.start();
    while (!QAccessible::isActive() && waited.elapsed() < 20000) QTest::qWait(50);
    ASSERT_TRUE(QAccessible::isActive()) << "no screen reader on the accessibility bus";
    heard = &notices;
    previous = QAccessible::installUpdateHandler(hear);
  }
  void TearDown() override {
    QAccessible::installUpdateHandler(previous);
    heard = nullptr;
    ExecFixture::TearDown();
  }
  // The notices heard since the last call.
  std::vector<Notice> take() {
    std::vector<Notice> out;
    out.swap(notices);
    return out;
  }
  // Their kinds as letters: R every record shown changed, T another table change, S selected,
  // F focused.
  static std::string kinds(const std::vector<Notice>& list) {
    std::string out;
    for (const Notice& n : list)
      out += n.kind == QAccessible::TableModelChanged ? (n.reset ? 'R' : 'T')
             : n.kind == QAccessible::Selection       ? 'S'
             : n.kind == QAccessible::Focus           ? 'F'
                                                      : '?';
    return out;
  }
  TDBGrid* grid() const { return form->DBGrid1; }

  std::vector<Notice> notices;
  QAccessible::UpdateHandler previous = nullptr;
};

TEST_F(AccessibilityNotices, ExecSaysTheTableChangedAndNamesTheCurrentCell) {
  ASSERT_EQ(exec("SELECT Keyyy, PhoneName FROM grabli.db ORDER BY Keyyy"), QStringList());
  std::vector<Notice> got = take();
  // The last result's notices: the table changed, then the current cell (first record, first
  // column) selected. The grid does not have the focus: no focus notice.
  ASSERT_GE(got.size(), 2u) << kinds(got);
  EXPECT_EQ(kinds(got).substr(kinds(got).size() - 2), "RS");
  EXPECT_EQ(kinds(got).find('F'), std::string::npos) << kinds(got);
  const Notice& selected = got.back();
  EXPECT_EQ(selected.row, 0);
  EXPECT_EQ(selected.col, 0);
  EXPECT_EQ(selected.text, grid()->cellText(0, 0));
  EXPECT_FALSE(selected.text.isEmpty());

  // Another result with other columns: the notice names a cell of the new table.
  ASSERT_EQ(exec("SELECT PhoneName FROM grabli.db ORDER BY PhoneName DESC"), QStringList());
  got = take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().kind, QAccessible::Selection);
  EXPECT_EQ(got.back().text, grid()->cellText(0, 0));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(grid())->tableInterface()->columnDescription(0),
            "PhoneName");
}

TEST_F(AccessibilityNotices, KeysInTheFocusedGridAnnounceEachCell) {
  ASSERT_EQ(exec("SELECT Keyyy, PhoneName FROM grabli.db ORDER BY Keyyy"), QStringList());
  grid()->setFocus();
  ASSERT_TRUE(grid()->hasFocus());
  take();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int row, col;
  } moves[] = {
      {Qt::Key_Down, Qt::NoModifier, 1, 0},
      {Qt::Key_Right, Qt::NoModifier, 1, 1},
      {Qt::Key_Up, Qt::NoModifier, 0, 1},
      {Qt::Key_Left, Qt::NoModifier, 0, 0},
  };
  for (const auto& m : moves) {
    QTest::keyClick(grid(), m.key, m.mods);
    const std::vector<Notice> got = take();
    ASSERT_EQ(kinds(got), "SF") << "key " << m.key;
    for (const Notice& n : got) {
      EXPECT_EQ(n.row, m.row) << "key " << m.key;
      EXPECT_EQ(n.col, m.col) << "key " << m.key;
      EXPECT_EQ(n.text, grid()->cellText(m.col, m.row)) << "key " << m.key;
    }
  }

  // To the last record: the records shown change, then the new current cell is announced.
  QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
  const std::vector<Notice> got = take();
  EXPECT_EQ(kinds(got), "RSF");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().row, grid()->currentRow());
  EXPECT_GT(got.back().row, 1);
  EXPECT_EQ(got.back().text, grid()->cellText(0, grid()->currentRow()));
}

}  // namespace
