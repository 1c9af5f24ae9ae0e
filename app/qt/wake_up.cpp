#include "app/qt/wake_up.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quobrel {

WakeUp::WakeUp(QObject* context) {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) {
        std::fprintf(stderr, "quobrel: cannot create an eventfd (%s): a call notices a melody's end at the next tick\n",
                     std::strerror(errno));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
    });
}

WakeUp::~WakeUp() {
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
}

void WakeUp::Post() {
    const std::uint64_t one = 1;
    if (fd_ >= 0) [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

}  // namespace quobrel
