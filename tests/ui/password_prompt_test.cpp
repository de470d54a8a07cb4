// The "Enter password" dialog through the real window: Exec on a protected table brings it up;
// its enabling and focus rules, its buttons' effect on the session's passwords, OK that comes
// back on a wrong password and Cancel that fails with the engine's message; the wait cursor
// while a password's key is derived.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Unit1.h"
#include "data/Prompts.h"
#include "data/TQuery.h"
#include "data/TSession.h"
#include "forms/TBitBtn.h"
#include "forms/TMemo.h"
#include "support/FormFixture.h"
#include "support/app_modal_watcher.h"

namespace {

// The engine's message for the table, as the error box shows it.
const QString kTableLocked = "The table is protected by a password.\nmarks.db (line 1, column 15)";

// Answers each "Enter password" dialog that comes up with the next of `steps`; a dialog beyond
// them is cancelled. Counts the dialogs.
class PromptScript {
 public:
  using Step = std::function<void(QDialog&)>;
  explicit PromptScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  int shown() const { return shown_; }

 private:
  void poll() {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || d->objectName() != "PasswordDialog" || !d->isVisible() ||
        d->property("answered").toBool())
      return;
    d->setProperty("answered", true);
    const std::size_t n = static_cast<std::size_t>(shown_++);
    if (n < steps_.size()) {
      steps_[n](*d);
    } else {
      QTest::mouseClick(d->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    }
  }
  QTimer timer_;
  std::vector<Step> steps_;
  int shown_ = 0;
};

QLineEdit* input(QDialog& d) {
  return d.findChild<QLineEdit*>("Password");
}
void press(QDialog& d, const char* name) {
  QTest::mouseClick(d.findChild<QPushButton*>(name), Qt::LeftButton);
}
void type(QDialog& d, const char* text) {
  QTest::keyClicks(input(d), text);
}

class PasswordPromptTest : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    if (!protectedOnce) {
      exec("CREATE TABLE marks.db (who VARCHAR(20), mark INTEGER)");
      exec("INSERT INTO marks.db VALUES ('Ann', 5), ('Bob', 4)");
      exec("ALTER TABLE marks.db SET PASSWORD 'pw'");
      QFile f(dataDir + "/marks.db");
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      ASSERT_FALSE(f.read(16).startsWith("SQLite format 3")) << "the table was not protected";
      protectedOnce = true;
    }
    lock();
  }
  // As a learner's run: the session holds no password and has no table open.
  void lock() {
    TSession& session = TSession::defaultSession();
    form->Query1->Close();
    session.Close();
    session.removeAllPasswords();
  }
  QStringList selectMarks() { return exec("SELECT * FROM marks.db"); }

  static inline bool protectedOnce = false;
};

TEST_F(PasswordPromptTest, ShowsItsControlsAndFollowsTheEnablingAndFocusRules) {
  struct Row {
    const char* action;  // what was done last
    std::function<void(QDialog&)> act;
    bool add, remove, ok;  // enabled afterwards
    const char* text;      // the input's text afterwards
  };
  const std::vector<Row> rows = {
      {"shown", [](QDialog&) {}, false, false, false, ""},
      {"a character typed", [](QDialog& d) { type(d, "x"); }, true, true, true, "x"},
      {"the input emptied", [](QDialog& d) { QTest::keyClick(input(d), Qt::Key_Backspace); },
       false, false, false, ""},
      {"Add", [](QDialog& d) { type(d, "wrong"), press(d, "Add"); }, false, false, true, ""},
      {"typed after Add", [](QDialog& d) { type(d, "abc"); }, true, true, true, "abc"},
      {"Remove", [](QDialog& d) { press(d, "Remove"); }, false, false, true, ""},
      {"typed again", [](QDialog& d) { type(d, "q"); }, true, true, true, "q"},
      {"Remove all", [](QDialog& d) { press(d, "RemoveAll"); }, true, true, true, "q"},
  };
  QStringList seen;
  PromptScript script({[&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Enter password");
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
    auto* group = d.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Password");
    QStringList inGroup, below;
    for (QPushButton* b : d.findChildren<QPushButton*>())
      (b->parentWidget() == group ? inGroup : below) << b->text();
    EXPECT_EQ(inGroup, QStringList({"&Add", "&Remove", "Re&move all"}));
    EXPECT_EQ(below, QStringList({"&OK", "Cancel"}));
    QLineEdit* in = input(d);
    ASSERT_EQ(in->parentWidget(), group);
    EXPECT_EQ(in->echoMode(), QLineEdit::Password);
    EXPECT_EQ(in->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, in), '*');
    for (const Row& r : rows) {
      SCOPED_TRACE(r.action);
      r.act(d);
      EXPECT_EQ(d.findChild<QPushButton*>("Add")->isEnabled(), r.add);
      EXPECT_EQ(d.findChild<QPushButton*>("Remove")->isEnabled(), r.remove);
      EXPECT_EQ(d.findChild<QPushButton*>("OK")->isEnabled(), r.ok);
      EXPECT_EQ(in->text(), r.text);
      EXPECT_EQ(d.focusWidget(), in);
    }
    press(d, "Cancel");
  }});
  // Cancel: the open fails with the engine's message for the table, and nothing is shown.
  EXPECT_EQ(selectMarks().join("|").toStdString(), kTableLocked.toStdString());
  EXPECT_EQ(script.shown(), 1);
  EXPECT_FALSE(form->Query1->active());
}

