// Writes the application icon for the desktop's icon theme, from the same drawing the window
// uses: a scalable SVG and PNGs at the theme's usual sizes, under <dir>/<size>/apps/<name>.
// Run by the build when the icons are installed; needs no display.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "Pictures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <theme folder> <icon name>\n", argv[0]);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  auto folder = [&](const QString& size) {
    const QString path = root + "/" + size + "/apps";
    QDir().mkpath(path);
    return path + "/" + name;
  };

  QSvgGenerator svg;
  svg.setFileName(folder("scalable") + ".svg");
  svg.setSize(QSize(32, 32));
  svg.setViewBox(QRect(0, 0, 32, 32));
  svg.setTitle("Тарвелін");
  svg.setDescription("The icon of the SQL workbench Тарвелін");
  QPainter vector(&svg);
  assets::paintApplicationIcon(vector);
  if (!vector.end()) return 1;

  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(size / 32.0, size / 32.0);
    assets::paintApplicationIcon(painter);
    painter.end();
    const QString dim = QString::number(size);
    if (!image.save(folder(dim + "x" + dim) + ".png")) return 1;
  }
  return 0;
}
