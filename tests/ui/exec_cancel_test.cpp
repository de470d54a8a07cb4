// A runaway statement through the real window: while Exec's call runs on, the wait cursor stays,
// clicks and keys do nothing, and Escape or closing the window cancels the call, which then
// changes nothing. The user's input is posted before Exec is clicked: the event loop only sees
// it from inside the running call, exactly as input that comes while the window waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "Unit1.h"
#include "data/TField.h"
#include "data/TQuery.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"
#include "support/FormFixture.h"
#include "support/app_modal_watcher.h"

namespace {

const QString kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
// Slow for each record, so some records are changed before the cancel comes; slow enough in
// all (minutes) that it never ends before the watch starts on an idle machine either.
const QString kSlowUpdate =
    "UPDATE grabli.db SET Price = Price + 1 WHERE (SELECT count(*) FROM grabli.db a, grabli.db b, "
    "grabli.db c, grabli.db d, grabli.db e WHERE a.Keyyy + b.Keyyy > grabli.Keyyy) >= 0";

// Runs `during` when the event loop first delivers its event: from inside a running call.
class Probe : public QObject {
 public:
  explicit Probe(std::function<void()> during) : during_(std::move(during)) {
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    const QCursor* c = QApplication::overrideCursor();
    cursorDuringCall = c ? c->shape() : Qt::ArrowCursor;
    during_();
    return true;
  }
  Qt::CursorShape cursorDuringCall = Qt::ArrowCursor;

 private:
  std::function<void()> during_;
};

class ExecCancelTest : public ExecFixture {
 protected:
  double priceSum() {
    EXPECT_EQ(exec("SELECT sum(Price) AS S FROM grabli.db"), QStringList());
    return form->Query1->fieldByName("S")->asFloat();
  }
  // A click on an example button and typing, which must do nothing while the call runs.
  void postOtherInput() {
    const QPoint centre = form->BitBtn1->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          form->BitBtn1, new QMouseEvent(type, centre, form->BitBtn1->mapToGlobal(centre),
                                         Qt::LeftButton, type == QEvent::MouseButtonPress
                                                             ? Qt::LeftButton
                                                             : Qt::NoButton,
                                         Qt::NoModifier));
    QCoreApplication::postEvent(form->Memo1,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  }
};

TEST_F(ExecCancelTest, EscapeCancelsARunawayStatementAndNothingChanges) {
  const double before = priceSum();
  for (const QString& sql : {kEndless, kSlowUpdate}) {
    SCOPED_TRACE(sql.toStdString());
    Probe probe([&] {
      postOtherInput();
      QCoreApplication::postEvent(form->Memo1,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    EXPECT_EQ(exec(sql), QStringList{"The statement was cancelled."});
    EXPECT_EQ(probe.cursorDuringCall, Qt::BusyCursor);
    EXPECT_EQ(form->Memo1->toPlainText(), sql) << "input during the call did something";
    EXPECT_FALSE(form->Query1->active());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(priceSum(), before);
}

TEST_F(ExecCancelTest, ClosingTheWindowCancelsTheStatementAndCloses) {
  QSignalSpy closed(form, &TForm::closed);
  Probe probe([&] {
    postOtherInput();
    QCoreApplication::postEvent(form, new QCloseEvent);
  });
  // Cancelled because the user asked to close: no message, the window closes.
  EXPECT_EQ(exec(kEndless), QStringList());
  EXPECT_EQ(probe.cursorDuringCall, Qt::BusyCursor);
  EXPECT_FALSE(form->Query1->active());
  EXPECT_TRUE(closed.wait(5000));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Memo1->toPlainText(), kEndless);
}

}  // namespace
