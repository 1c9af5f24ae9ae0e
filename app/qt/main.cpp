#include <QApplication>
#include <atomic>

#include "app/hornet.h"
#include "app/qt/qt_toolkit.h"
#include "catalogue/cards.h"
#include "playback/fluid/fluid_service.h"

int main(int argc, char** argv) {
    // The media service first: its SoundFont loads in the background while Qt
    // starts and the window is built, so the first Play finds it ready.
    std::atomic<quobrel::QtToolkit*> window_thread{nullptr};
    quobrel::fluid::FluidService::Options options;
    options.wake = [&window_thread] {
        if (quobrel::QtToolkit* t = window_thread.load()) t->Wake();
    };
    quobrel::fluid::FluidService media(options);

    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    quobrel::InitCards();

    quobrel::QtToolkit toolkit;
    toolkit.SetWakeHandler([&media] { media.Housekeeping(); });
    window_thread.store(&toolkit);
    quobrel::Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);

    toolkit.Start();
    const int status = QApplication::exec();
    window_thread.store(nullptr);
    return status;
}
