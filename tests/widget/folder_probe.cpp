// Prints the folder that the window object settles at start-up.
#include <QApplication>
#include <cstdio>

#include "app/hornet.h"
#include "app/qt/qt_toolkit.h"
#include "tests/fakes/fake_media.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quobrel::testing::FakeClock clock;
    quobrel::QtToolkit toolkit;
    quobrel::testing::FakeMedia media(clock);
    quobrel::Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    toolkit.Start();  // Form_Load
    std::printf("%s\n", hornet.AppFolder.c_str());
    return 0;
}
