// The main window as its form definition builds it: window properties, every control's place,
// size, font and colours, creation order, first focus, keyboard focus order, the picture.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include "Pictures.h"
#include "Unit1.h"
#include "browse/TDBGrid.h"
#include "browse/TDBNavigator.h"
#include "data/TQuery.h"
#include "support/FormFixture.h"
#include "forms/TBitBtn.h"
#include "forms/TImage.h"
#include "forms/TMemo.h"

namespace {

// control is a shorter name for the fixture's child lookup by object name.
class FormTest : public FormFixture {
 protected:
  QWidget* control(const char* name) { return child(name); }
};

TEST_F(FormTest, WindowIsFixedTitledAndCentred) {
  EXPECT_EQ(form->windowTitle(), "Тарвелін (2011)");
  EXPECT_EQ(form->size(), QSize(800, 600));
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form->windowIcon().isNull());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect outer = form->frameGeometry();
  // The frame is centred and clamped to 0 on a small screen. For example, on a 1920×1080 screen an
  // 816×639 frame gives left (1920−816)/2 = 552 and top (1080−639)/2 = 220.
  EXPECT_EQ(outer.left(), std::max(0, (screen.width() - outer.width()) / 2));
  EXPECT_EQ(outer.top(), std::max(0, (screen.height() - outer.height()) / 2));
}

TEST_F(FormTest, ControlsStandWhereTheFormDefinitionPutsThem) {
  const QColor buttonBlue(0, 128, 255);
  const struct {
    const char* name;
    QRect geometry;
    bool bold;
    // The rows are listed in creation order, and the loop at the top of the test compares that
    // order with the form's children.
    QColor fontColor;  // invalid: not checked here
  } table[] = {
      {"Image1", {0, 0, 800, 600}, false, {}},
      {"DBGrid1", {16, 80, 625, 361}, false, QColor(0, 255, 255)},
      {"DBNavigator1", {24, 456, 610, 33}, false, {}},
      {"BitBtn1", {664, 56, 137, 41}, true, buttonBlue},
      {"BitBtn2", {664, 152, 137, 41}, true, buttonBlue},
      {"Memo1", {24, 504, 505, 89}, false, QColor(0, 0, 0)},
      {"BitBtn3", {664, 104, 137, 41}, true, buttonBlue},
      {"BitBtn4", {663, 200, 137, 41}, true, buttonBlue},
      {"BitBtn5", {663, 248, 137, 41}, true, buttonBlue},
      {"BitBtn6", {663, 296, 137, 41}, true, buttonBlue},
      {"BitBtn7", {663, 344, 137, 41}, true, buttonBlue},
      {"BitBtn8", {663, 392, 137, 41}, true, buttonBlue},
      {"BitBtn9", {663, 440, 137, 41}, true, buttonBlue},
      {"BitBtn10", {663, 488, 137, 41}, true, buttonBlue},
      {"BitBtn11", {663, 536, 137, 41}, true, buttonBlue},
      {"BitBtn12", {544, 504, 105, 89}, false, {}},
  };
  // Created in the order of the form definition: later controls lie above earlier ones.
  QStringList order;
  for (QObject* child : form->children()) {
    // Children that are not widgets are skipped, so only controls are compared.
    if (child->isWidgetType()) order << child->objectName();
  }
  QStringList expected;
  for (const auto& row : table) expected << row.name;
  EXPECT_EQ(order, expected);

  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    QWidget* w = control(row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), row.geometry);
    EXPECT_TRUE(w->isVisible());
    // The picture and the navigator are left out of the font checks.
    if (qstrcmp(row.name, "Image1") == 0 || qstrcmp(row.name, "DBNavigator1") == 0) continue;
    EXPECT_EQ(w->font().family(), "MS Sans Serif");
    EXPECT_EQ(w->font().pixelSize(), 13);
    EXPECT_EQ(w->font().bold(), row.bold);
    // Font colour is checked only on TBitBtn controls that have a valid colour, so the grid and
    // memo colours in the table are not tested here.
    if (auto* button = qobject_cast<TBitBtn*>(w); button && row.fontColor.isValid()) {
      EXPECT_EQ(button->fontColor(), row.fontColor);
    }
  }
  EXPECT_EQ(form->BitBtn12->text(), "Exec");
  EXPECT_EQ(form->BitBtn1->text(), "Простий з-ит");
  EXPECT_EQ(form->BitBtn3->text(), "Зміна порядку");
  EXPECT_EQ(form->BitBtn11->text(), "Параметр");
  // The first three buttons run one pixel past the client area.
  EXPECT_EQ(form->BitBtn1->geometry().right(), form->width());
  EXPECT_EQ(form->BitBtn4->geometry().right(), form->width() - 1);
}

TEST_F(FormTest, GridMemoAndDataComponentsHaveTheirColoursAndLinks) {
  EXPECT_EQ(form->DBGrid1->color(), QColor(8, 40, 110));
  EXPECT_EQ(form->DBGrid1->fontColor(), QColor(0, 255, 255));
  EXPECT_EQ(form->DBGrid1->titleFontColor(), QColor(255, 255, 255));
  EXPECT_EQ(form->DBGrid1->fixedColor(), QColor(153, 180, 209));
  EXPECT_EQ(form->Memo1->palette().color(QPalette::Base), QColor(240, 240, 240));
  EXPECT_EQ(form->Memo1->toPlainText(), "Запит\n");
  // lines() drops the empty line after the final line break that toPlainText keeps.
  EXPECT_EQ(form->Memo1->lines(), QStringList{"Запит"});
  EXPECT_EQ(form->Query1->databaseName(), "STANDARD1");
  EXPECT_TRUE(form->Query1->requestLive());
  EXPECT_FALSE(form->Query1->active());
  EXPECT_EQ(form->DBNavigator1->dataSource(), form->DataSource_main);
  EXPECT_EQ(form->DBNavigator1->hints(),
            QStringList({"Перший запис", "Попередній", "Наступний", "Останній запис", "Вставити",
                         "Видалити", "Редагувати", "Зберегти", "Відмінити", "Обновити"}));
}

