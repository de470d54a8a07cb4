// The window's 800 x 600 background: green band, grey stripe following its curve, blue panel
// with a left-to-right gradient and a rounded top-right corner, grey column, white label.
// Pure drawing; user-interface thread only (QPainter text needs the GUI application).
#include "Pictures.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace assets {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr QRgb kGreen = qRgb(20, 152, 54);
constexpr QRgb kGrey = qRgb(181, 187, 190);
constexpr int kPanelRight = 660;  // last column of the blue panel
constexpr double kCornerRadius = 20.0;

// Eases from a to b as x runs from x0 to x1 (half a cosine wave), flat outside.
double ease(double x, double x0, double x1, double a, double b) {
  const double u = std::clamp((x - x0) / (x1 - x0), 0.0, 1.0);
  return a + (b - a) * (1.0 - std::cos(std::numbers::pi * u)) / 2.0;
}

// Lower edge of the green band (exclusive row): 51 at the left, 21 from x = 330 on.
double greenBottom(double x) {
  return ease(x, 287, 330, 51, 21);
}

// Top of the blue panel: 64 at the left, 32 from about x = 345 on; the grey stripe lies between.
double panelTop(double x) {
  return ease(x, 297, 345, 64, 32);
}

QRgb panelColour(double x) {
  const double u = std::clamp((x - 165.0) / (500.0 - 165.0), 0.0, 1.0);
  auto mix = [u](int a, int b) { return int(std::lround(a + (b - a) * u)); };
  return qRgb(mix(6, 10), mix(25, 58), mix(86, 136));
}

// Colour at a point of the picture (continuous coordinates).
QRgb colourAt(double x, double y) {
  if (y < greenBottom(x)) return kGreen;
  if (x >= kPanelRight + 1.0) return kGrey;
  if (y < panelTop(x)) return kGrey;
  const double cx = kPanelRight + 1.0 - kCornerRadius;
  const double cy = 32.0 + kCornerRadius;
  if (x > cx && y < cy && std::hypot(x - cx, y - cy) > kCornerRadius) return kGrey;
  return panelColour(x);
}

// Averages a 4 x 4 grid of samples where a pixel straddles an edge, so the curves are smooth.
QRgb pixel(int px, int py) {
  const QRgb centre = colourAt(px + 0.5, py + 0.5);
  if (colourAt(px, py) == centre && colourAt(px + 1, py) == centre &&
      colourAt(px, py + 1) == centre && colourAt(px + 1, py + 1) == centre) {
    return centre;
  }
  int r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const QRgb c = colourAt(px + (i + 0.5) / 4, py + (j + 0.5) / 4);
      r += qRed(c), g += qGreen(c), b += qBlue(c);
    }
  }
  return qRgb((r + 8) / 16, (g + 8) / 16, (b + 8) / 16);
}

void drawLabel(QImage& image) {
  const QRectF box(354, 42, 637 - 354 + 1, 63 - 42 + 1);
  const QString text = QStringLiteral("Тарвелін SQL");
  QFont font(QStringLiteral("Liberation Sans"));
  font.setBold(true);
  font.setPixelSize(22);
  // Narrow the lettering if this font runs wider than the label's room.
  const double width = QFontMetricsF(font).horizontalAdvance(text);
  if (width > box.width()) font.setPixelSize(int(22 * box.width() / width));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
}

QImage drawBackground() {
  QImage image(kWidth, kHeight, QImage::Format_RGB888);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) image.setPixel(x, y, pixel(x, y));
  }
  drawLabel(image);
  return image;
}

}  // namespace

QImage background() {
  static const QImage image = drawBackground();
  return image;
}

}  // namespace assets
