// The navigator's Cancel in the real window, on a folder of table files and on a server
// database: after typing into a cell (and after a save the database refused), ✗ drops the
// typed text from the grid, which shows the stored value again, and clicks move as usual. After
// another user changed the record, a new edit shows their value in the cell editor.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <optional>

#include "Unit1.h"
#include "browse/TDBGrid.h"
#include "browse/TDBNavigator.h"
#include "common/ChildProcess.h"
#include "common/ServerSchema.h"
#include "common/TempAliases.h"
#include "data/Exceptions.h"
#include "data/TQuery.h"
#include "data/TSession.h"
#include "support/FormFixture.h"
#include "support/LoginAnswerer.h"
#include "support/app_modal_watcher.h"

namespace {

enum class Alias { TableFiles, Server };

class GridCancel : public ExecFixture, public ::testing::WithParamInterface<Alias> {
 protected:
  void SetUp() override {
    const char* columns = "(Code INTEGER PRIMARY KEY, Name VARCHAR(10))";
    const char* rows = "VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five')";
    if (GetParam() == Alias::Server) {
      TARVELIN_REQUIRE_SERVER(place);
      schema.emplace(place);
      schema->exec(std::string("CREATE TABLE cancels ") + columns);
      schema->exec(std::string("INSERT INTO cancels ") + rows);
      aliases.emplace();
      aliases->writeConfig(schema->aliasSection("STANDARD1"));
      ExecFixture::SetUp();
      login.emplace();
    } else {
      ExecFixture::SetUp();
      exec("DROP TABLE cancels.db");  // left by an earlier test of this program, or absent
      ASSERT_EQ(exec(QString("CREATE TABLE cancels.db ") + columns),
                QStringList{"Error creating cursor handle."});
      ASSERT_EQ(exec(QString("INSERT INTO cancels.db ") + rows),
                QStringList{"Error creating cursor handle."});
    }
    ASSERT_EQ(exec("SELECT * FROM cancels.db ORDER BY Code"), QStringList());
  }
  void TearDown() override {
    if (form) ExecFixture::TearDown();
    login.reset();
    aliases.reset();
    schema.reset();
  }

  // A left click on the cell of data row `row` (from 0) in column `col`; the boxes it brought.
  QStringList clickCell(int col, int row) {
    activate();
    ModalWatcher watcher;
    QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {},
                      form->DBGrid1->cellRect(col, row).center());
    return texts(watcher);
  }
  // The window active again after a box, as the user's next click or key finds it.
  void activate() {
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form));
  }
  QStringList type(const QString& text) {
    activate();
    ModalWatcher watcher;
    QTest::keyClicks(QApplication::focusWidget(), text);
    return texts(watcher);
  }
  QStringList navigator(TNavigateBtn which) {
    ModalWatcher watcher;
    QTest::mouseClick(form->DBNavigator1->button(which), Qt::LeftButton);
    return texts(watcher);
  }
  // The cell editor's text while it is open, else empty.
  QString editorText() const {
    QLineEdit* editor = form->DBGrid1->inplaceEditor();
    return editor && form->DBGrid1->editorOpen() ? editor->text() : QString();
  }
  std::int64_t code() const { return form->Query1->fieldByName("Code")->asInteger(); }
  // Another user's statement on the table (named %1 in `statement`): on the server through a
  // connection of its own, on table files from another process with its own engine.
  void changeElsewhere(const QString& statement) {
    const std::string sql = statement.arg(schema ? "cancels" : "cancels.db").toStdString();
    if (schema) {
      schema->exec(sql);
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      testing_support::inChild([&] {
        TSession session("Elsewhere");
        TQuery other("Query1");
        other.setSessionName("Elsewhere");
        other.setDatabaseName("STANDARD1");
        other.SQL().setText(sql);
        try {
          other.Open();
        } catch (const EDatabaseError& e) {  // a statement with no result says so
          return std::string(e.what()).rfind("Error creating cursor handle", 0) == 0 ? 0 : 3;
        }
        return 2;
      });
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's statement failed";
  }

  std::optional<testing_support::ServerSchema> schema;
  std::optional<testing_support::TempAliases> aliases;
  std::optional<LoginAnswerer> login;
};

