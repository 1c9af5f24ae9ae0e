#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "app/hornet.h"
#include "app/qt/qt_toolkit.h"
#include "catalogue/cards.h"
#include "tests/fakes/fake_media.h"

namespace quobrel::testing {
namespace {

class RealWindow : public ::testing::Test {
protected:
    RealWindow() : media(clock), hornet(toolkit, media) {
        toolkit.Attach(hornet);
        toolkit.Start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w()));
    }
    HornetWindow& w() { return toolkit.window(); }
    int ShownCard() { return w().Pico->card(); }
    QImage ShownImage() { return w().Pico->picture().toImage().convertToFormat(QImage::Format_RGB32); }

    FakeClock clock;
    QtToolkit toolkit;
    FakeMedia media;
    Hornet hornet;
};

struct ControlCase {
    const char* name;
    QRect geometry;
    const char* text;
    const char* tooltip;
};

TEST_F(RealWindow, ControlsStandWhereTheDefinitionPutsThem) {
    EXPECT_EQ(w().windowTitle(), "Quobrel");
    EXPECT_EQ(w().size(), QSize(429, 213));
    const QPoint centre = w().screen()->availableGeometry().center();
    EXPECT_LE((w().frameGeometry().center() - centre).manhattanLength(), 2);
    EXPECT_TRUE(w().windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w().windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w().Pico->geometry(), QRect(0, 0, 430, 158));
    EXPECT_EQ(w().HornPer->geometry(), QRect(0, 168, 329, 19));
    EXPECT_EQ(w().HornPer->toolTip(), QString::fromUtf8("Val av melodi"));

    const ControlCase buttons[] = {
        {"Quit", QRect(256, 480, 41, 33), "Quit", ""},
        {"PlayNow", QRect(336, 168, 33, 17), "Play", "Spela vald melodi"},
        {"StopMe", QRect(376, 168, 33, 17), "Stop", "Stoppar musik"},
        {"ExitNow", QRect(336, 192, 73, 17), "Exit", ""},
    };
    const QPushButton* controls[] = {w().Quit, w().PlayNow, w().StopMe, w().ExitNow};
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        SCOPED_TRACE(buttons[i].name);
        EXPECT_EQ(controls[i]->geometry(), buttons[i].geometry);
        EXPECT_EQ(controls[i]->text(), QString::fromUtf8(buttons[i].text));
        EXPECT_EQ(controls[i]->toolTip(), QString::fromUtf8(buttons[i].tooltip));
        // The caption stands whole in its button.
        EXPECT_LE(controls[i]->fontMetrics().horizontalAdvance(controls[i]->text()) + 4, buttons[i].geometry.width());
    }
    EXPECT_FALSE(w().Quit->isVisible());
    EXPECT_EQ(w().PlayTimer->interval(), 20);
    EXPECT_FALSE(w().PlayTimer->isActive());

    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(w().Store[static_cast<std::size_t>(i)]->geometry(), QRect(8 + 32 * (i % 10), 480, 25, 25)) << i;
}

TEST_F(RealWindow, TabOrderRunsListPlayStopExit) {
    w().activateWindow();
    w().HornPer->setFocus();
    QWidget* expected[] = {w().PlayNow, w().StopMe, w().ExitNow, w().HornPer};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
    }
}

