// One of FluidSynth's own drivers (ALSA and the rest), calling back into the engine.
#include <fluidsynth.h>

#include <atomic>

#include "playback/fluid/fluid_log.h"
#include "playback/fluid/output.h"

namespace quobrel::fluid {

namespace {

struct DriverDeleter {
    void operator()(fluid_audio_driver_t* d) const { delete_fluid_audio_driver(d); }
};

class DriverOutput final : public Output {
public:
    DriverOutput(RenderFunction render, void* data) : render_(render), data_(data) {}

    Result<> Open(fluid_settings_t* settings) {
        LastError().clear();
        driver_.reset(new_fluid_audio_driver2(settings, &DriverOutput::Callback, this));
        if (!driver_) return Result<>::Fail(LastError().empty() ? std::string("cannot open") : LastError());
        return Result<>::Ok();
    }
    bool Alive() const override { return true; }
    // There is no server to ask: a driver whose device went away stops calling back.
    std::uint64_t Answers() const override { return calls_.load(); }

private:
    static int Callback(void* self, int len, int, float**, int nout, float** out) {
        auto* o = static_cast<DriverOutput*>(self);
        o->calls_.fetch_add(1, std::memory_order_relaxed);
        if (nout >= 2 && out[0] && out[1] && len > 0) o->render_(o->data_, len, out[0], out[1]);
        return FLUID_OK;
    }

    RenderFunction render_;
    void* data_;
    std::atomic<std::uint64_t> calls_{0};
    std::unique_ptr<fluid_audio_driver_t, DriverDeleter> driver_;
};

}  // namespace

// The driver named in the settings' "audio.driver".
Result<std::unique_ptr<Output>> OpenDriverOutput(const OutputRequest& request, bool&) {
    auto out = std::make_unique<DriverOutput>(request.render, request.data);
    if (Result<> opened = out->Open(request.settings); !opened)
        return Result<std::unique_ptr<Output>>::Fail(opened.reason);
    return Result<std::unique_ptr<Output>>::Ok(std::move(out));
}

}  // namespace quobrel::fluid
