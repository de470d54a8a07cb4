// TBitBtn: the push button of the form: caption on one line centred both ways, its own font
// and caption colour, the platform's focus frame; a click, Space or Enter runs OnClick once.
// Arrow keys move the focus through the window's tab order. User-interface thread only.
#pragma once

#include <QPushButton>
#include <functional>

class TBitBtn : public QPushButton {
  Q_OBJECT
 public:
  explicit TBitBtn(QWidget* parent = nullptr);

  // The click handler; a failure it raises goes to the application object.
  void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

  // The caption colour (invalid: the platform's button text colour).
  void setFontColor(const QColor& color);
  QColor fontColor() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void runOnClick();

  std::function<void()> onClick_;
};
