// TImage: a picture drawn at its own size at the control's top-left corner, not stretched,
// taking no input. User-interface thread only.
#pragma once

#include <QImage>
#include <QWidget>

class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent = nullptr);
  void setPicture(const QImage& picture);
  QImage picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};