TEST_F(RealWindow, TitleCardAtStartEvenAfterTheListTakesFocus) {
    EXPECT_EQ(w().HornPer->count(), 22);
    EXPECT_EQ(w().HornPer->item(0)->text(), QString::fromUtf8("Marsch framåt"));
    EXPECT_EQ(ShownCard(), 0);
    EXPECT_EQ(ShownImage(), CardPicture(0).toImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(ShownImage().size(), QSize(430, 158));

    w().activateWindow();
    w().HornPer->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(w().HornPer->selectedItems().isEmpty());
    EXPECT_EQ(hornet.SelectedNo, 0);
    EXPECT_EQ(ShownCard(), 0);
}

TEST_F(RealWindow, MouseAndKeyboardSelectRows) {
    QListWidget* list = w().HornPer;
    const QPoint row0 = list->visualItemRect(list->item(0)).center() + QPoint(20, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row0);
    EXPECT_EQ(hornet.SelectedNo, 1);
    EXPECT_EQ(ShownCard(), 1);

    for (int i = 0; i < 19; ++i) QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(hornet.SelectedNo, 20);
    EXPECT_EQ(ShownCard(), 20);  // the second recognition signal: its heading reads 19
    EXPECT_EQ(hornet.CurrentFile, hornet.SignalFiles(20));

    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(hornet.SelectedNo, 22);
    EXPECT_EQ(ShownCard(), 22);
    EXPECT_EQ(ShownImage(), CardPicture(22).toImage().convertToFormat(QImage::Format_RGB32));
}

// The keyboard from start-up, the list having the focus as the window opens
// and no signal chosen: the keys pressed, then the signal chosen (0 for
// none), whose card shows and whose row the list shows.
struct KeysFromStart {
    const char* name;
    std::vector<Qt::Key> keys;
    int chosen;
};

void PrintTo(const KeysFromStart& c, std::ostream* os) { *os << c.name; }

class KeyboardFromStart : public RealWindow, public ::testing::WithParamInterface<KeysFromStart> {};

TEST_P(KeyboardFromStart, ChoosesTheSignalAUserExpects) {
    QListWidget* list = w().HornPer;
    w().activateWindow();
    list->setFocus(Qt::ActiveWindowFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), list);
    for (Qt::Key key : GetParam().keys) QTest::keyClick(list, key);
    const int chosen = GetParam().chosen;
    EXPECT_EQ(hornet.SelectedNo, chosen);
    EXPECT_EQ(ShownCard(), chosen);
    EXPECT_EQ(list->selectedItems().size(), chosen ? 1 : 0);
    if (chosen) {
        EXPECT_TRUE(list->item(chosen - 1)->isSelected());
        EXPECT_EQ(list->verticalScrollBar()->value(), chosen - 1) << "the row shown is the one chosen";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardFromStart,
    ::testing::Values(KeysFromStart{"Down", {Qt::Key_Down}, 1}, KeysFromStart{"Home", {Qt::Key_Home}, 1},
                      KeysFromStart{"PageDown", {Qt::Key_PageDown}, 1}, KeysFromStart{"Up", {Qt::Key_Up}, 1},
                      KeysFromStart{"PageUp", {Qt::Key_PageUp}, 1}, KeysFromStart{"End", {Qt::Key_End}, 22},
                      KeysFromStart{"DownDown", {Qt::Key_Down, Qt::Key_Down}, 2},
                      KeysFromStart{"PageDownTwice", {Qt::Key_PageDown, Qt::Key_PageDown}, 2},
                      KeysFromStart{"PageDownThrice", {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown}, 3},
                      KeysFromStart{"EndPageUp", {Qt::Key_End, Qt::Key_PageUp}, 21},
                      KeysFromStart{"EndHome", {Qt::Key_End, Qt::Key_Home}, 1},
                      KeysFromStart{"PageUpAtTheTop", {Qt::Key_Home, Qt::Key_PageUp}, 1},
                      KeysFromStart{"PageDownAtTheBottom", {Qt::Key_End, Qt::Key_PageDown}, 22},
                      KeysFromStart{"EnterChoosesNothing", {Qt::Key_Return}, 0},
                      KeysFromStart{"TabAwayAndBack", {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Down}, 1}),
    [](const ::testing::TestParamInfo<KeysFromStart>& info) { return std::string(info.param.name); });

// What a screen reader is told, through the same interfaces AT-SPI reads.
// (Qt delivers change events only to a platform bridge, which the offscreen
// platform lacks: the end-to-end test over AT-SPI checks those.)
QString Text(QObject* object, QAccessible::Text what) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
    return a ? a->text(what) : QStringLiteral("<none>");
}

