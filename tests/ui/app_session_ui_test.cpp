// What the application gives the data layer: number formats from the locale, the wait cursors
// of engine work and the "Database Login" dialog.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "forms/LocaleSettings.h"
#include "forms/LoginDialog.h"
#include "forms/WaitCursor.h"

namespace {

TEST(LocaleSettings, NumbersAndMoneyFollowTheLocale) {
  const struct {
    const char* locale;
    char decimal;
    std::string thousands, currency;
    int format, negFormat, decimals;
  } cases[] = {
      {"en_US", '.', ",", "$", 0, 0, 2},       // $1, ($1)
      {"de_DE", ',', ".", "€", 3, 8, 2},       // 1 €, -1 €
      {"uk_UA", ',', "\u00A0", "₴", 3, 8, 2},  // no-break space between groups
      {"ja_JP", '.', ",", "\uFFE5", 0, 0, 0},  // yen without decimals
      {"C", '.', ",", "$", 0, 1, 2},           // the defaults stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // The expected values in the table come from QLocale. Where the locale gives nothing, "C"
    // keeps the defaults.
    const TFormatSettings s = forms::formatSettingsOf(QLocale(c.locale));
    EXPECT_EQ(s.decimalSeparator, c.decimal);
    EXPECT_EQ(s.thousandSeparator, c.thousands);
    EXPECT_EQ(s.currencyString, c.currency);
    EXPECT_EQ(s.currencyFormat, c.format);
    EXPECT_EQ(s.negCurrFormat, c.negFormat);
    EXPECT_EQ(s.currencyDecimals, c.decimals);
  }
}

// Returns the arrow when no override is set. Because "arrow" and "no override" look the same here,
// the tests also check overrideCursor() against nullptr.
Qt::CursorShape overrideShape() {
  const QCursor* c = QApplication::overrideCursor();
  return c ? c->shape() : Qt::ArrowCursor;
}

TEST(WaitCursor, SqlCursorWhileCallsComeAndDefaultAfterQuiet) {
  SqlWaitCursor cursor;
  cursor.sqlCallStarted();
  EXPECT_EQ(overrideShape(), Qt::BusyCursor);
  cursor.sqlCallStarted();  // a second call keeps it
  EXPECT_EQ(overrideShape(), Qt::BusyCursor);
  // QTRY polls while running the event loop for up to 2000 ms, so the return to the default is
  // driven from that loop once the calls fall quiet.
  QTRY_COMPARE_WITH_TIMEOUT(overrideShape(), Qt::ArrowCursor, 2000);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  cursor.sqlCallStarted();
  // sqlCallsStopped restores the default at once, with no quiet period.
  cursor.sqlCallsStopped();  // a failure: the default comes back at once
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(WaitCursor, HourglassAroundTheStartOnlyOverTheDefaultCursor) {
  SqlWaitCursor cursor;
  cursor.startBegins();
  EXPECT_EQ(overrideShape(), Qt::WaitCursor);
  cursor.startEnds();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // When another override is already set, startBegins leaves it in place and startEnds does not
  // remove it.
  QApplication::setOverrideCursor(Qt::CrossCursor);
  cursor.startBegins();
  EXPECT_EQ(overrideShape(), Qt::CrossCursor);
  cursor.startEnds();
  EXPECT_EQ(overrideShape(), Qt::CrossCursor);
  // Balances the set above, so later tests start with no override.
  QApplication::restoreOverrideCursor();
}

// Answers the next login dialog: checks what it shows, then types and presses a button.
void answerLogin(bool ok, const QString& password, int passwordLimit, QStringList& seen) {
  // The zero timer runs the lambda once login() has opened its dialog and is waiting in its event
  // loop. `seen` is captured by reference and must outlive that call. An ASSERT failure only
  // leaves the lambda, not the test.
  QTimer::singleShot(0, [=, &seen] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    seen << dialog->windowTitle();
    for (QLabel* l : dialog->findChildren<QLabel*>()) seen << l->text();
    auto* user = dialog->findChild<QLineEdit*>("UserName");
    auto* secret = dialog->findChild<QLineEdit*>("Password");
    seen << (dialog->focusWidget() == secret ? "focus:password" : "focus:user");
    EXPECT_EQ(user->maxLength(), 31);
    EXPECT_EQ(secret->maxLength(), passwordLimit);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    secret->setText(password);
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      // The button texts keep their '&' mnemonic markers.
      if (b->text() == (ok ? "&OK" : "Cancel")) b->click();
    }
  });
}

TEST(LoginDialog, GivesUserNameAndPasswordOrCancels) {
  LoginDialog prompt;
  QStringList seen;
  std::string user = "teacher";
  engine::SecretText password;
  answerLogin(true, "s3cret", 31, seen);
  // The user name given is kept, and the focus starts on the password.
  EXPECT_TRUE(prompt.login("STANDARD1", user, password, false));
  EXPECT_EQ(user, "teacher");
  EXPECT_EQ(password.view(), "s3cret");
  EXPECT_EQ(seen, QStringList({"Database Login", "Database:", "STANDARD1",
                               "&User Name:", "&Password:", "focus:password"}));

  seen.clear();
  std::string nobody;
  engine::SecretText none;
  answerLogin(false, "typed", 31, seen);
  // Cancel gives false and leaves the password empty. With no user name, the focus starts on the
  // user name field.
  EXPECT_FALSE(prompt.login("STANDARD1", nobody, none, false));
  EXPECT_EQ(none.view(), "");
  EXPECT_TRUE(seen.contains("focus:user"));
}

// A server's password is taken whole, however long; a local login keeps its 31 characters.
TEST(LoginDialog, TakesAServersPasswordWhole) {
  const std::string longer = "Forty-character password: ÄäÖö 12345678!";
  // Counts characters, not UTF-8 bytes; the non-ASCII letters make the byte count higher.
  ASSERT_EQ(QString::fromStdString(longer).size(), 40);
  LoginDialog prompt;
  for (const bool server : {true, false}) {
    QStringList seen;
    std::string user = "ann";
    engine::SecretText password;
    // 32767 is QLineEdit's default maxLength, so the server's dialog sets no limit of its own.
    answerLogin(true, QString::fromStdString(longer), server ? 32767 : 31, seen);
    ASSERT_TRUE(prompt.login("CLASS", user, password, server));
    // The password is decoded from UTF-8 before the comparison, so the local cut falls after 31
    // characters, not 31 bytes.
    EXPECT_EQ(QString::fromUtf8(password.view().data(), password.view().size()),
              QString::fromStdString(longer).left(server ? 40 : 31));
  }
}

}  // namespace
