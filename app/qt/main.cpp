#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "app/hornet.h"
#include "app/qt/deferred_media.h"
#include "app/qt/desktop.h"
#include "app/qt/qt_toolkit.h"
#include "catalogue/cards.h"

namespace {

// Runs `then` once, after the watched widget has painted its first frame.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget* widget, std::function<void()> then) : then_(std::move(then)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && then_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, std::exchange(then_, nullptr));
        }
        return false;
    }

private:
    std::function<void()> then_;
};

}  // namespace

namespace quobrel {
// Beside the executable in a build tree or a copied folder; where the install
// put it otherwise.
std::string MediaModulePath(const std::string& program_folder) {
    const std::string beside = program_folder + "/" + kMediaModuleFile;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    return program_folder + "/" QUOBREL_MODULE_FROM_BIN "/" + kMediaModuleFile;
}
}  // namespace quobrel

int main(int argc, char** argv) {
    if (quobrel::AnswerCommandLine(argc, argv)) return 0;
    QApplication application(argc, argv);
    quobrel::JoinDesktop();
    QApplication::setStyle(QStringLiteral("Fusion"));
    quobrel::InitCards();

    quobrel::QtToolkit toolkit;
    // The sound engine and its SoundFont load in the background once the window is up.
    quobrel::MediaModuleHooks hooks;
    hooks.wake = [&toolkit] { toolkit.Wake(); };
    hooks.failed = [&toolkit](const std::string& file, const std::string& why) {
        quobrel::ReportCannotPlay(file, why);
        toolkit.ShowPlayProblem(why);
    };
    quobrel::DeferredMedia media(quobrel::MediaModulePath(toolkit.ProgramFolder()), hooks);
    toolkit.SetWakeHandler([&media] { media.Housekeeping(); });
    quobrel::Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    AfterFirstFrame load(&toolkit.window(), [&media] { media.Start(); });

    toolkit.Start();
    return QApplication::exec();
}
