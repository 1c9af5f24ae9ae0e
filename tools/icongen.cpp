// Draws the program's icon from the card logo's pixel art, as PNG files.
//
//   icongen LOGO_TXT OUT_DIR SIZE...    writes OUT_DIR/SIZE.png for each size
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

#include "catalogue/vga_palette.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: icongen LOGO_TXT OUT_DIR SIZE...\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "icongen: cannot read %s\n", argv[1]);
        return 1;
    }
    const QStringList rows = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    int width = 0;
    for (const QString& r : rows) width = std::max(width, static_cast<int>(r.size()));
    const int side = std::max(width, static_cast<int>(rows.size())) + 2;

    // The pixel art on a transparent square, each pixel made 8 x 8, then scaled down smoothly.
    QImage master(side * 8, side * 8, QImage::Format_ARGB32);
    master.fill(Qt::transparent);
    const int dx = (side - width) / 2, dy = (side - static_cast<int>(rows.size())) / 2;
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x) {
            bool ok = false;
            const int c = QString(rows[y][x]).toInt(&ok, 16);
            if (!ok) continue;
            const QRgb colour = 0xFF000000 | quobrel::kVgaPalette[static_cast<std::size_t>(c)];
            for (int k = 0; k < 64; ++k) master.setPixel((dx + x) * 8 + k % 8, (dy + y) * 8 + k / 8, colour);
        }
    for (int i = 3; i < argc; ++i) {
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        const QString out = QString::fromLocal8Bit(argv[2]) + "/" + QString::number(size) + ".png";
        if (size <= 0 || !master.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(out)) {
            std::fprintf(stderr, "icongen: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
