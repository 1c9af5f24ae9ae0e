#include "app/qt/qt_toolkit.h"

#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <cstdint>
#include <utility>

#include "app/hornet.h"
#include "catalogue/cards.h"
#include "playback/midi_file.h"

namespace quobrel {

QString SpokenCard(int card) {
    const CardWords words = WordsOfCard(card);
    // Card 0's heading is the program's title from the header band, said already with the window's.
    if (card == 0 || words.heading.empty()) return QString::fromStdString(words.body);
    return QString::fromStdString(words.heading + "\n" + words.body);
}

QtToolkit::QtToolkit() : window_(std::make_unique<HornetWindow>(*this)), wake_(window_.get()) {
    SpeakCardWithList();
}

QtToolkit::~QtToolkit() = default;

void QtToolkit::Start() {
    Deliver([](Hornet& h) { h.Form_Load(); });
}

std::string QtToolkit::ProgramFolder() {
    // The executable's own path, links resolved, taken as bytes: a folder name
    // that is not valid UTF-8 must still lead back to the folder.
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
        return QCoreApplication::applicationDirPath().toStdString();
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : exe.substr(0, slash);
}

std::string QtToolkit::EnvironmentValue(const std::string& name) {
    return qgetenv(name.c_str()).toStdString();
}

// An entry that cannot be played (a dangling link, a folder, a file that
// cannot be read) is still the user's choice: Play then says what is wrong.
Toolkit::FolderEntry QtToolkit::FileInFolder(const std::string& folder, const std::string& name) {
    midi::FolderEntry found = midi::FindInFolder(folder, name);
    return {std::move(found.path), std::move(found.problem)};
}

void QtToolkit::ListAppendRow(const std::string& text) {
    auto* item = new QListWidgetItem(QString::fromStdString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    window_->HornPer->addItem(item);
}

int QtToolkit::ListSelectedRow() {
    const QModelIndexList rows = window_->HornPer->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

int QtToolkit::HolderPicture(int holder) {
    if (holder < 0 || holder >= kCardCount) return -1;
    return window_->Store[static_cast<std::size_t>(holder)]->card();
}

void QtToolkit::DisplaySetPicture(int picture) {
    if (picture < 0 || picture >= kCardCount) return;
    window_->Pico->setCard(window_->Store[static_cast<std::size_t>(picture)]->card());
    SpeakCardWithList();
}

// A screen reader follows the focus, which stays in the list, and reads the
// focused row's description after its label: the card's words go there, and
// on the list itself for when no row is selected yet (card 0 at start-up).
void QtToolkit::SpeakCardWithList() {
    const QString words = SpokenCard(window_->Pico->card());
    QListWidget* list = window_->HornPer;
    const int row = ListSelectedRow();
    if (QListWidgetItem* item = row < 0 ? nullptr : list->item(row)) {
        item->setData(Qt::AccessibleDescriptionRole, words);
        // A click on the row that is already current (the first one, once the
        // list has focus) moves no focus, and a screen reader would stay silent.
        if (QAccessible::isActive() && list->hasFocus()) {
            QAccessibleEvent focus(list, QAccessible::Focus);
            focus.setChild(row);
            QAccessible::updateAccessibility(&focus);
        }
    }
    list->setAccessibleDescription(words);
}

void QtToolkit::TimerEnable(bool on) {
    if (on && !ended_)
        window_->PlayTimer->start();
    else
        window_->PlayTimer->stop();
}

// On the Play button itself, where the person looks and a screen reader
// reads: no other window. When Play fails the words also come up at once
// beside it, as its tooltip would on a hover (a click hides a tooltip, and a
// keyboard user hovers over nothing), and a screen reader speaks them as it
// speaks a notification: the tip is one (the window's accessibility says so).
void QtToolkit::ShowPlayProblem(const std::string& problem) {
    const QString text = QString::fromUtf8(problem.empty() ? "Spela vald melodi" : problem.c_str());
    QPushButton* play = window_->PlayNow;
    const QString before = std::exchange(window_->PlayProblem, problem.empty() ? QString() : text);
    if (play->toolTip() != text) {
        play->setToolTip(text);
        play->setAccessibleDescription(text);
    }
    if (problem.empty()) {
        // What it said is no longer so.
        if (!before.isEmpty() && QToolTip::isVisible() && QToolTip::text() == before) QToolTip::hideText();
        return;
    }
    // Not over another program's window: the person is not looking here.
    if (!window_->isActiveWindow()) return;
    QToolTip::showText(play->mapToGlobal(play->rect().center()), text, play);
    // Qt tells assistive technology of a tooltip going, not of one coming up.
    if (!QAccessible::isActive()) return;
    for (QWidget* tip : QApplication::topLevelWidgets())
        if (tip->inherits("QTipLabel") && tip->isVisible() && tip->parentWidget() == play) {
            QAccessibleEvent shown(tip, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        }
}

void QtToolkit::WaitForEvents() {
    if (ended_) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtToolkit::ShowWindow() {
    window_->show();
    // The frame is known once the window is shown; centre the frame, not the client area.
    if (QScreen* screen = window_->screen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void QtToolkit::UnloadWindow() {
    if (unloading_) return;
    unloading_ = true;
    std::int16_t cancel = 0;
    Deliver([&cancel](Hornet& h) { h.Form_Unload(cancel); });
    window_->hide();
}

void QtToolkit::WindowClosing() {
    if (ended_) return;
    UnloadWindow();
}

void QtToolkit::EndProgram() {
    ended_ = true;
    window_->PlayTimer->stop();
    window_->hide();
    QCoreApplication::exit(0);
}

}  // namespace quobrel
