// Draws the program's icon from the card logo's pixel art, as PNG files and
// as the same picture in SVG, for the icon theme's scalable size.
//
//   icongen LOGO_TXT OUT_DIR SIZE...    writes OUT_DIR/SIZE.png for each size, and OUT_DIR/scalable.svg
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <map>
#include <vector>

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
    const int dx = (side - width) / 2, dy = (side - static_cast<int>(rows.size())) / 2;
    // The palette index of each pixel of the square, -1 where it is transparent.
    std::vector<std::vector<int>> pixels(side, std::vector<int>(side, -1));
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x) {
            bool ok = false;
            const int c = QString(rows[y][x]).toInt(&ok, 16);
            if (ok) pixels[dy + y][dx + x] = c;
        }
    const auto rgb = [](int c) { return quobrel::kVgaPalette[static_cast<std::size_t>(c)]; };

    // The SVG: the square a unit a pixel; each colour one path of its runs
    // along the rows, so that a colour has no seams within itself.
    std::map<int, QString> runs;
    for (int y = 0; y < side; ++y)
        for (int x = 0, end; x < side; x = end) {
            for (end = x + 1; end < side && pixels[y][end] == pixels[y][x];) ++end;
            if (pixels[y][x] >= 0) runs[pixels[y][x]] += QStringLiteral("M%1 %2h%3v1h-%3z").arg(x).arg(y).arg(end - x);
        }
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                                 "viewBox=\"0 0 %2 %2\">\n")
                      .arg(side * 8)
                      .arg(side);
    for (const auto& [c, d] : runs)
        svg += QStringLiteral("<path fill=\"#%1\" d=\"%2\"/>\n").arg(rgb(c), 6, 16, QLatin1Char('0')).arg(d);
    svg += QStringLiteral("</svg>\n");
    QFile svg_file(QString::fromLocal8Bit(argv[2]) + "/scalable.svg");
    if (!svg_file.open(QIODevice::WriteOnly) || svg_file.write(svg.toUtf8()) < 0 || !svg_file.flush()) {
        std::fprintf(stderr, "icongen: cannot write %s\n", qPrintable(svg_file.fileName()));
        return 1;
    }

    // The PNGs: each pixel made 8 x 8 on a transparent square, then scaled down smoothly.
    QImage master(side * 8, side * 8, QImage::Format_ARGB32);
    master.fill(Qt::transparent);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (pixels[y][x] >= 0)
                for (int k = 0; k < 64; ++k) master.setPixel(x * 8 + k % 8, y * 8 + k / 8, 0xFF000000 | rgb(pixels[y][x]));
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