TEST_F(FormTest, FontStandsInWithCyrillicLetters) {
  // QFontInfo reports the font actually used. The requested family is replaced by one that can
  // write Cyrillic, at the same pixel size.
  const QFontInfo info(form->BitBtn1->font());
  EXPECT_NE(info.family(), "MS Sans Serif");
  EXPECT_TRUE(QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::Cyrillic))
      << info.family().toStdString();
  EXPECT_EQ(info.pixelSize(), 13);
}

// This is a plain test with no form; it reads application-wide tooltip settings.
TEST(Hints, ShowAfterHalfASecondOnTheTooltipColour) {
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
  EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(255, 255, 225));
}

TEST_F(FormTest, FirstFocusIsOnTheFirstButton) {
  EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1);
}

// Tab order runs BitBtn1, DBGrid1, …, DBNavigator1, BitBtn2, Memo1, BitBtn3, …, BitBtn11, BitBtn12
// and wraps around at both ends. On a button, Left and Up move back in this order, while Right and
// Down move forward.
TEST_F(FormTest, KeysMoveTheFocusThroughTheTabOrder) {
  const struct {
    const char* from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* to;
  } cases[] = {
      {"BitBtn1", Qt::Key_Tab, Qt::NoModifier, "DBGrid1"},
      {"BitBtn1", Qt::Key_Backtab, Qt::ShiftModifier, "BitBtn12"},
      {"BitBtn12", Qt::Key_Tab, Qt::NoModifier, "BitBtn1"},
      {"BitBtn2", Qt::Key_Tab, Qt::NoModifier, "Memo1"},
      {"Memo1", Qt::Key_Tab, Qt::NoModifier, "BitBtn3"},
      {"BitBtn3", Qt::Key_Backtab, Qt::ShiftModifier, "Memo1"},
      {"BitBtn11", Qt::Key_Tab, Qt::NoModifier, "BitBtn12"},
      {"DBNavigator1", Qt::Key_Tab, Qt::NoModifier, "BitBtn2"},
      {"BitBtn2", Qt::Key_Left, Qt::NoModifier, "DBNavigator1"},
      {"BitBtn2", Qt::Key_Up, Qt::NoModifier, "DBNavigator1"},
      {"BitBtn1", Qt::Key_Right, Qt::NoModifier, "DBGrid1"},
      {"BitBtn1", Qt::Key_Down, Qt::NoModifier, "DBGrid1"},
      {"BitBtn1", Qt::Key_Left, Qt::NoModifier, "BitBtn12"},
      {"BitBtn12", Qt::Key_Down, Qt::NoModifier, "BitBtn1"},
      {"BitBtn4", Qt::Key_Right, Qt::NoModifier, "BitBtn5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    control(c.from)->setFocus();
    // If setFocus failed, the key would go to another widget, so the case stops here.
    ASSERT_EQ(QApplication::focusWidget(), control(c.from));
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), control(c.to));
  }
}

TEST_F(FormTest, PictureFollowsTheWindowComposition) {
  const QImage picture = form->Image1->picture();
  ASSERT_EQ(picture.size(), QSize(800, 600));
  EXPECT_EQ(picture.depth(), 24);
  const QColor green(20, 152, 54), grey(181, 187, 190), navy(6, 25, 86), blue(10, 58, 136);
  const struct {
    int x, y;
    QColor colour;
  } samples[] = {
      {0, 0, green},   {200, 50, green}, {799, 20, green}, {200, 51, grey},  {200, 63, grey},
      {500, 21, grey}, {500, 31, grey},  {0, 64, navy},    {100, 599, navy}, {165, 300, navy},
      {500, 32, blue}, {660, 599, blue}, {600, 100, blue}, {661, 100, grey}, {799, 599, grey},
      {659, 33, grey}, {640, 52, blue},
  };
  for (const auto& s : samples) {
    EXPECT_EQ(picture.pixelColor(s.x, s.y), s.colour) << s.x << "," << s.y;
  }
  // The panel's top has risen to row 32 by x = 345 and stays at row 64 on the left.
  EXPECT_NE(picture.pixelColor(350, 32), grey);
  EXPECT_EQ(picture.pixelColor(250, 63), grey);
  // Half way through the gradient.
  const QColor middle = picture.pixelColor(333, 400);
  // The midpoint of the gradient's green channel between 25 and 58 is (25 + 58) / 2 = 41, with a
  // tolerance of 1.
  EXPECT_NEAR(middle.green(), (25 + 58) / 2, 1);
  // A white label in the panel's top band, and none outside it.
  int white = 0;
  // The scan covers rows 32–79 and columns 300–660. Each white pixel found must lie inside the
  // label's box, 354–637 by 42–63.
  for (int y = 32; y < 80; ++y) {
    for (int x = 300; x < 661; ++x) {
      if (picture.pixelColor(x, y) == Qt::white) {
        ++white;
        EXPECT_TRUE(x >= 354 && x <= 637 && y >= 42 && y <= 63) << x << "," << y;
      }
    }
  }
  // More than 100 white pixels shows that the label was actually drawn.
  EXPECT_GT(white, 100);
}

}  // namespace
