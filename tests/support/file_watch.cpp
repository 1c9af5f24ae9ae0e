#include "tests/support/file_watch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace quobrel::testing::file_watch {
namespace {

struct Call {
    std::thread::id thread;
    std::string what;
};

std::atomic<bool> g_recording{false};
std::mutex g_mutex;
std::vector<Call> g_calls;
std::set<std::thread::id> g_audio_threads;
std::string g_slow_suffix;
std::atomic<int> g_slow_us{0};
std::string g_during_suffix;
std::function<void()> g_during;  // guarded by g_mutex; run outside it
std::atomic<unsigned> g_generation{1};  // of Start: marks from before it are forgotten
thread_local unsigned t_marked = 0;
thread_local bool t_inside = false;  // the watch's own allocations may open nothing, but be sure

bool EndsWith(const char* path, const std::string& suffix) {
    const std::size_t n = std::strlen(path);
    return n >= suffix.size() && std::memcmp(path + n - suffix.size(), suffix.data(), suffix.size()) == 0;
}

void Note(const char* call, const char* path) {
    if (!path || t_inside) return;
    t_inside = true;
    if (const int us = g_slow_us.load(); us > 0) {
        bool slow = false;
        {
            std::lock_guard lock(g_mutex);
            slow = EndsWith(path, g_slow_suffix);
        }
        if (slow) usleep(static_cast<useconds_t>(us));
    }
    if (g_recording.load()) {
        std::lock_guard lock(g_mutex);
        g_calls.push_back({std::this_thread::get_id(), std::string(call) + " " + path});
    }
    std::function<void()> during;
    if (t_marked == 0) {
        std::lock_guard lock(g_mutex);
        if (g_during && EndsWith(path, g_during_suffix)) during = g_during;
    }
    if (during) during();
    t_inside = false;
}

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void Start() {
    {
        std::lock_guard lock(g_mutex);
        g_calls.clear();
        g_audio_threads.clear();
        g_generation.fetch_add(1);
    }
    g_recording.store(true);
}

void Stop() { g_recording.store(false); }

void MarkAudioThread() {
    if (t_marked == g_generation.load()) return;
    std::lock_guard lock(g_mutex);
    t_marked = g_generation.load();
    g_audio_threads.insert(std::this_thread::get_id());
}

std::vector<std::string> OnAudioThreads() {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    for (const Call& c : g_calls)
        if (g_audio_threads.contains(c.thread)) out.push_back(c.what);
    return out;
}

int CallsOf(const std::string& suffix) {
    std::lock_guard lock(g_mutex);
    int n = 0;
    for (const Call& c : g_calls) n += c.what.size() >= suffix.size() && c.what.ends_with(suffix);
    return n;
}

int CallsOf(const std::string& suffix, std::thread::id thread) {
    std::lock_guard lock(g_mutex);
    int n = 0;
    for (const Call& c : g_calls) n += c.thread == thread && c.what.size() >= suffix.size() && c.what.ends_with(suffix);
    return n;
}

void SlowDown(const std::string& suffix, int microseconds) {
    {
        std::lock_guard lock(g_mutex);
        g_slow_suffix = suffix;
    }
    g_slow_us.store(microseconds);
}

void During(const std::string& suffix, std::function<void()> action) {
    std::lock_guard lock(g_mutex);
    g_during_suffix = suffix;
    g_during = std::move(action);
}

}  // namespace quobrel::testing::file_watch

using quobrel::testing::file_watch::Note;
using quobrel::testing::file_watch::Real;

// The calls through which a library reaches a file by its name.
struct stat;
struct stat64;
struct statx;

extern "C" {

FILE* fopen(const char* path, const char* mode) {
    static auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
    Note("fopen", path);
    return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    static auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
    Note("fopen", path);
    return real(path, mode);
}

#define QUOBREL_OPEN(name, ...)                                                   \
    {                                                                             \
        int mode = 0;                                                             \
        if (flags & (0100 | 020000000)) { /* O_CREAT, O_TMPFILE */                \
            va_list ap;                                                           \
            va_start(ap, flags);                                                  \
            mode = va_arg(ap, int);                                               \
            va_end(ap);                                                           \
        }                                                                         \
        static auto real = Real<int (*)(__VA_ARGS__, int, ...)>(name);            \
        Note("open", path);                                                       \
        return real
int open(const char* path, int flags, ...) QUOBREL_OPEN("open", const char*)(path, flags, mode); }
int open64(const char* path, int flags, ...) QUOBREL_OPEN("open64", const char*)(path, flags, mode); }
int openat(int dir, const char* path, int flags, ...) QUOBREL_OPEN("openat", int, const char*)(dir, path, flags, mode); }
int openat64(int dir, const char* path, int flags, ...) QUOBREL_OPEN("openat64", int, const char*)(dir, path, flags, mode); }
#undef QUOBREL_OPEN

int stat(const char* path, struct stat* buf) noexcept {
    static auto real = Real<int (*)(const char*, struct stat*)>("stat");
    Note("stat", path);
    return real(path, buf);
}
int stat64(const char* path, struct stat64* buf) noexcept {
    static auto real = Real<int (*)(const char*, struct stat64*)>("stat64");
    Note("stat", path);
    return real(path, buf);
}
int lstat(const char* path, struct stat* buf) noexcept {
    static auto real = Real<int (*)(const char*, struct stat*)>("lstat");
    Note("stat", path);
    return real(path, buf);
}
int lstat64(const char* path, struct stat64* buf) noexcept {
    static auto real = Real<int (*)(const char*, struct stat64*)>("lstat64");
    Note("stat", path);
    return real(path, buf);
}
int fstatat(int dir, const char* path, struct stat* buf, int flags) noexcept {
    static auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    Note("stat", path);
    return real(dir, path, buf, flags);
}
int fstatat64(int dir, const char* path, struct stat64* buf, int flags) noexcept {
    static auto real = Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    Note("stat", path);
    return real(dir, path, buf, flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* buf) noexcept {
    static auto real = Real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    Note("stat", path);
    return real(dir, path, flags, mask, buf);
}

}  // extern "C"
