#pragma once

#include <sys/types.h>

namespace quobrel::fluid {

// The real-time priority the thread that renders asks for: FluidSynth's own
// for its drivers' threads. RealtimeKit grants at most its own maximum.
inline constexpr int kAudioPriority = 60;

// Asks round-robin-free real-time scheduling (SCHED_FIFO) for the thread tid
// of this process: directly, where the process's limits allow it, or else
// from RealtimeKit over the system bus, as PipeWire's and PulseAudio's own
// clients ask (unless ask_realtime_kit is false). Says nothing either way:
// false when neither grants it, and the thread keeps its normal priority.
// It may wait for the bus 200 ms at the most: not on a thread anyone waits for.
bool MakeRealtime(pid_t tid, int priority, bool ask_realtime_kit = true);

}  // namespace quobrel::fluid
