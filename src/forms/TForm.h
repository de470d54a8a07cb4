// TForm: the base of a fixed window built from a form definition: fixed client size, no
// maximise, centred on the primary screen at first show, focus moved through an explicit tab
// order. Places nothing by itself after creation. User-interface thread only.
#pragma once

#include <QWidget>
#include <vector>

class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);

  // Sets the caption and the fixed client size (given at 96 dpi, scaled by scale()).
  void setClientSize(int width, int height);

  // The layout factor: the screen's logical resolution over 96 (exactly 1 at 96 dpi).
  double scale() const { return scale_; }
  int scaled(int pixels) const;
  QRect scaled(int left, int top, int width, int height) const;

  // The tab order: controls in order, each a tab stop or not (a non-stop is still reached by
  // the arrow keys on a button).
  struct TabEntry {
    QWidget* control;
    bool tabStop;
  };
  void setTabOrderList(std::vector<TabEntry> order);

  // The control after (or before) `from` in tab order, wrapping at the ends; only tab stops
  // when tabStopsOnly. Skips disabled and hidden controls. Null when there is none.
  QWidget* nextControl(QWidget* from, bool forward, bool tabStopsOnly) const;

  // Moves the focus as Tab (forward) or Shift+Tab does.
  bool focusNextPrevChild(bool next) override;

 signals:
  // The window was closed by any route.
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void centreOnScreen();

  double scale_ = 1.0;
  std::vector<TabEntry> tabOrder_;
  bool placed_ = false;
  bool focused_ = false;
  bool recentred_ = false;
  QSize lastFrame_;
};
