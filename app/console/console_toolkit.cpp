#include "app/console/console_toolkit.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/hornet.h"
#include "catalogue/catalogue.h"
#include "playback/midi_file.h"

namespace quobrel {

namespace {
// The window's end-of-play watch ticks as often.
constexpr auto kTick = std::chrono::milliseconds(20);
}  // namespace

sigset_t ConsoleToolkit::EndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        // A blocked signal reaches a signalfd even while it is ignored.
        if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaddset(&ending, s);
    }
    return ending;
}

ConsoleToolkit::ConsoleToolkit(bool read_signals) : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd_ < 0) std::perror("quobrel: cannot create an eventfd (the ends of melodies are noticed later)");
    if (read_signals) {
        const sigset_t ending = EndingSignals();
        signal_fd_ = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
        if (signal_fd_ < 0) std::perror("quobrel: cannot create a signalfd (signals end the program unfaded)");
    }
}

ConsoleToolkit::~ConsoleToolkit() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (signal_fd_ >= 0) ::close(signal_fd_);
}

void ConsoleToolkit::Wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void ConsoleToolkit::Failed(const std::string& path, Problem problem, const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        failures_.push_back({path, why, problem});
    }
    Wake();
}

void ConsoleToolkit::FellSilent() {
    silent_.store(true);
    Wake();
}

std::string ConsoleToolkit::ProgramFolder() {
    // As the window has it: the executable's own folder, links resolved, in bytes.
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return ".";
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : exe.substr(0, slash);
}

std::string ConsoleToolkit::EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

Toolkit::FolderEntry ConsoleToolkit::FileInFolder(const std::string& folder, const std::string& name) {
    midi::FolderEntry found = midi::FindInFolder(folder, name);
    return {std::move(found.path), std::move(found.problem)};
}

void ConsoleToolkit::TimerEnable(bool on) {
    if (on && !timer_) next_tick_ = std::chrono::steady_clock::now() + kTick;
    timer_ = on;
}

// The one line a failure leaves: which signal, from which file, and why.
// Only the first: what follows from it (a call's later playings) is no news.
void ConsoleToolkit::ReportCannotPlay(int signal, const std::string& file, const std::string& why) {
    if (failed_) return;
    failed_ = true;
    if (signal >= 1 && signal <= kSignalCount)
        std::fprintf(stderr, "quobrel: cannot play \"%s\" from %s: %s\n",
                     std::string(kSignals[static_cast<std::size_t>(signal - 1)].label).c_str(), file.c_str(), why.c_str());
    else
        std::fprintf(stderr, "quobrel: cannot play %s: %s\n", file.c_str(), why.c_str());
}

void ConsoleToolkit::Handle(bool sleep) {
    // Once it is ending, nothing more is waited for: a call's wait returns at once.
    if (signal_ || failed_) sleep = false;
    int timeout = -1;
    if (!sleep) {
        timeout = 0;
    } else if (timer_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick_ - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) fds[0].revents = fds[1].revents = 0;  // EINTR: looked at again next time
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && !signal_) {
            signal_ = static_cast<int>(info.ssi_signo);
            // As Stop: silenced at once, faded, with the call's playings still owed.
            if (hornet_) hornet_->StopMe_Click();
        }
    }
    std::vector<Failure> failures;
    {
        std::lock_guard lock(mutex_);
        failures.swap(failures_);
    }
    for (const Failure& f : failures) {
        if (!hornet_) break;
        hornet_->PlaybackFailed(f.path, f.problem, f.why);
        hornet_->StopMe_Click();
    }
    if (timer_ && hornet_ && std::chrono::steady_clock::now() >= next_tick_) {
        next_tick_ = std::chrono::steady_clock::now() + kTick;
        hornet_->playTimer_Timer();
    }
}

}  // namespace quobrel
