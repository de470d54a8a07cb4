// The main window's form definition and the eleven example-button handlers: each replaces the
// query box's text with its template lines and touches nothing else.
// User-interface thread only.
#include "Unit1.h"

#include <QShortcut>

#include "Pictures.h"
#include "browse/TDBGrid.h"
#include "browse/TDBNavigator.h"
#include "data/TDataSource.h"
#include "data/TQuery.h"
#include "forms/Colors.h"
#include "forms/Fonts.h"
#include "forms/TApplication.h"
#include "forms/TBitBtn.h"
#include "forms/TImage.h"
#include "forms/TMemo.h"

TForm1* Form1 = nullptr;

namespace {

const QColor kGridBlue = colorFromStored(7219208);     // 8, 40, 110
const QColor kButtonBlue = colorFromStored(16744448);  // 0, 128, 255

}  // namespace

// Palette and font are set before createComponents, so the child controls start from them. The
// failure hookup comes last.
TForm1::TForm1(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Тарвелін (2011)"));
  setClientSize(800, 600);
  setWindowIcon(assets::applicationIcon());
  QPalette face = palette();
  face.setColor(QPalette::Window, clBtnFace);
  face.setColor(QPalette::WindowText, clWindow);
  setPalette(face);
  // Sized from scale(). The grid, memo and buttons each set a font from the same call as well,
  // instead of relying on this one.
  setFont(forms::formFont(scale()));
  createComponents();
  // With this window as the connection's context, Qt drops the connection when the window is
  // destroyed. Without an application object, no failure place is ever selected.
  if (Application)
    connect(Application, &TApplication::failureShown, this,
            [this](const Exception& failure) { showFailurePlace(failure); });
}

// DataSource_main and Query1 were created without this window as parent, so the destructor deletes
// them itself, after the direct child widgets.
TForm1::~TForm1() {
  // The controls go first (they hold links to the data source), then the data components;
  // the query closes on its way out and drops any unsaved record.
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete control;
  delete DataSource_main;
  delete Query1;
}

// Shared setup of the eleven template buttons: a 137 by 41 button at the given design position,
// with the blue caption colour. The caller binds the click handler.
TBitBtn* TForm1::exampleButton(const char* name, const QString& caption, int left, int top) {
  auto* button = new TBitBtn(this);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(scaled(left, top, 137, 41));
  button->setText(caption);
  button->setFont(forms::formFont(scale(), true));
  button->setFontColor(kButtonBlue);
  return button;
}

