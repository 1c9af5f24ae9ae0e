// The audio thread never opens the SoundFont: every preset a file selects,
// drum kits included and more of them than a few, is loaded before Run. The
// test sees every fopen of the process, and on which thread it happened.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/fluid/fluid_service.h"
#include "tests/fakes/smf.h"

namespace {
std::atomic<bool> g_watching{false};
std::mutex g_opens_mutex;
std::vector<std::thread::id> g_soundfont_opens;

void Note(const char* path) {
    if (!g_watching.load() || !path) return;
    const std::size_t n = std::strlen(path);
    if (n < 4 || std::strcmp(path + n - 4, ".sf2") != 0) return;
    std::lock_guard lock(g_opens_mutex);
    g_soundfont_opens.push_back(std::this_thread::get_id());
}
}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
    static auto real = reinterpret_cast<FILE* (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "fopen"));
    Note(path);
    return real(path, mode);
}
extern "C" FILE* fopen64(const char* path, const char* mode) {
    static auto real = reinterpret_cast<FILE* (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "fopen64"));
    Note(path);
    return real(path, mode);
}

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(NoDisk, TheAudioThreadNeverOpensTheSoundFont) {
    // 40 melodic presets and 3 drum kits, one after another on each channel.
    Smf smf(1, 480);
    int program = 0;
    for (int ch = 0; ch < 16; ++ch) {
        const auto c = static_cast<std::uint8_t>(ch);
        Bytes body;
        for (int k = 0; k < 3; ++k) {
            const std::uint8_t p = ch == 9 ? std::uint8_t(k == 0 ? 0 : k == 1 ? 25 : 40) : std::uint8_t(program++ % 128);
            for (const Bytes& e : {Smf::At(0, {static_cast<std::uint8_t>(0xC0 | c), p}),
                                   Smf::At(0, {static_cast<std::uint8_t>(0x90 | c), 60, 80}),
                                   Smf::At(120, {static_cast<std::uint8_t>(0x80 | c), 60, 0})})
                body.insert(body.end(), e.begin(), e.end());
        }
        const Bytes end = Smf::End(0);
        body.insert(body.end(), end.begin(), end.end());
        smf.Track({body});
    }
    const fs::path dir = fs::temp_directory_path() / ("quobrel-nodisk-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "many.mid").string();
    WriteBytes(path, smf.Build());

    std::atomic<bool> have_audio_thread{false};
    std::thread::id audio_thread;
    fluid::FluidService::Options options;
    options.outputs = {"null"};
    options.null_speed = 8.0;
    options.tap = [&](const float*, const float*, int) {
        if (!have_audio_thread.load()) {
            audio_thread = std::this_thread::get_id();
            have_audio_thread.store(true);
        }
    };
    fluid::FluidService service(options);
    ASSERT_TRUE(service.CreateGraph());  // the SoundFont has loaded
    g_watching.store(true);
    auto g = service.CreateGraph().value;
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->RenderFile(path));
    ASSERT_TRUE(g->Run());
    const auto t = std::chrono::steady_clock::now();
    while (g->CurrentPosition() < g->Duration() && std::chrono::steady_clock::now() - t < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_watching.store(false);
    ASSERT_TRUE(have_audio_thread.load());
    std::lock_guard lock(g_opens_mutex);
    int on_audio_thread = 0;
    for (const std::thread::id& id : g_soundfont_opens) on_audio_thread += id == audio_thread;
    EXPECT_EQ(on_audio_thread, 0) << "of " << g_soundfont_opens.size() << " openings of the SoundFont";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quobrel::testing
