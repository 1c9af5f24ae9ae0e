// The window's look, pixel by pixel, against pictures of it in each state a
// user can put it in. The pictures were taken with the look as first built
// (a style sheet gave the buttons their padding); whatever gives the look now
// must draw the same pixels.
//
//   QUOBREL_LOOK_WRITE=1 look_tests   rewrites the pictures in tests/look.
#define QTEST_QPA_MOUSE_HANDLING  // through the window system, so hover is real
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/hornet.h"
#include "app/qt/qt_toolkit.h"
#include "catalogue/cards.h"
#include "tests/fakes/fake_media.h"

namespace quobrel::testing {
namespace {

class Look : public ::testing::Test {
protected:
    Look() : media(clock), hornet(toolkit, media) {
        toolkit.Attach(hornet);
        toolkit.Start();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w()));
        // The pointer starts outside the window.
        QTest::mouseMove(&w(), QPoint(w().width() - 2, w().height() - 2));
    }
    HornetWindow& w() { return toolkit.window(); }

    // Tabs from the list until `target` has the focus, as a keyboard user does.
    void TabTo(QWidget* target) {
        w().HornPer->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 5 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), target);
    }

    void ExpectLooksLike(const QString& name) {
        QApplication::processEvents();
        const QImage shot = w().grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString path = QStringLiteral(LOOK_DIR "/%1.png").arg(name);
        if (qEnvironmentVariableIsSet("QUOBREL_LOOK_WRITE")) {
            QDir().mkpath(QStringLiteral(LOOK_DIR));
            ASSERT_TRUE(shot.save(path)) << path.toStdString();
            return;
        }
        const QImage want = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(want.isNull()) << "no picture " << path.toStdString();
        ASSERT_EQ(shot.size(), want.size());
        int differ = 0;
        QRect where;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (shot.pixel(x, y) != want.pixel(x, y)) {
                    ++differ;
                    where |= QRect(x, y, 1, 1);
                }
        if (differ) {
            const QString seen = QDir::temp().filePath(QStringLiteral("look-%1.png").arg(name));
            shot.save(seen);
            ADD_FAILURE() << name.toStdString() << ": " << differ << " pixels differ within (" << where.x() << ", "
                          << where.y() << ", " << where.width() << " x " << where.height() << "); seen in "
                          << seen.toStdString();
        }
    }

    FakeClock clock;
    QtToolkit toolkit;
    FakeMedia media;
    Hornet hornet;
};

TEST_F(Look, AtRest) {
    w().setFocus();  // the window itself, no control
    ExpectLooksLike(QStringLiteral("rest"));
}

TEST_F(Look, ListFocused) {
    TabTo(w().HornPer);
    ExpectLooksLike(QStringLiteral("list-focused"));
}

struct ButtonCase {
    const char* name;
    QPushButton* HornetWindow::*button;
};
const ButtonCase kButtons[] = {
    {"play", &HornetWindow::PlayNow},
    {"stop", &HornetWindow::StopMe},
    {"exit", &HornetWindow::ExitNow},
};

TEST_F(Look, EachButtonFocused) {
    for (const ButtonCase& b : kButtons) {
        SCOPED_TRACE(b.name);
        TabTo(w().*b.button);
        ExpectLooksLike(QStringLiteral("%1-focused").arg(QLatin1String(b.name)));
    }
}

TEST_F(Look, EachButtonHovered) {
    w().setFocus();
    for (const ButtonCase& b : kButtons) {
        SCOPED_TRACE(b.name);
        QPushButton* button = w().*b.button;
        QTest::mouseMove(button, button->rect().center());
        ASSERT_TRUE(button->underMouse());
        ExpectLooksLike(QStringLiteral("%1-hovered").arg(QLatin1String(b.name)));
        QTest::mouseMove(&w(), QPoint(w().width() - 2, w().height() - 2));
    }
}

// Held down with the mouse (which also gives it the focus, without the
// keyboard's focus frame), then let go outside so that nothing is clicked.
TEST_F(Look, EachButtonPressed) {
    w().setFocus();
    for (const ButtonCase& b : kButtons) {
        SCOPED_TRACE(b.name);
        QPushButton* button = w().*b.button;
        QTest::mouseMove(button, button->rect().center());
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(button->isDown());
        ExpectLooksLike(QStringLiteral("%1-pressed").arg(QLatin1String(b.name)));
        QTest::mouseMove(&w(), QPoint(w().width() - 2, w().height() - 2));
        QTest::mouseRelease(&w(), Qt::LeftButton, {}, QPoint(w().width() - 2, w().height() - 2));
        ASSERT_FALSE(button->isDown());
    }
    EXPECT_TRUE(media.starts.empty());
    EXPECT_TRUE(w().isVisible());
}

}  // namespace
}  // namespace quobrel::testing

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    quobrel::InitCards();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