TEST_P(GridCancel, CancelShowsTheStoredValueAndClicksMoveAsUsual) {
  const struct {
    const char* what;
    bool refusedSave;  // a key already used is typed and saved first, which the database refuses
  } cases[] = {{"typed, then cancelled", false}, {"typed, refused, typed, cancelled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(exec("SELECT * FROM cancels.db ORDER BY Code"), QStringList());
    EXPECT_EQ(clickCell(1, 1), QStringList());
    if (c.refusedSave) {
      EXPECT_EQ(clickCell(0, 1), QStringList());
      EXPECT_EQ(type("3"), QStringList());
      EXPECT_EQ(navigator(nbPost).size(), 1) << "the key is used";
      EXPECT_EQ(form->Query1->state(), dsEdit);
      activate();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(type("zzz"), QStringList());
    EXPECT_EQ(editorText(), "zzz");
    EXPECT_EQ(navigator(nbCancel), QStringList());
    EXPECT_EQ(form->Query1->state(), dsBrowse);
    EXPECT_EQ(code(), 2);
    EXPECT_NE(editorText(), "zzz");
    EXPECT_EQ(form->DBGrid1->cellText(1, 1), "two");
    EXPECT_EQ(form->DBGrid1->cellText(0, 1), "2");
    EXPECT_EQ(clickCell(1, 4), QStringList()) << "a click moves, without a box";
    EXPECT_EQ(code(), 5);
    EXPECT_EQ(form->Query1->state(), dsBrowse);
  }
  ASSERT_EQ(exec("SELECT * FROM cancels.db WHERE Name = 'two' AND Code = 2"), QStringList());
  EXPECT_EQ(form->Query1->recordCount(), 1) << "nothing was saved";
}

// Another user changes the record shown. On the server, where nothing holds the record while it
// is edited (the save compares it with what the edit read), they change it while this user
// types: the save is refused, Escape drops the edit.
// Table files lock the record being edited, so there they change it before the edit begins.
// Then Edit: the cell editor shows their value (not the typed text, nor the value read before),
// and what is typed now is saved over it.
TEST_P(GridCancel, AfterAnotherUsersChangeEditShowsTheirValueInTheEditor) {
  const QString change = "UPDATE %1 SET Name = 'theirs' WHERE Code = 2";
  EXPECT_EQ(clickCell(1, 1), QStringList());
  if (GetParam() == Alias::Server) {
    EXPECT_EQ(type("zzz"), QStringList());
    ASSERT_EQ(form->Query1->state(), dsEdit);
    changeElsewhere(change);
    const QStringList said = navigator(nbPost);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith("The record was changed by another user."))
        << said[0].toStdString();
    EXPECT_EQ(form->Query1->state(), dsEdit);
    activate();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(form->Query1->state(), dsBrowse);
  } else {
    changeElsewhere(change);
  }
  EXPECT_EQ(form->DBGrid1->cellText(1, 1), "two") << "the grid shows what it read";

  EXPECT_EQ(navigator(nbEdit), QStringList());
  EXPECT_EQ(form->Query1->state(), dsEdit);
  EXPECT_EQ(form->DBGrid1->cellText(1, 1), "theirs");
  activate();
  if (!form->DBGrid1->editorOpen()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
  EXPECT_EQ(editorText(), "theirs");
  EXPECT_EQ(type("!"), QStringList());
  EXPECT_EQ(editorText(), "theirs!");
  EXPECT_EQ(navigator(nbPost), QStringList());
  EXPECT_EQ(form->Query1->state(), dsBrowse);
  ASSERT_EQ(exec("SELECT Name FROM cancels.db WHERE Code = 2"), QStringList());
  EXPECT_EQ(form->Query1->fieldByName("Name")->asString(), "theirs!");
}

INSTANTIATE_TEST_SUITE_P(BothAliasTypes, GridCancel,
                         ::testing::Values(Alias::TableFiles, Alias::Server), [](const auto& info) {
                           return info.param == Alias::Server ? "Server" : "TableFiles";
                         });

}  // namespace
