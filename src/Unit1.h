// TForm1: the main window: its form definition (every control and component with position,
// size, fonts, colours and tab order) and its event handlers. Handlers catch nothing: a
// failure goes to the application object. User-interface thread only.
#pragma once

#include "forms/TForm.h"

class Exception;
class TImage;
class TDBGrid;
class TDBNavigator;
class TBitBtn;
class TDataSource;
class TMemo;
class TQuery;

class TForm1 : public TForm {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The components of the form, owned by the window.
  TImage* Image1;
  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;
  TBitBtn* BitBtn1;
  TDataSource* DataSource_main;
  TBitBtn* BitBtn2;
  TMemo* Memo1;
  TBitBtn* BitBtn3;
  TQuery* Query1;
  TBitBtn* BitBtn4;
  TBitBtn* BitBtn5;
  TBitBtn* BitBtn6;
  TBitBtn* BitBtn7;
  TBitBtn* BitBtn8;
  TBitBtn* BitBtn9;
  TBitBtn* BitBtn10;
  TBitBtn* BitBtn11;
  TBitBtn* BitBtn12;

  // The handlers bound by the form definition; the sender is not used.
  void BitBtn1Click(QObject* Sender);
  void BitBtn3Click(QObject* Sender);
  void BitBtn2Click(QObject* Sender);
  void BitBtn4Click(QObject* Sender);
  void BitBtn5Click(QObject* Sender);
  void BitBtn6Click(QObject* Sender);
  void BitBtn12Click(QObject* Sender);
  void BitBtn7Click(QObject* Sender);
  void BitBtn8Click(QObject* Sender);
  void BitBtn9Click(QObject* Sender);
  void BitBtn10Click(QObject* Sender);
  void BitBtn11Click(QObject* Sender);

 private:
  // After the error box for a failed statement closed: the query box selects where it failed.
  void showFailurePlace(const Exception& failure);
  void createComponents();
  TBitBtn* exampleButton(const char* name, const QString& caption, int left, int top);
  void showTemplate(std::initializer_list<const char*> lines);
};

// The main window of the run; null until it is created.
extern TForm1* Form1;
