// Draws Velmora's icon (the shapes of velmora.svg, on a 256-unit grid) as a PNG
// of the given size, so that the hicolor theme gets its fixed sizes without an
// SVG renderer at build time.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora-render-icon SIZE OUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "velmora-render-icon: size %s is not within 16..1024\n", argv[1]);
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x5f, 0x8a));
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 40, 40);
    p.setPen(QPen(Qt::white, 16, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QLineF(128, 56, 128, 120));
    p.drawLine(QLineF(56, 56, 200, 56));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(40, 120, 176, 88), 12, 12);
    p.setBrush(QColor(0xf2, 0xa5, 0x41));
    for (int x : {84, 128, 172})
        p.drawEllipse(QPointF(x, 164), 16, 16);
    p.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
