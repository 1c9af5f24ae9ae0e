#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "app/toolkit.h"
#include "catalogue/catalogue.h"

class QListWidget;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace quobrel {

class Hornet;

// A picture box: shows a card at natural size (Pico) or shrunk to its own
// size (the Store holders). Pixel art stays crisp on high-DPI screens. The
// picture is decoded when first needed: the holders sit below the window and
// are rarely seen, so start-up decodes only the card on display.
class CardView : public QWidget {
public:
    CardView(QWidget* parent, bool shrink);
    void setCard(int card);
    int card() const { return card_; }
    const QPixmap& picture() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    mutable QPixmap pixmap_;
    int card_ = -1;
    bool shrink_;
};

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QtToolkit& toolkit_;
};

class QtToolkit final : public Toolkit {
public:
    QtToolkit();
    ~QtToolkit() override;

    // Events go to this window object from now on.
    void Attach(Hornet& hornet) { hornet_ = &hornet; }
    // Delivers "window created".
    void Start();

    HornetWindow& window() { return *window_; }
    bool ended() const { return ended_; }

    // Safe from any thread: wakes the window's thread, which then runs the wake handler.
    void Wake();
    void SetWakeHandler(std::function<void()> handler) { wake_handler_ = std::move(handler); }

    std::string ProgramFolder() override;
    void ListAppendRow(const std::string& text) override;
    int ListSelectedRow() override;
    int HolderPicture(int holder) override;
    void DisplaySetPicture(int picture) override;
    void TimerEnable(bool on) override;
    void WaitForEvents() override;
    void ShowWindow() override;
    void UnloadWindow() override;
    void EndProgram() override;

    // Called by the window's controls.
    template <class Handler>
    void Deliver(Handler handler) {
        if (ended_ || !hornet_) return;
        handler(*hornet_);
    }
    void WindowClosing();

private:
    std::unique_ptr<HornetWindow> window_;
    Hornet* hornet_ = nullptr;
    bool unloading_ = false;
    bool ended_ = false;
    int wake_fd_ = -1;
    std::unique_ptr<QSocketNotifier> wake_notifier_;
    std::function<void()> wake_handler_;
};

// The card pictures carried inside the program.
QPixmap CardPicture(int card);

}  // namespace quobrel
