#include "app/qt/qt_toolkit.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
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
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/hornet.h"
#include "catalogue/cards.h"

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
    if (tooltip) {
        b->setToolTip(QString::fromUtf8(tooltip));
        b->setAccessibleDescription(b->toolTip());
    }
    return b;
}

// The window as assistive technology sees it: the controls a user can see,
// without the never-shown Quit button and the card holders below the window.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(HornetWindow* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return static_cast<int>(Offered().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<QWidget*> offered = Offered();
        if (index < 0 || index >= static_cast<int>(offered.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(offered[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<QWidget*> offered = Offered();
        for (std::size_t i = 0; i < offered.size(); ++i)
            if (child && child->object() == offered[i]) return static_cast<int>(i);
        return -1;
    }

private:
    std::vector<QWidget*> Offered() const {
        auto* window = static_cast<HornetWindow*>(widget());
        std::vector<QWidget*> offered;
        for (QObject* o : window->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isWindow() || w == window->Quit) continue;
            if (std::find(window->Store.begin(), window->Store.end(), w) != window->Store.end()) continue;
            offered.push_back(w);
        }
        return offered;
    }
};

QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
    if (auto* window = dynamic_cast<HornetWindow*>(object)) return new WindowAccessible(window);
    // The card display carries the card's words: a label, not an empty filler.
    if (auto* view = dynamic_cast<CardView*>(object)) return new QAccessibleWidget(view, QAccessible::StaticText);
    return nullptr;
}

}  // namespace

QPixmap CardPicture(int card) {
    QPixmap p;
    p.load(QStringLiteral(":/cards/card%1.gif").arg(card, 2, 10, QLatin1Char('0')));
    return p;
}

CardView::CardView(QWidget* parent, bool shrink) : QWidget(parent), shrink_(shrink) {}

void CardView::setCard(int card) {
    if (card == card_) return;
    card_ = card;
    pixmap_ = QPixmap();
    if (!shrink_) {
        picture();
        if (!pixmap_.isNull()) resize(pixmap_.size());
        // Qt tells assistive technology of the change, so a screen reader
        // reads the new card.
        const CardWords words = WordsOfCard(card);
        setAccessibleDescription(QString::fromStdString(words.body));
        setAccessibleName(QString::fromStdString(words.heading));
    }
    update();
}

const QPixmap& CardView::picture() const {
    if (pixmap_.isNull() && card_ >= 0) pixmap_ = CardPicture(card_);
    return pixmap_;
}

void CardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (picture().isNull()) return;
    // Nearest-neighbour at natural size keeps the pixel art sharp at any device-pixel ratio.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, shrink_);
    painter.drawPixmap(shrink_ ? rect() : QRect(QPoint(0, 0), pixmap_.size()), pixmap_);
}

HornetWindow::HornetWindow(QtToolkit& toolkit) : toolkit_(toolkit) {
    static const bool factory = (QAccessible::installFactory(AccessibleFactory), true);
    (void)factory;
    setWindowTitle(QStringLiteral("Quobrel"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(kClientWidth, kClientHeight);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));

    Pico = new CardView(this, false);
    Pico->setGeometry(0, 0, 430, 158);
    Pico->setCard(0);

    Quit = MakeButton(this, "Quit", nullptr, QRect(256, 480, 41, 33));
    Quit->setVisible(false);

    HornPer = new SignalList(this);
    HornPer->setGeometry(0, 168, 329, 19);
    HornPer->setToolTip(QString::fromUtf8("Val av melodi"));
    HornPer->setAccessibleName(HornPer->toolTip());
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
        Store[static_cast<std::size_t>(i)]->setCard(i);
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
