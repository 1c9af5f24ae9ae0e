#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

// Watches every open, fopen and stat of the process (an interposer linked
// into the test), and tells which of them the audio thread made.
namespace quobrel::testing::file_watch {

// Records every file call from now on, until Stop.
void Start();
void Stop();
// The calling thread renders audio (call it from the service's tap).
void MarkAudioThread();
// The calls recorded on threads that rendered audio, as "call path".
std::vector<std::string> OnAudioThreads();
// How many calls of paths ending in suffix were recorded, on any thread, or on one.
int CallsOf(const std::string& suffix);
int CallsOf(const std::string& suffix, std::thread::id thread);
// Every call on a path ending in suffix takes this much longer (benchmarks).
void SlowDown(const std::string& suffix, int microseconds);
// Runs action inside every call on a path ending in suffix that a thread
// other than the audio thread makes, until cleared (an empty action).
void During(const std::string& suffix, std::function<void()> action);

}  // namespace quobrel::testing::file_watch
