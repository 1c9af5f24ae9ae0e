// Any byte string through the MIDI file reader, and through RenderFile, Run
// and a moment of the real media service playing it on a null output; the
// audio thread touches no file meanwhile, whatever presets the input selects.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "playback/fluid/testing.h"
#include "playback/midi_file.h"
#include "tests/support/eventually.h"
#include "tests/support/file_watch.h"
#include "tests/support/must.h"
#include "tests/support/null_output.h"

namespace {

quobrel::testing::NullOutputControl& Output() {
    static auto* output = [] {
        auto* control = new quobrel::testing::NullOutputControl(true);
        control->tap = [](const float*, const float*, int) { quobrel::testing::file_watch::MarkAudioThread(); };
        return control;
    }();
    return *output;
}

quobrel::fluid::testing::Service& Service() {
    static quobrel::fluid::testing::Service* service = [] {
        quobrel::fluid::testing::Seams seams;
        seams.output = quobrel::testing::NullOutputs(
            std::shared_ptr<quobrel::testing::NullOutputControl>(&Output(), [](auto*) {}));
        return new quobrel::fluid::testing::Service({}, seams);
    }();
    return *service;
}

}  // namespace

// The SoundFont loads before the first input, whose time limit it would take.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)Service().AwaitLoad();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quobrel::midi::ReadResult r = quobrel::midi::Parse({data, size});
    if (!r.ok() && r.reason().empty()) __builtin_trap();
    if (r.ok() && !(r.value().duration >= 0 && r.value().duration <= quobrel::midi::kMaxDuration)) __builtin_trap();

    const int fd = memfd_create("input.mid", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    quobrel::fluid::testing::Service& service = Service();  // its SoundFont read before the watch starts
    quobrel::testing::file_watch::Start();
    {
        auto graph = quobrel::testing::Must(service.CreateGraph());
        if (graph && graph->RenderFile("/proc/self/fd/" + std::to_string(fd)) && graph->Run() &&
            quobrel::testing::Read(*graph) && graph->Duration() > 0) {
            std::vector<float> left(512), right(512);
            Output().AwaitOutput();
            for (int i = 0; i < 20; ++i) Output().PullOrSilence(left.data(), right.data(), 512);
            if (graph->CurrentPosition() > graph->Duration()) __builtin_trap();
        }
    }
    std::vector<float> left(512), right(512);
    Output().PullOrSilence(left.data(), right.data(), 512);  // let the release take effect
    quobrel::testing::file_watch::Stop();
    if (!quobrel::testing::file_watch::OnAudioThreads().empty()) __builtin_trap();
    close(fd);
    return 0;
}
