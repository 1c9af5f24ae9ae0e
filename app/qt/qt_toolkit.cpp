#include "app/qt/qt_toolkit.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <cstdint>

#include "app/hornet.h"

namespace quobrel {

namespace {

constexpr int kClientWidth = 429;
constexpr int kClientHeight = 213;
constexpr int kTimerIntervalMs = 20;

// One row high, so it moves one signal per wheel notch rather than Qt's three.
class SignalList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void wheelEvent(QWheelEvent* event) override {
        wheel_ += event->angleDelta().y();
        const int steps = wheel_ / 120;
        wheel_ -= steps * 120;
        if (steps != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - steps);
        event->accept();
    }

private:
    int wheel_ = 0;
};

QPushButton* MakeButton(QWidget* parent, const char* text, const char* tooltip, QRect geometry) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setGeometry(geometry);
    if (tooltip) b->setToolTip(QString::fromUtf8(tooltip));
    return b;
}

}  // namespace

QPixmap CardPicture(int card) {
    QPixmap p;
    p.load(QStringLiteral(":/cards/card%1.gif").arg(card, 2, 10, QLatin1Char('0')));
    return p;
}

CardView::CardView(QWidget* parent, bool shrink) : QWidget(parent), shrink_(shrink) {}

void CardView::setPicture(const QPixmap& pixmap, int card) {
    pixmap_ = pixmap;
    card_ = card;
    if (!shrink_ && !pixmap_.isNull()) resize(pixmap_.size());
    update();
}

void CardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (pixmap_.isNull()) return;
    // Nearest-neighbour at natural size keeps the pixel art sharp at any device-pixel ratio.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, shrink_);
    painter.drawPixmap(shrink_ ? rect() : QRect(QPoint(0, 0), pixmap_.size()), pixmap_);
}

HornetWindow::HornetWindow(QtToolkit& toolkit) : toolkit_(toolkit) {
    setWindowTitle(QStringLiteral("Quobrel"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(kClientWidth, kClientHeight);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));

    Pico = new CardView(this, false);
    Pico->setGeometry(0, 0, 430, 158);
    Pico->setPicture(CardPicture(0), 0);

    Quit = MakeButton(this, "Quit", nullptr, QRect(256, 480, 41, 33));
    Quit->setVisible(false);

    HornPer = new SignalList(this);
    HornPer->setGeometry(0, 168, 329, 19);
    HornPer->setToolTip(QString::fromUtf8("Val av melodi"));
    HornPer->setSortingEnabled(false);
    HornPer->setSelectionMode(QAbstractItemView::SingleSelection);
    HornPer->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    HornPer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    HornPer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HornPer->setUniformItemSizes(true);
    HornPer->setFrameShape(QFrame::Box);
    HornPer->setLineWidth(1);

    PlayNow = MakeButton(this, "Play", "Spela vald melodi", QRect(336, 168, 33, 17));
    StopMe = MakeButton(this, "Stop", "Stoppar musik", QRect(376, 168, 33, 17));
    ExitNow = MakeButton(this, "Exit", nullptr, QRect(336, 192, 73, 17));

    PlayTimer = new QTimer(this);
    PlayTimer->setInterval(kTimerIntervalMs);
    PlayTimer->setTimerType(Qt::PreciseTimer);

    for (int i = 0; i < kCardCount; ++i) {
        Store[static_cast<std::size_t>(i)] = new CardView(this, true);
        Store[static_cast<std::size_t>(i)]->setGeometry(8 + 32 * (i % 10), 480, 25, 25);
        Store[static_cast<std::size_t>(i)]->setPicture(CardPicture(i), i);
    }

    Pico->setFocusPolicy(Qt::NoFocus);
    setTabOrder(Quit, HornPer);
    setTabOrder(HornPer, PlayNow);
    setTabOrder(PlayNow, StopMe);
    setTabOrder(StopMe, ExitNow);

    connect(HornPer->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (!selected.isEmpty()) toolkit_.Deliver([](Hornet& h) { h.HornPer_Click(); });
            });
    connect(PlayNow, &QPushButton::clicked, this, [this] { toolkit_.Deliver([](Hornet& h) { h.PlayNow_Click(); }); });
    connect(StopMe, &QPushButton::clicked, this, [this] { toolkit_.Deliver([](Hornet& h) { h.StopMe_Click(); }); });
    connect(ExitNow, &QPushButton::clicked, this, [this] { toolkit_.Deliver([](Hornet& h) { h.ExitNow_Click(); }); });
    connect(Quit, &QPushButton::clicked, this, [this] { toolkit_.Deliver([](Hornet& h) { h.Quit_Click(); }); });
    connect(PlayTimer, &QTimer::timeout, this, [this] { toolkit_.Deliver([](Hornet& h) { h.playTimer_Timer(); }); });
}

void HornetWindow::closeEvent(QCloseEvent* event) {
    toolkit_.WindowClosing();
    event->accept();
}

QtToolkit::QtToolkit() : window_(std::make_unique<HornetWindow>(*this)) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ >= 0) {
        wake_notifier_ = std::make_unique<QSocketNotifier>(wake_fd_, QSocketNotifier::Read);
        QObject::connect(wake_notifier_.get(), &QSocketNotifier::activated, window_.get(), [this] {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
            if (wake_handler_ && !ended_) wake_handler_();
        });
    }
}

QtToolkit::~QtToolkit() {
    wake_notifier_.reset();
    if (wake_fd_ >= 0) close(wake_fd_);
}

void QtToolkit::Start() {
    Deliver([](Hornet& h) { h.Form_Load(); });
}

void QtToolkit::Wake() {
    // eventfd: one short syscall, no lock and no allocation, fit for an audio thread.
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

std::string QtToolkit::ProgramFolder() {
    // Qt reads /proc/self/exe, so a launcher link elsewhere still finds the real folder.
    return QCoreApplication::applicationDirPath().toStdString();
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
    window_->Pico->setPicture(window_->Store[static_cast<std::size_t>(picture)]->picture(), picture);
}

void QtToolkit::TimerEnable(bool on) {
    if (on && !ended_)
        window_->PlayTimer->start();
    else
        window_->PlayTimer->stop();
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
