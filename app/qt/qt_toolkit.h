#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/qt/hornet_window.h"
#include "app/qt/wake_up.h"
#include "app/toolkit.h"

namespace quobrel {

class Hornet;

// What a screen reader says of card n: the words the picture shows, in reading
// order, without the header band.
QString SpokenCard(int card);

// The window services over Qt Widgets: the window's events go to the window
// object, and its calls become the window's.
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

    // Safe from any thread: wakes the window's thread, so that a wait for
    // events (the appell calls') looks at once.
    void Wake() { wake_.Post(); }

    std::string ProgramFolder() override;
    std::string EnvironmentValue(const std::string& name) override;
    FolderEntry FileInFolder(const std::string& folder, const std::string& name) override;
    void ListAppendRow(const std::string& text) override;
    int ListSelectedRow() override;
    int HolderPicture(int holder) override;
    void DisplaySetPicture(int picture) override;
    void TimerEnable(bool on) override;
    void ShowPlayProblem(const std::string& problem) override;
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
    void SpeakCardWithList();

    std::unique_ptr<HornetWindow> window_;
    Hornet* hornet_ = nullptr;
    bool unloading_ = false;
    bool ended_ = false;
    WakeUp wake_;
};

}  // namespace quobrel
