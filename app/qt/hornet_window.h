#pragma once

#include <QString>
#include <QWidget>
#include <array>

#include "app/qt/card_view.h"
#include "catalogue/catalogue.h"

class QListWidget;
class QPushButton;
class QTimer;

namespace quobrel {

class QtToolkit;

// The one window of the program, as its definition gives it.
class HornetWindow : public QWidget {
public:
    explicit HornetWindow(QtToolkit& toolkit);

    CardView* Pico;
    QPushButton* Quit;
    QListWidget* HornPer;
    QPushButton* PlayNow;
    QPushButton* StopMe;
    QPushButton* ExitNow;
    QTimer* PlayTimer;
    std::array<CardView*, kCardCount> Store{};
    // Why Play was not heard, while the window says so; empty otherwise.
    QString PlayProblem;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QtToolkit& toolkit_;
};

}  // namespace quobrel
