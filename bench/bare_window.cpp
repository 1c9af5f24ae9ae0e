// The yardstick for start-up: an empty Qt window of Quobrel's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(429, 213);
    window.show();
    return QApplication::exec();
}