TEST_F(RealWindow, AssistiveTechnologyGetsWhatTheEyesGet) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w());
    ASSERT_NE(window, nullptr);
    std::vector<QObject*> offered;
    for (int i = 0; i < window->childCount(); ++i) {
        offered.push_back(window->child(i)->object());
        EXPECT_EQ(window->indexOfChild(window->child(i)), i);
    }
    const std::vector<QObject*> seen{w().Pico, w().HornPer, w().PlayNow, w().StopMe, w().ExitNow};
    EXPECT_EQ(offered, seen) << "only the controls a user can see, never Quit or the card holders";

    EXPECT_EQ(Text(w().HornPer, QAccessible::Name), QString::fromUtf8("Val av melodi"));
    const struct {
        QObject* button;
        const char* name;
        const char* description;
    } buttons[] = {{w().PlayNow, "Play", "Spela vald melodi"}, {w().StopMe, "Stop", "Stoppar musik"},
                   {w().ExitNow, "Exit", ""}};
    for (const auto& b : buttons) {
        EXPECT_EQ(Text(b.button, QAccessible::Name), QString::fromUtf8(b.name));
        EXPECT_EQ(Text(b.button, QAccessible::Description), QString::fromUtf8(b.description));
    }

    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(w().Pico);
    EXPECT_EQ(card->role(), QAccessible::StaticText);
    EXPECT_EQ(card->text(QAccessible::Name), "Quobrel");
    EXPECT_TRUE(card->text(QAccessible::Description)
                    .startsWith(QString::fromUtf8("Regementenas musikkårer hör till en svunnen tid. Här finns")))
        << card->text(QAccessible::Description).toStdString();

    // A screen reader follows the focus in the list: the list carries card 0's
    // words until a row is selected, then the selected row carries its card's.
    QListWidget* list = w().HornPer;
    EXPECT_TRUE(Text(list, QAccessible::Description)
                    .startsWith(QString::fromUtf8("Regementenas musikkårer hör till en svunnen tid.")))
        << Text(list, QAccessible::Description).toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    for (int i = 0; i < 2; ++i) QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(card->text(QAccessible::Name), "Nr 3. Halt");
    const QString row = list->item(2)->data(Qt::AccessibleDescriptionRole).toString();
    EXPECT_EQ(row.toStdString(), "Nr 3. Halt\n" + WordsOfCard(3).body);
    EXPECT_EQ(Text(list, QAccessible::Description), row);
    EXPECT_EQ(card->text(QAccessible::Description).toStdString(), WordsOfCard(3).body);
    EXPECT_TRUE(card->text(QAccessible::Description).contains(QString::fromUtf8("två gånger")))
        << card->text(QAccessible::Description).toStdString();
}

struct WordsCase {
    int card;
    const char* heading;
    const char* body_starts;
};

TEST(CardWords, HeadingAndBodyComeFromTheCardSources) {
    const WordsCase cases[] = {
        {0, "Quobrel", "Regementenas musikkårer hör till en svunnen tid."},
        {1, "Nr 1. Marsch framåt", "I strid blåses signalen när befälhavaren vill att anfallet ska inledas"},
        {20, "Nr 19. Regementets igenkänningssignal", ""},
        {22, "Nr 21. Regementets Musikkårs igenkänningssignal", ""},
    };
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.card);
        const CardWords words = WordsOfCard(c.card);
        EXPECT_EQ(words.heading, c.heading);
        EXPECT_EQ(words.body.rfind(c.body_starts, 0), 0u) << words.body;
        EXPECT_EQ(words.body.find("  "), std::string::npos) << "the picture's line breaks are gone";
    }
    EXPECT_EQ(WordsOfCard(23).heading, "");
    EXPECT_EQ(WordsOfCard(-1).body, "");
}

// The wheel and the scroll bar over the one-row list, one after the other
// from start-up: after each, the row shown is the row selected, and the card
// and the file to play are that signal's.
struct ScrollStep {
    const char* what;
    std::function<void(QListWidget*)> act;
    int row;         // the row shown and selected; -1: none selected yet, the first one shown
    int selections;  // how many times the selection moved, one per notch or arrow
};

void Wheel(QWidget* under, int angle) {
    const QPoint at = under->rect().center();
    QWheelEvent wheel(at, under->mapToGlobal(at), {}, QPoint(0, angle), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(under, &wheel);
}

QRect BarPart(QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider o;
    o.initFrom(bar);
    o.subControls = QStyle::SC_All;
    o.orientation = bar->orientation();
    o.minimum = bar->minimum();
    o.maximum = bar->maximum();
    o.sliderPosition = bar->sliderPosition();
    o.sliderValue = bar->value();
    o.singleStep = bar->singleStep();
    o.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, part, bar);
}

