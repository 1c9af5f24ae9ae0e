#include "app/qt/wake_up.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quobrel {

WakeUp::WakeUp(QObject* context, std::function<void()> handler) : handler_(std::move(handler)) {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) {
        std::fprintf(stderr, "quobrel: cannot create an eventfd (%s): the sound output is checked every 100 ms\n",
                     std::strerror(errno));
        fallback_ = std::make_unique<QTimer>();
        fallback_->setInterval(100);
        QObject::connect(fallback_.get(), &QTimer::timeout, context, [this] { handler_(); });
        fallback_->start();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
        handler_();
    });
}

WakeUp::~WakeUp() {
    notifier_.reset();
    fallback_.reset();
    if (fd_ >= 0) close(fd_);
}

void WakeUp::Post() {
    const std::uint64_t one = 1;
    if (fd_ >= 0) [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

}  // namespace quobrel
