#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/toolkit.h"
#include "playback/result.h"

namespace quobrel {

class Hornet;

// The window services without a window, for playing from the command line:
// Play pressed in a window that is never shown, so that a signal plays as
// it does there, from the same files. The window's thread is the calling
// one; its events are the watch's ticks, wake-ups from the sound engine,
// what the engine reports, and the signals that end the program.
class ConsoleToolkit final : public Toolkit {
public:
    // SIGINT, SIGTERM and SIGHUP, but for those ignored when the program
    // started (a background job's SIGINT, nohup's SIGHUP): they stay ignored.
    static sigset_t EndingSignals();
    // With read_signals, the EndingSignals, which must then be blocked in
    // every thread already, are events here.
    explicit ConsoleToolkit(bool read_signals);
    ~ConsoleToolkit() override;
    ConsoleToolkit(const ConsoleToolkit&) = delete;
    ConsoleToolkit& operator=(const ConsoleToolkit&) = delete;

    void Attach(Hornet& hornet) { hornet_ = &hornet; }
    // The row the list reports as selected.
    void Select(int row) { row_ = row; }

    // From any thread; one system call, never a lock.
    void Wake();
    // From the engine's thread.
    void Failed(const std::string& path, Problem problem, const std::string& why);
    void FellSilent();

    // Handles what is pending, without sleeping.
    void HandlePending() { Handle(false); }
    // What has ended it: a signal's number, a failure told, everything heard.
    int signal() const { return signal_; }
    bool failed() const { return failed_; }
    bool silent() const { return silent_.load(); }

    std::string ProgramFolder() override;
    std::string EnvironmentValue(const std::string& name) override;
    FolderEntry FileInFolder(const std::string& folder, const std::string& name) override;
    void ListAppendRow(const std::string&) override {}
    int ListSelectedRow() override { return row_; }
    int HolderPicture(int holder) override { return holder; }
    void DisplaySetPicture(int) override {}
    void TimerEnable(bool on) override;
    void ShowPlayProblem(const std::string&) override {}
    void ReportCannotPlay(int signal, const std::string& file, const std::string& why) override;
    void WaitForEvents() override { Handle(true); }
    void ShowWindow() override {}
    void UnloadWindow() override {}
    void EndProgram() override {}

private:
    struct Failure {
        std::string path, why;
        Problem problem;
    };
    void Handle(bool sleep);

    Hornet* hornet_ = nullptr;
    int row_ = -1;
    int wake_fd_ = -1;
    int signal_fd_ = -1;
    bool timer_ = false;
    std::chrono::steady_clock::time_point next_tick_;
    int signal_ = 0;
    bool failed_ = false;
    std::atomic<bool> silent_{false};
    std::mutex mutex_;  // guards failures_
    std::vector<Failure> failures_;
};

}  // namespace quobrel