void TForm1::createComponents() {
  // Created first, because siblings made later are stacked above it. This keeps the full-window
  // background under every other control.
  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(scaled(0, 0, 800, 600));
  Image1->setPicture(assets::background());

  DBGrid1 = new TDBGrid(this);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setGeometry(scaled(16, 80, 625, 361));
  DBGrid1->setFont(forms::formFont(scale()));
  DBGrid1->setColor(kGridBlue);
  DBGrid1->setFontColor(clAqua);
  DBGrid1->setFixedColor(clActiveCaption);
  DBGrid1->setTitleFont(forms::formFont(scale()));
  DBGrid1->setTitleFontColor(clWindow);

  DBNavigator1 = new TDBNavigator(this);
  DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
  DBNavigator1->setGeometry(scaled(24, 456, 610, 33));
  // Ten hints, taken in order by the navigator's buttons. In English they read first, prior, next,
  // last, insert, delete, edit, post, cancel, refresh.
  DBNavigator1->setHints({QStringLiteral("Перший запис"), QStringLiteral("Попередній"),
                          QStringLiteral("Наступний"), QStringLiteral("Останній запис"),
                          QStringLiteral("Вставити"), QStringLiteral("Видалити"),
                          QStringLiteral("Редагувати"), QStringLiteral("Зберегти"),
                          QStringLiteral("Відмінити"), QStringLiteral("Обновити")});

  BitBtn1 = exampleButton("BitBtn1", QStringLiteral("Простий з-ит"), 664, 56);
  // Made without a parent, unlike the controls around it. It is linked to Query1 and to the grid
  // only once everything exists.
  DataSource_main = new TDataSource();
  BitBtn2 = exampleButton("BitBtn2", QStringLiteral("Складний к-рій"), 664, 152);

  Memo1 = new TMemo(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(scaled(24, 504, 505, 89));
  Memo1->setFont(forms::formFont(scale()));
  QPalette memo = Memo1->palette();
  memo.setColor(QPalette::Base, clMenuBar);
  memo.setColor(QPalette::Text, clBlack);
  Memo1->setPalette(memo);
  // A placeholder line. Any template button clears it together with whatever was typed.
  Memo1->setPlainText(QStringLiteral("Запит\n"));

  BitBtn3 = exampleButton("BitBtn3", QStringLiteral("Зміна порядку"), 664, 104);
  // Aimed at the STANDARD1 alias with a live result requested. Nothing is opened until Exec runs.
  Query1 = new TQuery("Query1");
  Query1->setDatabaseName("STANDARD1");
  Query1->setRequestLive(true);
  BitBtn4 = exampleButton("BitBtn4", QStringLiteral("Унікальні з-ня"), 663, 200);
  BitBtn5 = exampleButton("BitBtn5", QStringLiteral("Обчислювальне"), 663, 248);
  BitBtn6 = exampleButton("BitBtn6", QStringLiteral("Ств таблиці"), 663, 296);
  BitBtn7 = exampleButton("BitBtn7", QStringLiteral("Ств індекса"), 663, 344);
  BitBtn8 = exampleButton("BitBtn8", QStringLiteral("Сортування"), 663, 392);
  BitBtn9 = exampleButton("BitBtn9", QStringLiteral("Додав поля"), 663, 440);
  BitBtn10 = exampleButton("BitBtn10", QStringLiteral("Модифікація"), 663, 488);
  BitBtn11 = exampleButton("BitBtn11", QStringLiteral("Параметр"), 663, 536);

  BitBtn12 = new TBitBtn(this);
  BitBtn12->setObjectName(QStringLiteral("BitBtn12"));
  BitBtn12->setGeometry(scaled(544, 504, 105, 89));
  BitBtn12->setText(QStringLiteral("Exec"));
  // The caption's colour is "none", which names no colour: drawn in the window text colour.
  BitBtn12->setFont(forms::formFont(scale()));
  BitBtn12->setFontColor(clWindowText);

  // Names a screen reader says for the controls that show no caption of their own.
  Image1->setAccessibleName(QStringLiteral("Тарвелін SQL"));
  DBGrid1->setAccessibleName(QStringLiteral("Записи"));
  Memo1->setAccessibleName(QStringLiteral("Запит"));

  // References resolved once everything exists.
  DataSource_main->setDataSet(Query1);
  DBGrid1->setDataSource(DataSource_main);
  DBNavigator1->setDataSource(DataSource_main);

  // Tab follows this list, which matches the order the controls were created in, with Image1 left
  // out. The navigator is the only entry flagged false.
  setTabOrderList({{BitBtn1, true},
                   {DBGrid1, true},
                   {DBNavigator1, false},
                   {BitBtn2, true},
                   {Memo1, true},
                   {BitBtn3, true},
                   {BitBtn4, true},
                   {BitBtn5, true},
                   {BitBtn6, true},
                   {BitBtn7, true},
                   {BitBtn8, true},
                   {BitBtn9, true},
                   {BitBtn10, true},
                   {BitBtn11, true},
                   {BitBtn12, true}});

  // Handlers 1 to 6 and Exec are bound here, and 7 to 11 after the shortcuts. Each lambda passes
  // its own button as the unused sender.
  BitBtn1->setOnClick([this] { BitBtn1Click(BitBtn1); });
  BitBtn3->setOnClick([this] { BitBtn3Click(BitBtn3); });
  BitBtn2->setOnClick([this] { BitBtn2Click(BitBtn2); });
  BitBtn4->setOnClick([this] { BitBtn4Click(BitBtn4); });
  BitBtn5->setOnClick([this] { BitBtn5Click(BitBtn5); });
  BitBtn6->setOnClick([this] { BitBtn6Click(BitBtn6); });
  BitBtn12->setOnClick([this] { BitBtn12Click(BitBtn12); });
  // The keyboard's way to Exec: F5 anywhere in the window, Ctrl+Enter in the query box (Enter
  // alone makes a new line there). Each is a click on Exec: same handler, guard and error box,
  // and the focus stays where it is.
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // A window shortcut fires whichever control of this window has the focus, as long as the window
  // is active.
  f5->setContext(Qt::WindowShortcut);
  // click() goes through the button, so while Exec is disabled the key does nothing either.
  connect(f5, &QShortcut::activated, BitBtn12, &QAbstractButton::click);
  // Key_Return is the main keyboard's Enter and Key_Enter is the keypad's, so both Ctrl
  // combinations run the query.
  for (QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
    auto* run = new QShortcut(QKeySequence(keys), Memo1);
    // With the widget context, this fires only while Memo1 itself has the focus.
    run->setContext(Qt::WidgetShortcut);
    connect(run, &QShortcut::activated, BitBtn12, &QAbstractButton::click);
  }
  BitBtn7->setOnClick([this] { BitBtn7Click(BitBtn7); });
  BitBtn8->setOnClick([this] { BitBtn8Click(BitBtn8); });
  BitBtn9->setOnClick([this] { BitBtn9Click(BitBtn9); });
  BitBtn10->setOnClick([this] { BitBtn10Click(BitBtn10); });
  BitBtn11->setOnClick([this] { BitBtn11Click(BitBtn11); });
}

// Clears the box, then appends each line as Latin-1, which suits these ASCII templates. Each entry
// becomes one hard line, and Exec later passes each hard line on as one line of SQL.
void TForm1::showTemplate(std::initializer_list<const char*> lines) {
  Memo1->clearLines();
  for (const char* line : lines) Memo1->appendLine(QString::fromLatin1(line));
}

void TForm1::BitBtn1Click(QObject*) {
  showTemplate({"SELECT * FROM grabli.db"});
}

void TForm1::BitBtn3Click(QObject*) {
  showTemplate({"SELECT Keyyy, Price, Camera,PhoneName, Model FROM grabli.db"});
}

void TForm1::BitBtn2Click(QObject*) {
  // Two entries give two hard lines, so Query1 receives the SELECT and the WHERE clause as
  // separate lines.
  showTemplate({"SELECT * FROM grabli.db", "WHERE ((Price>1000)AND(Camera=true))"});
}

void TForm1::BitBtn4Click(QObject*) {
  showTemplate({"SELECT DISTINCT Model,PhoneName  FROM grabli.db"});
}

void TForm1::BitBtn5Click(QObject*) {
  showTemplate({"SELECT DISTINCT Model,PhoneName  FROM grabli.db"});
}

void TForm1::BitBtn6Click(QObject*) {
  showTemplate(
      {"CREATE TABLE test_table.db (Code AUTOINC, Alp VARCHAR(50)); ", "PRIMARY KEY (Code)"});
}

void TForm1::BitBtn7Click(QObject*) {
  showTemplate({"CREATE INDEX indTT ON grabli.db (Model, PhoneName)"});
}

void TForm1::BitBtn8Click(QObject*) {
  showTemplate({"SELECT * FROM grabli.db", "ORDER BY Model"});
}

void TForm1::BitBtn9Click(QObject*) {
  showTemplate({"ALTER TABLE grabli.db", "ADD Note SMALLINT"});
}

void TForm1::BitBtn10Click(QObject*) {
  // When run, a record priced 500 becomes 510, and it no longer matches the condition on a second
  // run.
  showTemplate({"UPDATE grabli.db", "SET Price=Price+10 WHERE PRICE = 500"});
}

void TForm1::BitBtn11Click(QObject*) {
  showTemplate({"SELECT * FROM grabli.db", "ORDER BY Model"});
}
