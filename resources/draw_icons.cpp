// Draws the application's icons at build time, all from the overlay's badge:
//   MenuBarIcon.png (18 x 18) and MenuBarIcon@2x.png (36 x 36): the tray icon, a cream ring,
//     a dark disc and a light wave;
//   mirvo-recorder.svg and mirvo-recorder-<size>.png: the application icon for the icon
//     theme and the window icon, the badge with its green ring.
//   mirvo-draw-icons <output directory>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

bool draw_tray(int size, const QString& file) {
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

// The application icon on a 64 x 64 grid: the badge's cream rim, its green ring (the
// colour of a recording), the dark disc and a light rope through the middle.
struct Disc {
  double radius;
  const char* colour;
};
constexpr double kCentre = 32;
constexpr Disc kDiscs[] = {{31, "#FFF3D1"}, {27.5, "#56EFB9"}, {24.5, "#07110E"}};
constexpr const char* kRopeColour = "#F7F2E8";
constexpr double kRopeWidth = 3.4;
// The rope: a start point and quadratic segments (control, end).
constexpr double kRopeStart[2] = {16, 32};
constexpr double kRopeSegments[][4] = {
    {20, 22, 24, 32}, {28, 42, 32, 32}, {36, 22, 40, 32}, {44, 42, 48, 32}};

QString svg_text() {
  QString svg = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
      "viewBox=\"0 0 64 64\">\n");
  for (const Disc& d : kDiscs) {
    svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%1\" r=\"%2\" fill=\"%3\"/>\n")
               .arg(kCentre)
               .arg(d.radius)
               .arg(QLatin1String(d.colour));
  }
  QString path = QStringLiteral("M%1 %2").arg(kRopeStart[0]).arg(kRopeStart[1]);
  for (const auto& s : kRopeSegments) {
    path += QStringLiteral(" Q%1 %2 %3 %4").arg(s[0]).arg(s[1]).arg(s[2]).arg(s[3]);
  }
  svg += QStringLiteral(
             "  <path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"%3\" "
             "stroke-linecap=\"round\"/>\n</svg>\n")
             .arg(path, QLatin1String(kRopeColour))
             .arg(kRopeWidth);
  return svg;
}

bool write_svg(const QString& file) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = svg_text().toUtf8();
  return out.write(bytes) == bytes.size();
}

bool draw_app(int size, const QString& file) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(size / 64.0, size / 64.0);
  p.setPen(Qt::NoPen);
  for (const Disc& d : kDiscs) {
    p.setBrush(QColor(QLatin1String(d.colour)));
    p.drawEllipse(QPointF(kCentre, kCentre), d.radius, d.radius);
  }
  QPainterPath rope;
  rope.moveTo(kRopeStart[0], kRopeStart[1]);
  for (const auto& s : kRopeSegments) rope.quadTo(s[0], s[1], s[2], s[3]);
  QPen pen(QColor(QLatin1String(kRopeColour)), kRopeWidth);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(rope);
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
  bool ok = draw_tray(18, dir + "/MenuBarIcon.png") && draw_tray(36, dir + "/MenuBarIcon@2x.png") &&
            write_svg(dir + "/mirvo-recorder.svg");
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    ok = ok && draw_app(size, dir + QStringLiteral("/mirvo-recorder-%1.png").arg(size));
  }
  if (!ok) {
    std::fprintf(stderr, "mirvo-draw-icons: could not write the icons\n");
    return 1;
  }
  return 0;
}
