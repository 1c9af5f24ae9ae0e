// The yardstick for start-up: Quobrel's widgets made the plain Qt way, and
// nothing else (no media service, no card holders, no style sheet).
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "catalogue/catalogue.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain"));
    window.resize(429, 213);
    QFont font = window.font();
    font.setPixelSize(11);
    window.setFont(font);

    auto* card = new QLabel(&window);
    card->setPixmap(QPixmap(QStringLiteral(":/cards/card00.gif")));
    card->setGeometry(0, 0, 430, 158);

    auto* list = new QListWidget(&window);
    list->setGeometry(0, 168, 329, 19);
    for (const quobrel::SignalEntry& s : quobrel::kSignals) {
        auto* item = new QListWidgetItem(QString::fromUtf8(s.label.data(), static_cast<qsizetype>(s.label.size())), list);
        item->setCheckState(Qt::Unchecked);
    }
    (new QPushButton(QStringLiteral("Play"), &window))->setGeometry(336, 168, 33, 17);
    (new QPushButton(QStringLiteral("Stop"), &window))->setGeometry(376, 168, 33, 17);
    (new QPushButton(QStringLiteral("Exit"), &window))->setGeometry(336, 192, 73, 17);

    window.show();
    return QApplication::exec();
}
