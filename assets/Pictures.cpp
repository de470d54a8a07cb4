// The small pictures: application icon, grid indicator marks and navigator glyphs, black
// shapes on transparent drawn pixel by pixel so they stay crisp at their native size.
// User-interface thread only.
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace assets {
namespace {

QImage blank(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void dot(QImage& image, int x, int y) {
  image.setPixel(x, y, qRgba(0, 0, 0, 255));
}

void box(QImage& image, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) dot(image, x, y);
  }
}

// A triangle pointing left (dir = -1) or right (dir = +1) with its tip at column tipX,
// `half` columns deep and 2 * half + 1 rows high around row midY.
void sideTriangle(QImage& image, int tipX, int midY, int half, int dir) {
  for (int i = 0; i <= half; ++i) box(image, tipX - dir * i, midY - i, tipX - dir * i, midY + i);
}

QImage drawIndicator(Indicator kind) {
  QImage image = blank(10);
  switch (kind) {
    case Indicator::Arrow:
      sideTriangle(image, 7, 4, 4, +1);
      break;
    case Indicator::EditMark:  // I-beam
      box(image, 2, 1, 6, 1);
      box(image, 4, 1, 4, 8);
      box(image, 2, 8, 6, 8);
      break;
    case Indicator::InsertMark:  // small asterisk
      box(image, 4, 1, 4, 7);
      box(image, 1, 4, 7, 4);
      for (int i = -2; i <= 2; ++i) {
        dot(image, 4 + i, 4 + i);
        dot(image, 4 + i, 4 - i);
      }
      break;
  }
  return image;
}

void drawRefresh(QImage& image) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap));
  const QRectF circle(3, 3, 10, 10);
  painter.drawArc(circle, 90 * 16, 270 * 16);  // from the top, counter-clockwise to the right
  // Arrowhead at the arc's start (top), pointing right along the circle.
  QPainterPath head;
  head.moveTo(12, 3);
  head.lineTo(7.5, 0);
  head.lineTo(7.5, 6);
  head.closeSubpath();
  painter.fillPath(head, Qt::black);
}

QImage drawGlyph(NavGlyph glyph) {
  QImage image = blank(16);
  switch (glyph) {
    case NavGlyph::First:
      box(image, 4, 3, 5, 11);
      sideTriangle(image, 7, 7, 4, -1);
      break;
    case NavGlyph::Prior:
      sideTriangle(image, 5, 7, 4, -1);
      break;
    case NavGlyph::Next:
      sideTriangle(image, 10, 7, 4, +1);
      break;
    case NavGlyph::Last:
      sideTriangle(image, 8, 7, 4, +1);
      box(image, 10, 3, 11, 11);
      break;
    case NavGlyph::Insert:
      box(image, 3, 7, 12, 8);
      box(image, 7, 3, 8, 12);
      break;
    case NavGlyph::Delete:
      box(image, 3, 7, 12, 8);
      break;
    case NavGlyph::Edit:  // triangle pointing up
      for (int i = 0; i <= 5; ++i) box(image, 7 - i, 4 + i, 7 + i, 4 + i);
      break;
    case NavGlyph::Post: {
      QPainter painter(&image);
      painter.setPen(QPen(Qt::black, 2));
      painter.drawPolyline(QPolygon({QPoint(3, 8), QPoint(6, 11), QPoint(12, 4)}));
      break;
    }
    case NavGlyph::Cancel: {
      QPainter painter(&image);
      painter.setPen(QPen(Qt::black, 2));
      painter.drawLine(4, 4, 11, 11);
      painter.drawLine(11, 4, 4, 11);
      break;
    }
    case NavGlyph::Refresh:
      drawRefresh(image);
      break;
  }
  return image;
}

}  // namespace

void paintApplicationIcon(QPainter& painter) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
  painter.fillPath(frame, QColor(10, 58, 136));
  // The bands as shapes cut to the frame rather than through a clip, which a drawing in a
  // vector format does not keep.
  auto band = [&](const QRectF& rect, const QColor& colour) {
    QPainterPath path;
    path.addRect(rect);
    painter.fillPath(frame.intersected(path), colour);
  };
  band(QRectF(0, 0, 32, 9), QColor(20, 152, 54));
  band(QRectF(0, 9, 32, 3), QColor(181, 187, 190));
  // A white table: three rows of cells under the bands.
  painter.setPen(QPen(Qt::white, 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(6.5, 15.5, 19, 12));
  painter.drawLine(QPointF(6.5, 19.5), QPointF(25.5, 19.5));
  painter.drawLine(QPointF(6.5, 23.5), QPointF(25.5, 23.5));
  painter.drawLine(QPointF(13.5, 15.5), QPointF(13.5, 27.5));
  painter.restore();
}

QIcon applicationIcon() {
  static const QIcon icon = [] {
    QImage image = blank(32);
    QPainter painter(&image);
    paintApplicationIcon(painter);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
  }();
  return icon;
}


QImage indicator(Indicator kind) {
  return drawIndicator(kind);
}

QImage navigatorGlyph(NavGlyph glyph) {
  return drawGlyph(glyph);
}

}  // namespace assets
