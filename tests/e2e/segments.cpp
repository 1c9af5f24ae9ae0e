// Prints the stretches of sound in a recording, one "start end" line (seconds)
// each. Input: raw signed 16-bit little-endian stereo at 44100 Hz on stdin.
//
//   segments [THRESHOLD] [GAP_SECONDS] < recording.raw

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int threshold = argc > 1 ? std::atoi(argv[1]) : 60;  // of 32767
    const double gap = argc > 2 ? std::atof(argv[2]) : 0.12;   // shorter silences join two stretches
    constexpr double kRate = 44100.0;
    constexpr int kWindow = 110;  // 2.5 ms

    std::vector<std::int16_t> frame(2 * kWindow);
    long window = 0;
    bool on = false;
    double start = 0, last_loud = 0;
    while (std::fread(frame.data(), sizeof(std::int16_t), frame.size(), stdin) == frame.size()) {
        int peak = 0;
        for (std::int16_t s : frame) peak = std::max(peak, std::abs(static_cast<int>(s)));
        const double t = window * kWindow / kRate;
        if (peak > threshold) {
            if (!on) {
                on = true;
                start = t;
            }
            last_loud = t + kWindow / kRate;
        } else if (on && t - last_loud > gap) {
            std::printf("%.4f %.4f\n", start, last_loud);
            on = false;
        }
        ++window;
    }
    if (on) std::printf("%.4f %.4f\n", start, last_loud);
    return 0;
}
