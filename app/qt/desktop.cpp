#include "app/qt/desktop.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console/console.h"

namespace quobrel {

namespace {

bool Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("quobrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUOBREL_VERSION));
    const CommandLine line = ReadCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    using A = CommandLine::Action;
    switch (line.action) {
        case A::kWindow: return std::nullopt;
        case A::kHelp: return Print(HelpText(false)) ? 0 : 1;
        case A::kHelpAll: return Print(HelpText(true)) ? 0 : 1;
        case A::kVersion: return Print("quobrel " QUOBREL_VERSION "\n") ? 0 : 1;
        case A::kWrong:
            std::fprintf(stderr, "quobrel: %s; try 'quobrel --help' for more information\n", line.wrong.c_str());
            return 2;
        case A::kList: return ListSignals();
        case A::kPlay: return PlaySignal(line.signal, QUOBREL_MODULE_FROM_BIN);
        case A::kExport: return ExportSignal(line.signal, line.file, QUOBREL_MODULE_FROM_BIN);
    }
    return 2;
}

void JoinDesktop() {
    QGuiApplication::setDesktopFileName(QStringLiteral("se.quobrel.quobrel"));
    // Task bars take a window's icon whenever it changes, so it comes once the
    // event loop runs: its lookup and decoding do not delay the window. The
    // pictures the install put in the hicolor theme, under the desktop
    // entry's Icon name, or else the copy built into the program: found
    // without Qt's icon theme engine, which costs half a megabyte.
    QTimer::singleShot(0, qApp, [] {
        const QStringList data = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        QIcon installed, built_in;
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString name = QStringLiteral("/icons/hicolor/%1x%1/apps/se.quobrel.quobrel.png").arg(size);
            for (const QString& folder : data)
                if (QFile::exists(folder + name)) {
                    installed.addFile(folder + name, QSize(size, size));
                    break;
                }
            built_in.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
        }
        QApplication::setWindowIcon(installed.isNull() ? built_in : installed);
    });
}

}  // namespace quobrel
