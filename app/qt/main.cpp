#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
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

int main(int argc, char** argv) {
    if (const std::optional<int> status = quobrel::AnswerCommandLine(argc, argv)) return *status;
    QApplication application(argc, argv);
    quobrel::JoinDesktop();
    // The style and palette are the desktop's, as Qt takes them from it (its
    // theme, QT_STYLE_OVERRIDE, -style); Fusion where none names another.
    quobrel::InitCards();

    quobrel::QtToolkit toolkit;
    // The sound engine and its SoundFont load in the background once the window is up.
    quobrel::MediaModuleHooks hooks;
    hooks.wake = [&toolkit] { toolkit.Wake(); };
    hooks.failed = [&toolkit](const std::string& file, quobrel::Problem problem, const std::string& why) {
        QMetaObject::invokeMethod(
            &toolkit.window(),
            [&toolkit, file, problem, why] {
                toolkit.Deliver([&](quobrel::Hornet& h) { h.PlaybackFailed(file, problem, why); });
            },
            Qt::QueuedConnection);
    };
    quobrel::DeferredMedia media(quobrel::MediaModulePath(toolkit.ProgramFolder(), QUOBREL_MODULE_FROM_BIN), hooks);
    quobrel::Hornet hornet(toolkit, media);
    toolkit.Attach(hornet);
    AfterFirstFrame load(&toolkit.window(), [&media] { media.Start(); });

    toolkit.Start();
    const int status = QApplication::exec();
    // A sound engine still loading (a slow disk) would hold the exit until it
    // is loaded; nothing of it has been heard, and nothing is left to save.
    if (media.Loading()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
