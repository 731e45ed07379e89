// Draws the tray icon at build time: the overlay's badge in small — a cream ring, a dark
// disc and a light wave — as MenuBarIcon.png (18 x 18) and MenuBarIcon@2x.png (36 x 36).
//   mirvo-draw-icons <output directory>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

bool draw(int size, const QString& file) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(size / 18.0, size / 18.0);  // designed on an 18 x 18 grid
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xF3, 0xD1));
  p.drawEllipse(QPointF(9, 9), 8.6, 8.6);
  p.setBrush(QColor(0x07, 0x11, 0x0E));
  p.drawEllipse(QPointF(9, 9), 6.9, 6.9);
  QPainterPath wave;
  wave.moveTo(4.6, 9);
  wave.quadTo(6.05, 6.0, 7.5, 9);
  wave.quadTo(9.0, 12.0, 10.5, 9);
  wave.quadTo(11.95, 6.0, 13.4, 9);
  QPen pen(QColor(0xF7, 0xF2, 0xE8), 1.4);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
  p.end();
  return image.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirvo-draw-icons <output directory>\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  if (!draw(18, dir + "/MenuBarIcon.png") || !draw(36, dir + "/MenuBarIcon@2x.png")) {
    std::fprintf(stderr, "mirvo-draw-icons: could not write the icons\n");
    return 1;
  }
  return 0;
}
