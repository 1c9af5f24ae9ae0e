#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace quobrel {

// Lets another thread (the audio thread) wake the window's thread from a wait
// for events. Over an eventfd: one short system call, no lock and no
// allocation, fit for an audio thread. Without one (the system refused it),
// the reason is on standard error and a wait notices only at the watch's
// next tick.
class WakeUp {
public:
    explicit WakeUp(QObject* context);
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // Safe from any thread.
    void Post();

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quobrel