TEST_F(PasswordPromptTest, OkRetriesUntilTheSessionHoldsThePassword) {
  const struct {
    const char* name;
    std::vector<PromptScript::Step> steps;
    int shown;  // dialogs until the table opened
  } cases[] = {
      {"a wrong password, then the right one",
       {[](QDialog& d) { type(d, "wrong"), press(d, "OK"); },
        [](QDialog& d) { type(d, "pw"), press(d, "OK"); }},
       2},
      {"the right one added, then OK on an empty input",
       {[](QDialog& d) { type(d, "pw"), press(d, "Add"), press(d, "OK"); }},
       1},
      {"the right one added and removed again",
       {[](QDialog& d) { type(d, "pw"), press(d, "Add"), type(d, "pw"), press(d, "Remove"),
                         press(d, "OK"); },
        [](QDialog& d) { type(d, "pw"), press(d, "OK"); }},
       2},
      {"the right one added, then every password removed",
       {[](QDialog& d) { type(d, "pw"), press(d, "Add"), press(d, "RemoveAll"), press(d, "OK"); },
        [](QDialog& d) { type(d, "pw"), press(d, "OK"); }},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lock();
    PromptScript script(c.steps);
    EXPECT_EQ(selectMarks(), QStringList());
    EXPECT_EQ(script.shown(), c.shown);
    ASSERT_TRUE(form->Query1->active());
    EXPECT_EQ(form->Query1->recordCount(), 2);
    // The password holds for the rest of the run: the next statement asks nothing.
    PromptScript none({});
    EXPECT_EQ(exec("SELECT * FROM marks.db WHERE mark = 5"), QStringList());
    EXPECT_EQ(none.shown(), 0);
    EXPECT_EQ(form->Query1->recordCount(), 1);
  }
}

// The window's wait cursor, watched: what the user sees just after each report of engine work
// (on a directory alias the only one is a password's key being derived, which holds the
// window for a second or more without returning to its event loop).
class CursorWatch : public TWaitCursor {
 public:
  explicit CursorWatch(TSession& session) : session_(session), real_(session.waitCursor()) {
    session_.setWaitCursor(this);
  }
  ~CursorWatch() override { session_.setWaitCursor(real_); }
  void startBegins() override { real_->startBegins(); }
  void startEnds() override { real_->startEnds(); }
  void sqlCallStarted() override {
    real_->sqlCallStarted();
    duringWork << shown();
  }
  void sqlCallsStopped() override { real_->sqlCallsStopped(); }
  static Qt::CursorShape shown() {
    const QCursor* c = QApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
  }
  QList<Qt::CursorShape> duringWork;

 private:
  TSession& session_;
  TWaitCursor* real_;
};

// Deriving a key shows the wait cursor, and the default one comes back after it: before a
// prompt that comes back on a wrong password, and once the result or the message is shown.
TEST_F(PasswordPromptTest, AKeyIsDerivedUnderTheWaitCursor) {
  const struct {
    const char* name;
    std::vector<PromptScript::Step> steps;  // the dialogs beyond them are cancelled
    bool opens;
  } cases[] = {
      {"the right password", {[](QDialog& d) { type(d, "pw"), press(d, "OK"); }}, true},
      {"a wrong password, then the right one",
       {[](QDialog& d) { type(d, "wrong"), press(d, "OK"); },
        [](QDialog& d) { type(d, "pw"), press(d, "OK"); }},
       true},
      {"a wrong password, then Cancel",
       {[](QDialog& d) { type(d, "wrong"), press(d, "OK"); }},
       false},
  };
  ASSERT_NE(TSession::defaultSession().waitCursor(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lock();
    CursorWatch watch(TSession::defaultSession());
    QList<Qt::CursorShape> atPrompt;
    std::vector<PromptScript::Step> steps;
    for (const PromptScript::Step& step : c.steps)
      steps.push_back([&atPrompt, step](QDialog& d) {
        atPrompt << CursorWatch::shown();
        step(d);
      });
    PromptScript script(std::move(steps));
    const QStringList shown = selectMarks();
    EXPECT_EQ(shown.isEmpty(), c.opens) << shown.join("|").toStdString();
    EXPECT_EQ(form->Query1->active(), c.opens);
    ASSERT_FALSE(watch.duringWork.isEmpty()) << "no wait cursor while the key was derived";
    for (Qt::CursorShape s : watch.duringWork) EXPECT_EQ(s, Qt::BusyCursor);
    for (Qt::CursorShape s : atPrompt) EXPECT_EQ(s, Qt::ArrowCursor) << "over the prompt";
    QTRY_COMPARE(CursorWatch::shown(), Qt::ArrowCursor);
  }
}

}  // namespace
