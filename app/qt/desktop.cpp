#include "app/qt/desktop.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

namespace quobrel {

namespace {

void Describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("The horn signals of the Swedish army, with their cards and melodies.\n"
                       "The melodies are new settings written for this program in the style\n"
                       "of the army's calls, not the army's own notes, played with a trumpet sound."));
    parser.addHelpOption();
    parser.addVersionOption();
}

}  // namespace

bool AnswerCommandLine(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("quobrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUOBREL_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    Describe(parser);
    // Qt's own options (-platform, -style ...) are not ours: they are left to
    // the window system, and an unknown one is no reason to stop here. Taken
    // as words, so that the letters of -platformtheme are not -h and more.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    (void)parser.parse(arguments);
    QString answer;
    for (const char* option : {"version", "help-all", "help"})
        if (answer.isEmpty() && parser.isSet(QString::fromLatin1(option))) answer = QStringLiteral("--") + option;
    if (answer.isEmpty()) return false;
    // Qt prints help and version, and exits, from a plain core application;
    // given our option alone, so that Qt's beside it are no error.
    QCoreApplication core(argc, argv);
    parser.process(QStringList{arguments.first(), answer});
    return true;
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
