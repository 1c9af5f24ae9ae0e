#include <QApplication>

#include "app/hornet.h"
#include "app/qt/desktop.h"
#include "app/qt/qt_toolkit.h"
#include "catalogue/cards.h"
#include "playback/fluid/fluid_service.h"

int main(int argc, char** argv) {
    if (quobrel::AnswerCommandLine(argc, argv)) return 0;
    QApplication application(argc, argv);
    quobrel::JoinDesktop();
    QApplication::setStyle(QStringLiteral("Fusion"));
    quobrel::InitCards();

    quobrel::QtToolkit toolkit;
    // Its SoundFont loads in the background while the window is built and shown.
    quobrel::fluid::FluidService::Options options;
    options.wake = [&toolkit] { toolkit.Wake(); };
    options.failed = [&toolkit](const std::string& file, const std::string& why) {
        quobrel::ReportCannotPlay(file, why);
        toolkit.ShowPlayProblem(why);
    };
    quobrel::fluid::FluidService media(options);
    toolkit.SetWakeHandler([&media] { media.Housekeeping(); });
    quobrel::Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);

    toolkit.Start();
    return QApplication::exec();
}