void ClickBar(QListWidget* list, QStyle::SubControl part) {
    QScrollBar* bar = list->verticalScrollBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, BarPart(bar, part).center());
}

TEST_F(RealWindow, TheWheelAndTheScrollBarSelectTheRowTheyShow) {
    QListWidget* list = w().HornPer;
    QScrollBar* bar = list->verticalScrollBar();
    const ScrollStep steps[] = {
        {"wheel up at the top", [](QListWidget* l) { Wheel(l->viewport(), 120); }, -1, 0},
        {"wheel down a notch", [](QListWidget* l) { Wheel(l->viewport(), -120); }, 1, 1},
        {"half a notch", [](QListWidget* l) { Wheel(l->viewport(), -60); }, 1, 0},
        {"the other half", [](QListWidget* l) { Wheel(l->viewport(), -60); }, 2, 1},
        {"five notches at once", [](QListWidget* l) { Wheel(l->viewport(), -600); }, 7, 5},
        {"the scroll bar's down arrow", [](QListWidget* l) { ClickBar(l, QStyle::SC_ScrollBarAddLine); }, 8, 1},
        {"its up arrow", [](QListWidget* l) { ClickBar(l, QStyle::SC_ScrollBarSubLine); }, 7, 1},
        {"wheel over the scroll bar", [](QListWidget* l) { Wheel(l->verticalScrollBar(), -120); }, 8, 1},
        {"wheel up three notches", [](QListWidget* l) { Wheel(l->viewport(), 360); }, 5, 3},
        // The bar is too short for a slider or a trough; what else moves it
        // (assistive technology sets its value) selects all the same.
        {"the bar's value set", [](QListWidget* l) { l->verticalScrollBar()->setValue(21); }, 21, 1},
        {"wheel down at the bottom", [](QListWidget* l) { Wheel(l->viewport(), -120); }, 21, 0},
        {"the Up key after them", [](QListWidget* l) { QTest::keyClick(l, Qt::Key_Up); }, 20, 1},
    };
    for (const ScrollStep& step : steps) {
        SCOPED_TRACE(step.what);
        QSignalSpy moved(list->selectionModel(), &QItemSelectionModel::selectionChanged);
        step.act(list);
        QApplication::processEvents();
        const int shown = list->indexAt(QPoint(4, 4)).row();
        EXPECT_EQ(shown, std::max(step.row, 0));
        EXPECT_EQ(bar->value(), shown);
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        if (step.row < 0) {
            EXPECT_TRUE(selected.isEmpty());
        } else {
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(selected.first().row(), step.row);
        }
        if (step.selections >= 0) {
            EXPECT_EQ(moved.count(), step.selections);
        }
        EXPECT_EQ(hornet.SelectedNo, step.row + 1);
        EXPECT_EQ(ShownCard(), step.row + 1);
        EXPECT_EQ(hornet.CurrentFile, step.row < 0 ? std::string() : hornet.SignalFiles(step.row + 1));
        for (int r = 0; r < list->count(); ++r) EXPECT_EQ(list->item(r)->checkState(), Qt::Unchecked) << r;
    }
}

// Ctrl with a click or with Space would clear a one-row list's selection.
TEST_F(RealWindow, TheRowShownStaysSelected) {
    QListWidget* list = w().HornPer;
    const QPoint row = list->visualItemRect(list->item(0)).center() + QPoint(20, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, row);
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first(), list->item(1));
    EXPECT_EQ(hornet.SelectedNo, 2);
    EXPECT_EQ(ShownCard(), 2);
}

