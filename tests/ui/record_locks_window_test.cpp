// Record locks met in the real window while another running copy of the program edits one
// record of the same table: the other records stay editable and the statements that leave the
// held record alone run; typing into the held record and statements that would change it are
// refused in the error box; killing the other copy frees its record at once.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "Unit1.h"
#include "browse/TDBGrid.h"
#include "data/TField.h"
#include "data/TQuery.h"
#include "data/TSession.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"
#include "support/FormFixture.h"
#include "support/app_modal_watcher.h"

namespace {

const QString kNoCursor = "Error creating cursor handle.";
const QString kLocked = "Record locked by another user.";

class LockedElsewhere : public ExecFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    ASSERT_EQ(exec("SELECT * FROM grabli.db"), QStringList());  // makes the sample table
    holdElsewhere(2);
  }
  void TearDown() override {
    endHolder();
    FormFixture::TearDown();
  }

  // Starts the other copy: its own session edits the record with key `keyyy` and keeps the
  // edit open until the process is killed.
  void holdElsewhere(int keyyy) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder = fork();
    if (holder == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed hard
      close(ready[0]);
      try {
        TSession session("Elsewhere");
        TQuery q("Query1");
        q.setSessionName("Elsewhere");
        q.setDatabaseName("STANDARD1");
        q.setRequestLive(true);
        q.SQL().setText("SELECT * FROM grabli.db WHERE Keyyy = " + std::to_string(keyyy));
        q.Open();
        q.Edit();
        char byte = 'L';
        if (write(ready[1], &byte, 1) == 1)
          for (;;) pause();
      } catch (...) {
      }
      _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    // Only the child writes: one that fails ends the wait with nothing read.
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other copy could not start its edit";
    close(ready[0]);
  }
  void endHolder() {
    if (holder <= 0) return;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    holder = -1;
  }

  // Types `text` into the PhoneName cell of the record numbered `recNo`, as a user does.
  QStringList typeInto(std::int64_t recNo, const QString& text) {
    form->Query1->setRecNo(recNo);
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form));
    form->DBGrid1->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);
    QTest::keyClick(form->DBGrid1, Qt::Key_Home);
    for (int c = 0; c < 3; ++c) QTest::keyClick(form->DBGrid1, Qt::Key_Right);
    ModalWatcher watcher;
    for (QChar c : text) QTest::keyClick(focused(), c.toLatin1());
    return texts(watcher);
  }
  QStringList key(Qt::Key k) {
    ModalWatcher watcher;
    QTest::keyClick(focused(), k);
    return texts(watcher);
  }
  // The widget with the focus (the grid's editor once typing began), else the grid.
  QWidget* focused() const {
    QWidget* w = QApplication::focusWidget();
    return w ? w : form->DBGrid1;
  }
  // Name and price of the record with key `keyyy`, read afresh through the window.
  QString record(int keyyy) {
    EXPECT_EQ(exec("SELECT * FROM grabli.db WHERE Keyyy = " + QString::number(keyyy)),
              QStringList());
    if (form->Query1->isEmpty()) return "none";
    return QString::fromStdString(form->Query1->fieldByName("PhoneName")->asString() + "|" +
                                  form->Query1->fieldByName("Price")->displayText());
  }
  // The refusal names the table the user named and nothing of the other copy.
  static void expectRefused(const QStringList& boxes) {
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(kLocked)) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("grabli.db")) << boxes[0].toStdString();
    EXPECT_FALSE(boxes[0].contains(".tarvelin")) << boxes[0].toStdString();
  }

  pid_t holder = -1;
};

TEST_F(LockedElsewhere, OtherRecordsStayEditableAndTheHeldOneIsRefused) {
  ASSERT_EQ(exec("SELECT * FROM grabli.db"), QStringList());
  EXPECT_EQ(typeInto(1, "Zed"), QStringList());
  EXPECT_EQ(form->Query1->state(), dsEdit);
  EXPECT_EQ(key(Qt::Key_Down), QStringList()) << "the first record was written";
  expectRefused(typeInto(2, "Q"));
  EXPECT_EQ(form->Query1->state(), dsBrowse);
  EXPECT_EQ(typeInto(3, "Ray"), QStringList());
  EXPECT_EQ(key(Qt::Key_Up), QStringList());
  EXPECT_EQ(record(1), "Zed|$500.00");
  EXPECT_EQ(record(2), "Breeze Pro|$1,250.00");
  EXPECT_EQ(record(3), "Ray|$320.00");
}

TEST_F(LockedElsewhere, StatementsOverTheHeldRecordAreRefusedAndOthersRun) {
  const struct {
    QString sql;
    bool refused;
  } cases[] = {
      {"UPDATE grabli.db SET Price = 1 WHERE Keyyy = 2", true},
      {"UPDATE grabli.db SET Price = Price + 1", true},
      {"DELETE FROM grabli.db WHERE Keyyy = 2", true},
      {"UPDATE grabli.db SET Price = 2 WHERE Keyyy = 3", false},
      {"DELETE FROM grabli.db WHERE Keyyy = 4", false},
      {"INSERT INTO grabli.db (PhoneName, Model) VALUES ('Nova', 'Orbi')", false},
  };
  const QString first = record(1), second = record(2), third = record(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.toStdString());
    const QStringList boxes = exec(c.sql);
    if (c.refused) {
      expectRefused(boxes);
    } else {
      EXPECT_EQ(boxes, QStringList{kNoCursor});
    }
  }
  EXPECT_EQ(record(1), first) << "a refused statement changes nothing";
  EXPECT_EQ(record(2), second);
  EXPECT_EQ(record(3), third.section('|', 0, 0) + "|$2.00");
  EXPECT_EQ(record(4), "none");
  ASSERT_EQ(exec("SELECT * FROM grabli.db WHERE PhoneName = 'Nova'"), QStringList());
  EXPECT_EQ(form->Query1->recordCount(), 1);
}

TEST_F(LockedElsewhere, KillingTheOtherCopyFreesItsRecordAtOnce) {
  ASSERT_EQ(exec("SELECT * FROM grabli.db"), QStringList());
  expectRefused(typeInto(2, "Q"));
  endHolder();
  ASSERT_EQ(exec("SELECT * FROM grabli.db"), QStringList());
  EXPECT_EQ(typeInto(2, "Freed"), QStringList());
  EXPECT_EQ(form->Query1->state(), dsEdit);
  EXPECT_EQ(key(Qt::Key_Up), QStringList());
  EXPECT_EQ(record(2), "Freed|$1,250.00");
  EXPECT_EQ(exec("UPDATE grabli.db SET Price = 7 WHERE Keyyy = 2"), QStringList{kNoCursor});
}

}  // namespace
