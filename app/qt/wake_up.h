#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace quobrel {

// Lets another thread (the audio thread) wake the window's thread, which
// then runs the handler. Over an eventfd: one short system call, no lock and
// no allocation, fit for an audio thread. Without one (the system refused
// it), the reason is on standard error and the handler runs every 100 ms.
class WakeUp {
public:
    WakeUp(QObject* context, std::function<void()> handler);
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // Safe from any thread.
    void Post();

private:
    int fd_ = -1;
    std::function<void()> handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> fallback_;
};

}  // namespace quobrel
