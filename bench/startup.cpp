// Start-up time of two programs, started in turn: from fork until the X
// server maps the program's first top-level window (MapNotify on the root).
// The order alternates, ABBA, so that neither always starts on the other's
// heels (a warm cache, a busy X server).
//
//   startup RUNS PROGRAM OTHER_PROGRAM
// Prints each program's times in ms, their medians and the ratio of the medians.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the program's first window maps, or -1 after 10 s.
double TimeToWindow(Display* display, const char* program) {
    while (XPending(display)) {
        XEvent stale;
        XNextEvent(display, &stale);
    }
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (ms < 0 && Clock::now() - start < std::chrono::seconds(10)) {
        if (!XPending(display)) {
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display))
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Print(const char* name, const std::vector<double>& times) {
    std::printf("%s_ms", name);
    for (double t : times) std::printf(" %.1f", t);
    std::printf("  median %.1f\n", Median(times));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: startup RUNS PROGRAM OTHER_PROGRAM\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup: no display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const int runs = std::atoi(argv[1]);
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ours.push_back(TimeToWindow(display, argv[2]));
            theirs.push_back(TimeToWindow(display, argv[3]));
        } else {
            theirs.push_back(TimeToWindow(display, argv[3]));
            ours.push_back(TimeToWindow(display, argv[2]));
        }
        if (ours.back() < 0 || theirs.back() < 0) {
            std::fprintf(stderr, "startup: no window within 10 s\n");
            return 1;
        }
    }
    Print("startup_quobrel", ours);
    Print("startup_plain_qt", theirs);
    std::printf("startup_ratio %.2f\n", Median(ours) / Median(theirs));
    XCloseDisplay(display);
    return 0;
}
