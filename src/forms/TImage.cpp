// TImage: paints its picture unscaled at the top-left corner. User-interface thread only.
#include "forms/TImage.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void TImage::setPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  // The picture keeps its own pixels on a scaled screen.
  QImage shown = picture_;
  shown.setDevicePixelRatio(devicePixelRatioF());
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), shown);
}
