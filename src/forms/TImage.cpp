// TImage: paints its picture unscaled at the top-left corner. User-interface thread only.
#include "forms/TImage.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace {

// To a screen reader the control is a picture, named by its accessible name.
QAccessibleInterface* pictureFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TImage") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
  return nullptr;
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(pictureFactory), true);
  (void)factoryInstalled;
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