// A focused button is pressed by Enter and Return (the keypad's too) as by
// Space: once per press of the key, however long it is held.
struct KeyCase {
    const char* name;
    int button;  // 0 Play, 1 Stop, 2 Exit
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int repeats;  // auto-repeated presses while the key is held
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyOnAButton : public RealWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyOnAButton, PressesItOnce) {
    const KeyCase& c = GetParam();
    QPushButton* button = std::array{w().PlayNow, w().StopMe, w().ExitNow}[static_cast<std::size_t>(c.button)];
    w().activateWindow();
    button->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), button);
    QSignalSpy pressed(button, &QPushButton::clicked);
    QTest::keyPress(button, c.key, c.modifiers);
    for (int i = 0; i < c.repeats; ++i) {
        QKeyEvent again(QEvent::KeyPress, c.key, c.modifiers, QString(), true);
        QApplication::sendEvent(button, &again);
    }
    QTest::keyRelease(button, c.key, c.modifiers);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(toolkit.ended(), button == w().ExitNow);
    EXPECT_FALSE(button->isDefault()) << "a default button draws another frame";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyOnAButton,
    ::testing::Values(KeyCase{"PlayReturn", 0, Qt::Key_Return, {}, 0}, KeyCase{"PlayEnter", 0, Qt::Key_Enter, Qt::KeypadModifier, 0},
                      KeyCase{"PlaySpace", 0, Qt::Key_Space, {}, 0}, KeyCase{"PlayReturnHeld", 0, Qt::Key_Return, {}, 5},
                      KeyCase{"PlaySpaceHeld", 0, Qt::Key_Space, {}, 5}, KeyCase{"StopReturn", 1, Qt::Key_Return, {}, 0},
                      KeyCase{"StopEnter", 1, Qt::Key_Enter, Qt::KeypadModifier, 0},
                      KeyCase{"ExitReturn", 2, Qt::Key_Return, {}, 0},
                      KeyCase{"ExitEnter", 2, Qt::Key_Enter, Qt::KeypadModifier, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// In the list, Enter and Return press nothing: no button is a default one.
TEST_F(RealWindow, EnterInTheListPressesNothing) {
    QListWidget* list = w().HornPer;
    w().activateWindow();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::keyClick(list, Qt::Key_Down);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton* b : {w().PlayNow, w().StopMe, w().ExitNow, w().Quit})
        spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(hornet.SelectedNo, 2);
    EXPECT_EQ(media.created, 0);
    EXPECT_FALSE(toolkit.ended());
}

TEST_F(RealWindow, TogglingACheckBoxChangesNothing) {
    QListWidget* list = w().HornPer;
    list->item(0)->setCheckState(Qt::Checked);
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(hornet.SelectedNo, 0);
    EXPECT_EQ(ShownCard(), 0);
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
}

TEST_F(RealWindow, ATallerWindowShowsTheHolders) {
    auto holder_pixel = [&] { return w().grab().toImage().pixelColor(8 + 12, 480 + 12); };
    EXPECT_LT(w().grab().height(), 480);
    w().resize(429, 520);
    QApplication::processEvents();
    EXPECT_EQ(w().Pico->geometry(), QRect(0, 0, 430, 158));
    EXPECT_EQ(w().PlayNow->geometry(), QRect(336, 168, 33, 17));
    // Holder 0 shows card 0 shrunk: mostly the blue of its body.
    const QColor c = holder_pixel();
    EXPECT_GT(c.blue(), 200);
    EXPECT_LT(c.red(), 150);
}

// At any scale the card's pixels become sharp blocks of the scale, never a
// blur: 1 x 1 here, 2 x 2 in widget.high_dpi (QT_SCALE_FACTOR=2), where the
// window doubles.
TEST_F(RealWindow, TheCardStaysCrispAtTheScreensScale) {
    const int scale = std::max(1, qEnvironmentVariableIntValue("QT_SCALE_FACTOR"));
    ASSERT_EQ(w().devicePixelRatioF(), scale);
    const QImage shot = w().Pico->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage card = CardPicture(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_GE(shot.width(), scale * 429);
    int wrong = 0;
    for (int y = 0; y < 158; ++y)
        for (int x = 0; x < 429; ++x)
            for (int d = 0; d < scale * scale; ++d)
                wrong += shot.pixel(scale * x + d % scale, scale * y + d / scale) != card.pixel(x, y);
    EXPECT_EQ(wrong, 0);
}

// A Play that cannot be heard says why on the Play button, to the eye and to a
// screen reader, until a Play succeeds: at once beside Play, as its tooltip,
// without a hover (the click would have hidden one), and as a notification,
// which a screen reader speaks as it comes up; no other window opens.
TEST_F(RealWindow, APlayThatFailsSaysWhyOnThePlayButton) {
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));
    QListWidget* list = w().HornPer;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ::testing::internal::CaptureStderr();
    QTest::mouseClick(w().PlayNow, Qt::LeftButton);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                  "quobrel: cannot play \"" + hornet.SignalFiles(1) + "\": no such file (looked for in ", 0),
              0u);
    const QString why = QString::fromStdString("Kan inte spela ”Marsch framåt”: filen " + hornet.SignalFiles(1) + " finns inte.");
    EXPECT_EQ(w().PlayNow->toolTip(), why);
    EXPECT_EQ(Text(w().PlayNow, QAccessible::Description), why);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), why);
    std::vector<QWidget*> windows, tips;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->isVisible()) (t->windowType() == Qt::ToolTip ? tips : windows).push_back(t);
    EXPECT_EQ(windows, std::vector<QWidget*>{&w()});
    ASSERT_EQ(tips.size(), 1u);
    const QRect play(w().PlayNow->mapToGlobal(QPoint(0, 0)), w().PlayNow->size());
    EXPECT_LE(std::abs(tips[0]->geometry().top() - play.bottom()), 40) << "beside Play";
    QAccessibleInterface* tip = QAccessible::queryAccessibleInterface(tips[0]);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->role(), QAccessible::Notification);
    EXPECT_EQ(tip->text(QAccessible::Name), why);

    media.files[hornet.SignalFiles(1)] = 3.0;
    QTest::mouseClick(w().PlayNow, Qt::LeftButton);
    EXPECT_EQ(w().PlayNow->toolTip(), QString::fromUtf8("Spela vald melodi"));
    EXPECT_EQ(Text(w().PlayNow, QAccessible::Description), QString::fromUtf8("Spela vald melodi"));
    QTRY_VERIFY(!QToolTip::isVisible());
}

