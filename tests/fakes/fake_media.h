#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "playback/media.h"
#include "tests/fakes/fake_toolkit.h"

namespace quobrel::testing {

// A media service on virtual time: a file plays for exactly its duration.
class FakeMedia final : public media::IMediaService {
public:
    struct Start {
        double at;
        std::string file;
        std::string title = {};  // what the graph was named for the sound server
    };

    // notice(when) is how a graph posts its end to the window's thread.
    explicit FakeMedia(FakeClock& clock, std::function<void(double)> notice = {})
        : clock_(clock), notice_(std::move(notice)) {}

    std::map<std::string, double> files;  // path -> duration in seconds
    bool fail_create = false;
    bool fail_run = false;

    int live = 0;      // graphs that exist now
    int created = 0;
    std::vector<Start> starts;  // every successful Run, in order

    // The one graph that is sounding now, or nullptr; more than one is a fault.
    int Sounding() const {
        int n = 0;
        for (const Graph* g : graphs_)
            if (g->running && g->Position() < g->duration) ++n;
        return n;
    }

    Result<std::shared_ptr<media::IGraph>> CreateGraph() override {
        if (fail_create) return Result<std::shared_ptr<media::IGraph>>::Fail(Problem::kNoOutput, "no sound output");
        ++created;
        return Result<std::shared_ptr<media::IGraph>>::Ok(std::make_shared<Graph>(*this));
    }

private:
    struct Graph final : media::IGraph {
        explicit Graph(FakeMedia& m) : media(m) {
            ++media.live;
            media.graphs_.push_back(this);
        }
        ~Graph() override {
            --media.live;
            media.graphs_.erase(std::find(media.graphs_.begin(), media.graphs_.end(), this));
        }
        media::Result RenderFile(const std::string& path) override {
            auto it = media.files.find(path);
            if (it == media.files.end()) return media::Result::Fail(Problem::kFileMissing, "no such file");
            file = path;
            duration = it->second;
            rendered = true;
            return media::Result::Ok();
        }
        void SetTitle(const std::string& t) override { title = t; }
        media::Result Run() override {
            if (!rendered || media.fail_run) return media::Result::Fail("not rendered");
            if (running) return media::Result::Ok();
            running = true;
            started_at = media.clock_.now - stopped_at;
            media.starts.push_back({media.clock_.now, file, title});
            if (media.notice_) media.notice_(started_at + duration);
            return media::Result::Ok();
        }
        void Stop() override {
            if (!running) return;
            stopped_at = Position();
            running = false;
        }
        double Position() const {
            return running ? std::min(media.clock_.now - started_at, duration) : stopped_at;
        }
        double Duration() const override { return duration; }
        double CurrentPosition() const override { return Position(); }

        FakeMedia& media;
        std::string file;
        std::string title;
        double duration = 0.0;
        bool rendered = false;
        bool running = false;
        double started_at = 0.0;
        double stopped_at = 0.0;
    };

    FakeClock& clock_;
    std::function<void(double)> notice_;
    std::vector<Graph*> graphs_;
};

}  // namespace quobrel::testing
