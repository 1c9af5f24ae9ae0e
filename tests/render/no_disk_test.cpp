// The audio thread never opens, reads or stats a file, whatever presets a
// file selects: every preset it will sound, as FluidSynth falls back for a
// bank or kit the SoundFont lacks, is resolved and loaded before Run. An
// interposer sees every file call of the process and the thread it came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fluidsynth.h>

#include "playback/fluid/cue.h"
#include "playback/fluid/testing.h"
#include "playback/fluid/synth.h"
#include "playback/midi_file.h"
#include "tests/fakes/smf.h"
#include "tests/support/eventually.h"
#include "tests/support/file_watch.h"
#include "tests/support/must.h"
#include "tests/support/null_output.h"

namespace quobrel::testing {
namespace {

namespace fs = std::filesystem;

// One random file: bank selects by MSB and LSB, programs on every channel, the
// drum channel's among them, and a short note after each.
Bytes RandomFile(std::mt19937& rng) {
    auto pick = [&rng](int n) { return static_cast<int>(std::uniform_int_distribution<>(0, n - 1)(rng)); };
    constexpr int kBanks[] = {0, 1, 2, 3, 8, 9, 16, 56, 120, 127};
    Bytes body;
    auto add = [&body](const Bytes& e) { body.insert(body.end(), e.begin(), e.end()); };
    const int changes = 1 + pick(6);
    for (int i = 0; i < changes; ++i) {
        const auto ch = static_cast<std::uint8_t>(pick(4) == 0 ? 9 : pick(16));
        if (pick(2)) add(Smf::At(0, {static_cast<std::uint8_t>(0xB0 | ch), 0, std::uint8_t(pick(3) ? kBanks[pick(10)] : pick(128))}));
        if (pick(3) == 0) add(Smf::At(0, {static_cast<std::uint8_t>(0xB0 | ch), 32, std::uint8_t(pick(128))}));
        add(Smf::At(0, {static_cast<std::uint8_t>(0xC0 | ch), std::uint8_t(pick(128))}));
        add(Smf::At(0, {static_cast<std::uint8_t>(0x90 | ch), std::uint8_t(36 + pick(48)), 90}));
        add(Smf::At(24, {static_cast<std::uint8_t>(0x80 | ch), 0, 0}));
    }
    add(Smf::At(0, {0xB0, 123, 0}));  // all notes off
    add(Smf::End(24));
    Smf smf(0, 480);
    smf.Track({body});
    return smf.Build();
}

constexpr unsigned kSeed = 20261219;
constexpr int kFiles = 200;

// What each program change sounds, as resolved before play, is the preset
// FluidSynth itself selects for it: the same files through a synthesizer of
// FluidSynth's own, with its own program changes and fallback.
TEST(NoDisk, ProgramChangesSoundThePresetFluidSynthWouldSelect) {
    fluid::Synth ours;
    const Result<> loaded = ours.Load({});
    ASSERT_TRUE(loaded) << loaded.reason();
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_synth_t* theirs = new_fluid_synth(settings);
    ASSERT_NE(fluid_synth_sfload(theirs, fluid::Synth::FindSoundFont().c_str(), 1), FLUID_FAILED);
    const fs::path dir = fs::temp_directory_path() / ("quobrel-presets-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(kSeed);
    int changes = 0, fallbacks = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = (dir / "f.mid").string();
        WriteBytes(path, RandomFile(rng));
        fluid::Cue cue;
        ASSERT_TRUE(fluid::ReadCue(path, 44100, ours, cue));
        const midi::ReadResult song = midi::ReadFile(path);
        ASSERT_TRUE(song.ok());
        ASSERT_EQ(song.value().events.size(), cue.events.size());
        for (int ch = 0; ch < fluid::kMidiChannels; ++ch) fluid_synth_cc(theirs, ch, 0, 0);  // as the player resets them
        int asked_bank[fluid::kMidiChannels] = {};
        for (std::size_t k = 0; k < cue.events.size(); ++k) {
            const midi::Event& e = song.value().events[k];
            const int ch = e.status & 0x0F;
            if ((e.status & 0xF0) == 0xB0) fluid_synth_cc(theirs, ch, e.data1, e.data2);
            if ((e.status & 0xF0) == 0xB0 && e.data1 == 0) asked_bank[ch] = e.data2;
            if ((e.status & 0xF0) != 0xC0) continue;
            fluid_synth_program_change(theirs, ch, e.data1);
            fluid_preset_t* p = fluid_synth_get_channel_preset(theirs, ch);
            const int bank = p ? fluid_preset_get_banknum(p) : -1, program = p ? fluid_preset_get_num(p) : 0;
            ASSERT_EQ(std::make_pair(int(cue.events[k].bank), int(cue.events[k].data1)), std::make_pair(bank, program))
                << "file " << i << ", channel " << ch << ", program " << int(e.data1);
            ++changes;
            const int asked = ch == fluid::kDrumChannel ? fluid::kDrumBank : asked_bank[ch];
            fallbacks += bank != asked || program != e.data1;
        }
    }
    EXPECT_GT(fallbacks, changes / 10) << "of " << changes << " program changes, too few fell back to test it";
    delete_fluid_synth(theirs);
    delete_fluid_settings(settings);
    fs::remove_all(dir);
}

TEST(NoDisk, TheAudioThreadNeverTouchesAFileWhateverAFileSelects) {
    const fs::path dir = fs::temp_directory_path() / ("quobrel-nodisk-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto output = std::make_shared<NullOutputControl>();
    output->tap = [](const float*, const float*, int) { file_watch::MarkAudioThread(); };
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output, 0);  // as fast as it can
    fluid::testing::Service service({}, seams);
    ASSERT_TRUE(service.AwaitLoad());

    std::mt19937 rng(kSeed);
    file_watch::Start();
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = (dir / ("f" + std::to_string(i) + ".mid")).string();
        WriteBytes(path, RandomFile(rng));
        auto g = Must(service.CreateGraph());
        ASSERT_TRUE(g);
        ASSERT_TRUE(g->RenderFile(path)) << path;
        ASSERT_TRUE(g->Run());
        const auto t = std::chrono::steady_clock::now();
        while (g->CurrentPosition() < g->Duration() && std::chrono::steady_clock::now() - t < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_GE(g->CurrentPosition(), g->Duration()) << "file " << i << " did not play";
    }
    file_watch::Stop();
    const std::vector<std::string> calls = file_watch::OnAudioThreads();
    EXPECT_TRUE(calls.empty()) << calls.size() << " file calls on the audio thread (seed " << kSeed << "), first: "
                               << calls.front();
    EXPECT_GT(file_watch::CallsOf(".sf2"), 0) << "the watch saw nothing: the presets were not loaded before play";
    fs::remove_all(dir);
}

// While the reading thread loads presets for the next file, FluidSynth reads
// the SoundFont under its lock: the audio thread, in the middle of a melody
// of a controller change every few milliseconds, goes on rendering meanwhile.
TEST(NoDisk, TheAudioThreadRendersOnWhileTheReadingThreadReadsTheSoundFont) {
    const fs::path dir = fs::temp_directory_path() / ("quobrel-pinning-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Bytes dense{0x90, 63, 90};
    dense.insert(dense.begin(), 0);
    for (int i = 0; i < 400; ++i) {
        const Bytes e = Smf::At(10, {0xB0, 11, static_cast<std::uint8_t>(64 + i % 64)});
        dense.insert(dense.end(), e.begin(), e.end());
    }
    const Bytes end = Smf::End(0);
    dense.insert(dense.end(), end.begin(), end.end());
    Smf melody(0, 480);
    melody.Track({dense});
    const std::string playing = (dir / "dense.mid").string();
    WriteBytes(playing, melody.Build());
    Smf others(0, 480);
    others.Track({Smf::Program(0, 0), Smf::At(0, {0xC1, 40}), Smf::At(0, {0xC2, 73}), Smf::On(0, 60), Smf::Off(480, 60),
                  Smf::End(0)});
    const std::string next = (dir / "others.mid").string();
    WriteBytes(next, others.Build());

    std::atomic<long> blocks{0};
    auto output = std::make_shared<NullOutputControl>();
    output->tap = [&blocks](const float*, const float*, int) { blocks.fetch_add(1); };
    fluid::testing::Seams seams;
    seams.output = NullOutputs(output, 4.0);
    fluid::testing::Service service({}, seams);
    auto g = Must(service.CreateGraph());
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->RenderFile(playing));
    ASSERT_TRUE(g->Run());
    for (auto t = std::chrono::steady_clock::now(); blocks.load() < 10;) {
        ASSERT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(5)) << "no output";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int looked = 0, stalled = 0;
    file_watch::During(".sf2", [&] {
        if (stalled > 0) return;  // shown once is enough
        ++looked;
        const long from = blocks.load();
        const auto t = std::chrono::steady_clock::now();
        while (blocks.load() < from + 2 && std::chrono::steady_clock::now() - t < std::chrono::milliseconds(500))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        stalled += blocks.load() < from + 2;
    });
    auto h = Must(service.CreateGraph());
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->RenderFile(next));
    EXPECT_TRUE(Read(*h));
    file_watch::During("", {});
    EXPECT_GT(looked, 0) << "the presets were loaded without reading the SoundFont";
    EXPECT_EQ(stalled, 0) << "of " << looked << " reads of the SoundFont held up the audio thread";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quobrel::testing
