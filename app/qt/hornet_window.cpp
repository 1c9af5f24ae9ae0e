#include "app/qt/hornet_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/hornet.h"
#include "app/qt/qt_toolkit.h"

namespace quobrel {

namespace {

constexpr int kClientWidth = 429;
constexpr int kClientHeight = 213;
constexpr int kTimerIntervalMs = 20;

// One row high, the row shown is the only row the user sees: whatever moves
// it (the wheel, one signal per notch rather than Qt's three; the scroll
// bar's arrows; anything that sets the bar's value) selects it as well, as
// the arrow keys do.
class SignalList : public QListWidget {
public:
    explicit SignalList(QWidget* parent) : QListWidget(parent) {
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SignalList::SelectShownRow);
        verticalScrollBar()->installEventFilter(this);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { Wheel(event); }
    // Until a signal is chosen, the row Qt makes current when the list takes
    // the focus (drawn with the focus frame) is not one: the first key that
    // moves chooses the first signal, or End the last.
    void keyPressEvent(QKeyEvent* event) override {
        static constexpr int kMoves[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown};
        if (!selectionModel()->hasSelection() && std::find(std::begin(kMoves), std::end(kMoves), event->key()) != std::end(kMoves))
            selectionModel()->clearCurrentIndex();
        QListWidget::keyPressEvent(event);
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        if (!currentIndex().isValid()) return model()->index(action == MoveEnd ? count() - 1 : 0, 0);
        // A page of a one-row list is one signal.
        if (action == MovePageUp) action = MoveUp;
        if (action == MovePageDown) action = MoveDown;
        return QListWidget::moveCursor(action, modifiers);
    }
    // Ctrl with a click or with Space would clear the selection, leaving the
    // row shown unmarked while its card stays up and Play still plays it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override {
        const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
        return flags & QItemSelectionModel::Deselect ? QItemSelectionModel::NoUpdate : flags;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != verticalScrollBar() || event->type() != QEvent::Wheel)
            return QListWidget::eventFilter(watched, event);
        Wheel(static_cast<QWheelEvent*>(event));
        return true;
    }

private:
    void Wheel(QWheelEvent* event) {
        wheel_ += event->angleDelta().y();
        const int steps = wheel_ / 120;
        wheel_ -= steps * 120;
        // A notch at a time, so that each is a selection of its own.
        QScrollBar* bar = verticalScrollBar();
        for (int i = 0; i < std::abs(steps); ++i) bar->setValue(bar->value() + (steps > 0 ? -1 : 1));
        event->accept();
    }
    void SelectShownRow(int row) {
        if (QListWidgetItem* shown = item(row); shown && !shown->isSelected())
            setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }

    int wheel_ = 0;
};

// The buttons' look: Fusion's, plus a keyboard-focus frame that fills the
// button inside its outline (Fusion alone only tints the outline). A style
// sheet gave the same pixels, at the cost of parsing it at start-up.
class ButtonStyle : public QProxyStyle {
public:
    ButtonStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
        if (element == SE_PushButtonFocusRect) return option->rect.adjusted(1, 1, -1, -1);
        return QProxyStyle::subElementRect(element, option, widget);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && (option->state & State_HasFocus)) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(*option);
            focus.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
            drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
    }
};

// Enter and Return press a focused button, as Space does and as on other
// desktops. Not through Qt's auto-default buttons: a focused one becomes the
// default button, which Fusion draws with another frame.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QPushButton::keyPressEvent(event);
        // Once per press, as Space: a key held down does not start a melody at every repeat.
        if (!event->isAutoRepeat()) click();
        event->accept();
    }
};

QPushButton* MakeButton(QWidget* parent, const char* text, const char* tooltip, QRect geometry) {
    auto* b = new PushButton(QString::fromUtf8(text), parent);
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

// The tooltip the window shows of its own accord when Play fails is a
// notification, which screen readers speak as it appears (Orca leaves
// tooltips unsaid unless asked); a tooltip shown on a hover stays one.
class TipAccessible : public QAccessibleWidget {
public:
    explicit TipAccessible(QLabel* tip) : QAccessibleWidget(tip, QAccessible::ToolTip) {}
    QAccessible::Role role() const override {
        QWidget* over = widget()->parentWidget();  // the widget Qt shows the tip for
        auto* window = over ? dynamic_cast<HornetWindow*>(over->window()) : nullptr;
        const bool notice = window && over == window->PlayNow && !window->PlayProblem.isEmpty() &&
                            Label()->text() == window->PlayProblem;
        return notice ? QAccessible::Notification : QAccessible::ToolTip;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? Label()->text() : QAccessibleWidget::text(t);
    }

private:
    QLabel* Label() const { return static_cast<QLabel*>(widget()); }
};

QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
    if (auto* window = dynamic_cast<HornetWindow*>(object)) return new WindowAccessible(window);
    if (object && object->inherits("QTipLabel")) return new TipAccessible(static_cast<QLabel*>(object));
    // The card display carries the card's words: a label, not an empty filler.
    if (auto* view = dynamic_cast<CardView*>(object)) return new QAccessibleWidget(view, QAccessible::StaticText);
    return nullptr;
}

}  // namespace

HornetWindow::HornetWindow(QtToolkit& toolkit) : toolkit_(toolkit) {
    static const bool factory = (QAccessible::installFactory(AccessibleFactory), true);
    (void)factory;
    setWindowTitle(QStringLiteral("Quobrel"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(kClientWidth, kClientHeight);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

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
    // Made after the buttons and owned by the window, so it outlives them.
    // Another style than Fusion marks the focus in its own way.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {
        auto* style = new ButtonStyle;
        style->setParent(this);
        for (QPushButton* b : {Quit, PlayNow, StopMe, ExitNow}) b->setStyle(style);
    }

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

}  // namespace quobrel