// From the keyboard too, by each key that presses Play; the focus moving on hides it.
TEST_F(RealWindow, APlayThatFailsFromTheKeyboardSaysWhyAsWell) {
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));
    QListWidget* list = w().HornPer;
    list->setFocus(Qt::ActiveWindowFocusReason);
    QTest::keyClick(list, Qt::Key_Down);  // "Marsch framåt", whose file there is not
    const QString why = QString::fromStdString("Kan inte spela ”Marsch framåt”: filen " + hornet.SignalFiles(1) + " finns inte.");
    for (auto [key, modifiers] : {std::pair{Qt::Key_Space, Qt::KeyboardModifiers()}, std::pair{Qt::Key_Return, Qt::KeyboardModifiers()},
                                  std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
        SCOPED_TRACE(QTest::toString(key));
        w().PlayNow->setFocus(Qt::TabFocusReason);
        ::testing::internal::CaptureStderr();
        QTest::keyPress(QApplication::focusWidget(), key, modifiers);
        QTest::keyRelease(QApplication::focusWidget(), key, modifiers);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), why);
        QTest::keyClick(w().PlayNow, Qt::Key_Tab);  // moving on hides it
        EXPECT_FALSE(QToolTip::isVisible());
    }
}

// A tooltip shown on a hover stays a tooltip to a screen reader, which
// speaks those only when asked.
TEST_F(RealWindow, AHoveredTooltipIsNoNotification) {
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));
    QToolTip::showText(w().PlayNow->mapToGlobal(QPoint(4, 4)), w().PlayNow->toolTip(), w().PlayNow);
    QWidget* shown = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->isVisible() && t->windowType() == Qt::ToolTip) shown = t;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown)->role(), QAccessible::ToolTip);
    QToolTip::hideText();
}

