// One of FluidSynth's own drivers (ALSA and the rest), calling back into the engine.
#include <fluidsynth.h>

#include <atomic>

#include "playback/fluid/fluid_log.h"
#include "playback/fluid/output.h"

namespace quobrel::fluid {

namespace {

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct DriverDeleter {
    void operator()(fluid_audio_driver_t* d) const { delete_fluid_audio_driver(d); }
};

class DriverOutput final : public Output {
public:
    DriverOutput(RenderFunction render, void* data) : render_(render), data_(data) {}
    ~DriverOutput() override {
        driver_.reset();  // before the settings it was made with
        settings_.reset();
    }

    // Settings of its own: a driver whose open never returns may outlive the
    // engine that asked for it.
    Result<> Open(const std::string& driver, const OutputRequest& request) {
        FluidErrors errors;
        settings_.reset(new_fluid_settings());
        if (!settings_) return Result<>::Fail(Problem::kNoOutput, "cannot create driver settings");
        fluid_settings_t* s = settings_.get();
        fluid_settings_setstr(s, "audio.driver", driver.c_str());
        fluid_settings_setnum(s, "synth.sample-rate", request.sample_rate);
        fluid_settings_setint(s, "audio.period-size", request.period_size);
        fluid_settings_setint(s, "audio.periods", 2);
        driver_.reset(new_fluid_audio_driver2(s, &DriverOutput::Callback, this));
        if (!driver_) return Result<>::Fail(Problem::kNoOutput, errors.last().empty() ? "cannot open" : errors.last());
        return Result<>::Ok();
    }
    bool Alive() const override { return true; }
    // There is no server to ask: a driver whose device went away stops calling back.
    std::uint64_t Answers() const override { return calls_.load(); }

private:
    static int Callback(void* self, int len, int, float**, int nout, float** out) {
        auto* o = static_cast<DriverOutput*>(self);
        o->calls_.fetch_add(1, std::memory_order_relaxed);
        if (nout >= 2 && out[0] && out[1] && len > 0) o->render_(o->data_, len, out[0], out[1], nullptr);
        return FLUID_OK;
    }

    RenderFunction render_;
    void* data_;
    std::atomic<std::uint64_t> calls_{0};
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings_;
    std::unique_ptr<fluid_audio_driver_t, DriverDeleter> driver_;
};

}  // namespace

OpenAttempt OpenDriverOutput(const std::string& driver, const OutputRequest& request) {
    auto out = std::make_unique<DriverOutput>(request.render, request.data);
    if (Result<> opened = out->Open(driver, request); !opened)
        return {Result<std::unique_ptr<Output>>::From(opened), false};
    return {Result<std::unique_ptr<Output>>::Ok(std::move(out)), false};
}

}  // namespace quobrel::fluid
