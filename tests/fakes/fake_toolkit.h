#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/hornet.h"
#include "app/toolkit.h"

namespace quobrel::testing {

// Virtual time shared by the fake toolkit and the fake media service.
struct FakeClock {
    double now = 0.0;
};

// A scriptable toolkit: tests schedule events at virtual times; the fake's
// event loop and its WaitForEvents deliver them in order, so every
// interleaving is deterministic and nothing sleeps.
class FakeToolkit final : public Toolkit {
public:
    static constexpr double kTick = 0.020;

    explicit FakeToolkit(FakeClock& clock, std::string folder = "/opt/Signaler")
        : clock_(clock), folder_(std::move(folder)) {}

    void Attach(Hornet& hornet) { hornet_ = &hornet; }

    // --- scripting --------------------------------------------------------
    void At(double when, std::string what, std::function<void(Hornet&)> handler) {
        queue_.emplace(Key{when, seq_++}, Event{std::move(what), std::move(handler)});
    }
    void Load() { Deliver("Form_Load", [](Hornet& h) { h.Form_Load(); }); }
    void Select(double when, int row) {
        At(when, "HornPer_Click", [this, row](Hornet& h) {
            selected_row = row;
            h.HornPer_Click();
        });
    }
    void Play(double when) { At(when, "PlayNow_Click", [](Hornet& h) { h.PlayNow_Click(); }); }
    void Stop(double when) { At(when, "StopMe_Click", [](Hornet& h) { h.StopMe_Click(); }); }
    void Exit(double when) { At(when, "ExitNow_Click", [](Hornet& h) { h.ExitNow_Click(); }); }
    void Close(double when) { At(when, "close", [this](Hornet&) { UnloadWindow(); }); }
    // A wake-up posted by the media service: runs no handler, ends a wait.
    void Notice(double when) { At(when, "notice", [](Hornet&) {}); }

    // The top-level event loop, up to a virtual time.
    void Run(double until) {
        while (!ended && HasNext() && NextTime() <= until) Step();
        if (!ended) Advance(until);
    }

    // --- what a test observes ---------------------------------------------
    std::vector<std::string> rows;
    int selected_row = -1;
    int displayed = 0;  // card 0 is the display's initial picture
    bool timer = false;
    std::string play_problem;  // what the window says of Play, empty when all is well
    bool shown = false;
    bool ended = false;
    int unloads = 0;
    // How deep waits nested: each one open holds a stack frame of the window's thread.
    int deepest_wait = 0;
    std::vector<std::string> log;  // handlers delivered, in order
    // The program's environment, and the files there are, by full path.
    std::map<std::string, std::string> environment;
    std::vector<std::string> files;
    std::map<std::string, std::string> folder_problems;  // folder -> why it cannot be looked in
    bool keep_log = true;
    // Runs after every handler the fake delivers (a soak checks invariants there).
    std::function<void()> after_each;
    // Runs whenever virtual time moves on, with the seconds it moved.
    std::function<void(double)> on_advance;
    // Runs as each wait for events begins (a test may throw from it).
    std::function<void()> on_wait;

    // --- Toolkit ------------------------------------------------------------
    std::string ProgramFolder() override { return folder_; }
    std::string EnvironmentValue(const std::string& name) override {
        const auto it = environment.find(name);
        return it == environment.end() ? std::string() : it->second;
    }
    // The name matches in any ASCII letter case, the folder exactly. A folder
    // with a problem holds nothing that can be seen.
    FolderEntry FileInFolder(const std::string& folder, const std::string& name) override {
        if (const auto problem = folder_problems.find(folder); problem != folder_problems.end())
            return {{}, problem->second};
        const auto lower = [](std::string s) {
            for (char& c : s)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return s;
        };
        const std::string in = WithTrailingSeparator(folder);
        for (const std::string& f : files)
            if (f.size() > in.size() && f.compare(0, in.size(), in) == 0 &&
                f.find('/', in.size()) == std::string::npos && lower(f.substr(in.size())) == lower(name))
                return {f, {}};
        return {};
    }
    void ListAppendRow(const std::string& text) override { rows.push_back(text); }
    int ListSelectedRow() override { return selected_row; }
    int HolderPicture(int holder) override { return holder; }
    void DisplaySetPicture(int picture) override { displayed = picture; }
    void TimerEnable(bool on) override {
        if (on && !timer) next_tick_ = clock_.now + kTick;
        timer = on && !ended;
    }
    void ShowPlayProblem(const std::string& why) override { play_problem = why; }
    void WaitForEvents() override {
        if (ended) return;
        if (on_wait) on_wait();
        if (!HasNext()) throw std::logic_error("the wait would sleep forever");
        if (++waits_ > 1'000'000) throw std::logic_error("the wait never ends");
        struct Depth {
            int& open;
            explicit Depth(int& o, int& deepest) : open(o) { deepest = std::max(deepest, ++open); }
            ~Depth() { --open; }
        } depth(open_waits_, deepest_wait);
        Step();
        while (!ended && HasNext() && NextTime() <= clock_.now) Step();
    }
    void ShowWindow() override { shown = true; }
    void UnloadWindow() override {
        if (unloading_) return;
        unloading_ = true;
        ++unloads;
        std::int16_t cancel = 0;
        Deliver("Form_Unload", [&cancel](Hornet& h) { h.Form_Unload(cancel); });
    }
    void EndProgram() override {
        ended = true;
        timer = false;
        queue_.clear();
    }

private:
    using Key = std::pair<double, std::uint64_t>;
    struct Event {
        std::string what;
        std::function<void(Hornet&)> handler;
    };

    bool HasNext() const { return !queue_.empty() || timer; }
    double NextTime() const {
        double t = queue_.empty() ? next_tick_ : queue_.begin()->first.first;
        if (timer && next_tick_ < t) t = next_tick_;
        return t;
    }
    void Step() {
        const bool tick_first = timer && (queue_.empty() || next_tick_ < queue_.begin()->first.first);
        if (tick_first) {
            Advance(next_tick_);
            next_tick_ += kTick;
            Deliver("playTimer_Timer", [](Hornet& h) { h.playTimer_Timer(); });
            return;
        }
        auto node = queue_.extract(queue_.begin());
        Advance(node.key().first);
        Deliver(node.mapped().what, node.mapped().handler);
    }
    void Deliver(const std::string& what, const std::function<void(Hornet&)>& handler) {
        if (ended || !hornet_) return;
        if (keep_log) log.push_back(what);
        handler(*hornet_);
        if (after_each) after_each();
    }
    void Advance(double to) {
        if (to <= clock_.now) return;
        const double dt = to - clock_.now;
        clock_.now = to;
        if (on_advance) on_advance(dt);
    }

    FakeClock& clock_;
    std::string folder_;
    Hornet* hornet_ = nullptr;
    std::map<Key, Event> queue_;
    std::uint64_t seq_ = 0;
    double next_tick_ = 0.0;
    bool unloading_ = false;
    long waits_ = 0;
    int open_waits_ = 0;
};

}  // namespace quobrel::testing