// They answer as GNU programs do, and before any window system is reached:
// the program runs here with no display it could open. Qt's own options
// beside them are no error; an unknown option or a stray argument is, with
// one line on standard error. --list, and a signal that cannot be chosen,
// need no display either.
TEST(CommandLine, AnswersWithoutADisplay) {
    const std::vector<const char*> version{"quobrel " PROGRAM_VERSION "\n"};
    const char* hint = "; try 'quobrel --help' for more information\n";
    const struct {
        std::vector<const char*> arguments;
        std::vector<const char*> says;
        int status = 0;
        std::string complaint = {};  // standard error, whole
    } cases[] = {
        {{"--version"}, version},
        {{"-v"}, version},
        {{"--help"}, {"Usage: ", "-h, --help", "-v, --version", "--play SIGNAL", "systemd-run --user"}},
        {{"-h"}, {"Usage: ", "-v, --version"}},
        {{"--help-all"}, {"Usage: ", "--help-all", "-platform NAME", "-style STYLE", "-qwindowgeometry GEOMETRY"}},
        {{"--version", "-platform", "offscreen"}, version},
        {{"-platform", "offscreen", "--help"}, {"Usage: ", "-v, --version"}},
        {{"-style", "Fusion", "-v"}, version},
        {{"-platformtheme", "gtk3", "--version"}, version},  // its letters hold an h
        {{"--version", "--unknown-option"}, version},
        {{"--list"}, {"1  Marsch fram\xC3\xA5t\n2  Flyglarm\n3  Halt\n", "\n22  Kungl Livregementets Grenadj\xC3\xA4rers Musikk\xC3\xA5rs igenk\xC3\xA4nningssignal\n"}},
        {{"--bogus"}, {}, 2, std::string("quobrel: unrecognized option '--bogus'") + hint},
        {{"--unknown-option", "--version"}, {}, 2, std::string("quobrel: unrecognized option '--unknown-option'") + hint},
        {{"file.mid"}, {}, 2, std::string("quobrel: unexpected argument 'file.mid'") + hint},
        {{"-platform", "offscreen", "Halt.mid"}, {}, 2, std::string("quobrel: unexpected argument 'Halt.mid'") + hint},
        {{"--play", "Kungl"}, {}, 2,
         "quobrel: 'Kungl' may be any of these signals; say which:\n"
         "  19  Kungl Livregementets Grenadj\xC3\xA4rers igenk\xC3\xA4nningssignal\n"
         "  20  Kungl V\xC3\xA4sterbottens Regementets igenk\xC3\xA4nningssignal\n"
         "  22  Kungl Livregementets Grenadj\xC3\xA4rers Musikk\xC3\xA5rs igenk\xC3\xA4nningssignal\n"},
        {{"--export", "Halt", "halt.mp3"}, {}, 2,
         "quobrel: cannot tell which kind of sound file halt.mp3 is to be: name it .wav or .flac\n"},
    };
    for (const auto& c : cases) {
        QStringList arguments;
        for (const char* a : c.arguments) arguments << QString::fromUtf8(a);
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PROGRAM), arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        const std::string out = program.readAllStandardOutput().toStdString();
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status) << err;
        EXPECT_EQ(err, c.complaint);
        if (c.says.size() == 1) {
            EXPECT_EQ(out, c.says[0]);
        }
        if (c.says.empty()) {
            EXPECT_EQ(out, "");
        }
        for (const char* part : c.says) EXPECT_NE(out.find(part), std::string::npos) << out;
    }
}

// Through a launcher link, from a folder whose name holds Swedish letters in
// UTF-8, or in Latin-1 from an old archive (bytes that are not UTF-8).
TEST(ProgramFolder, ALauncherLinkFindsTheRealFolderWhateverBytesItsNameHolds) {
    namespace fs = std::filesystem;
    for (const char* name : {"Hornsignaler \xC3\xA5 \xC3\xA4 \xC3\xB6", "Hornsignaler \xE5 \xE4 \xF6"}) {
        SCOPED_TRACE(name);
        const fs::path root = fs::temp_directory_path() / ("quobrel-folder-" + std::to_string(::getpid()));
        const fs::path real = root / name;
        fs::create_directories(real);
        fs::create_directories(root / "bin");
        fs::copy_file(FOLDER_PROBE, real / "probe");
        fs::create_symlink(real / "probe", root / "bin" / "quobrel");

        const std::string command = "QT_QPA_PLATFORM=offscreen '" + (root / "bin" / "quobrel").string() + "'";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        fs::remove_all(root);
        EXPECT_EQ(out, real.string() + "/\n");
    }
}

}  // namespace
}  // namespace quobrel::testing

// With no file descriptor to spare, the wake-up says so, and posting to it
// does nothing: a call's wait then notices a melody's end at the watch's
// next tick.
TEST(WakeUp, WithoutAnEventfdItSaysSo) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);  // every descriptor from here on is refused
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto wake = std::make_unique<quobrel::WakeUp>(qApp);
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create an eventfd"), std::string::npos) << err;
    wake->Post();
    QCoreApplication::processEvents();
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    quobrel::InitCards();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
