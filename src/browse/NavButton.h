// One button of the record navigator bar: a raised push button that shows a picture (black when
// enabled, embossed when disabled), never takes the keyboard focus, and may repeat its click
// while held. It knows nothing of data sets; its owner decides what a click does.
// User-interface thread only.
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QWidget>
#include <functional>

class NavButton : public QWidget {
 public:
  explicit NavButton(QWidget* parent);

  // The black picture on transparent; the disabled look is derived from its shape.
  void setGlyph(const QPixmap& glyph);
  void setFlat(bool flat);
  // The keyboard mark of the bar; the focus rectangle shows when the mark is set and the bar
  // has the keyboard focus.
  void setMarked(bool marked);
  bool isMarked() const { return marked_; }
  // Repeat of the click while the button is held on it: first after firstMs, then every nextMs.
  void setRepeat(bool repeat, int firstMs, int nextMs);
  // True while the left button holds it down and the pointer is on it.
  bool isDown() const { return pressed_ && underPointer_; }

  // Called on the left button's press on the enabled button (before any click).
  std::function<void()> onPress;
  // Called for each click: the release over the button, and each repeat. A failure it raises
  // stops the repeat and goes to the application object; the button is left idle.
  std::function<void()> onClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void release();
  void fire();
  QPixmap disabledGlyph() const;

  QPixmap glyph_;
  mutable QPixmap disabledGlyph_;
  bool flat_ = false;
  bool marked_ = false;
  bool pressed_ = false;
  bool underPointer_ = false;
  bool repeat_ = false;
  int repeatFirstMs_ = 400;
  int repeatNextMs_ = 100;
  QBasicTimer repeatTimer_;
};
