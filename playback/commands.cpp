#include <cstdio>

#include "app/hornet.h"
#include "app/toolkit.h"
#include "playback/media.h"

namespace quobrel {

void ReportCannotPlay(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "quobrel: cannot play \"%s\": %s\n", file.c_str(), why.c_str());
}

void Hornet::StartPlay() {
    auto fail = [&](const std::string& reason) {
        // With nothing selected yet there is nothing to play, and nothing to tell.
        if (!CurrentFile.empty()) {
            ReportCannotPlay(CurrentFile, reason);
            toolkit_.ShowPlayProblem(reason);
        }
        Quit_Click();
    };

    const Result<std::shared_ptr<media::IGraph>> graph = media_.CreateGraph();
    MediaControl = graph.value;
    if (!graph) return fail(graph.reason);
    MediaPosition = graph.value;  // nothing holds the previous graph from here on

    if (media::Result r = MediaControl->RenderFile(CurrentFile); !r) return fail(r.reason);
    if (media::Result r = MediaControl->Run(); !r) return fail(r.reason);
    Playing = true;
    toolkit_.TimerEnable(true);
    toolkit_.ShowPlayProblem({});
}

void Hornet::StopPlay() {
    if (!MediaControl) return;
    toolkit_.TimerEnable(false);
    MediaControl->Stop();
}

void Hornet::StopMe_Click() {
    if (MediaControl) MediaControl->Stop();
}

void Hornet::playTimer_Timer() {
    if (!Playing || !MediaControl) return;
    const double D = MediaPosition->Duration();
    const double P = MediaPosition->CurrentPosition();
    if (P >= D) {
        StopPlay();
        Playing = false;
        toolkit_.TimerEnable(false);
    }
}

void Hornet::PlayNow_Click() {
    int plays = 1;
    if (SelectedNo == 8) plays = 2;
    if (SelectedNo == 9) plays = 3;
    if (SelectedNo == 10) plays = 4;

    if (plays == 1) {
        StartPlay();
        return;
    }
    for (int i = 1; i <= plays; ++i) {
        StartPlay();
        // A failed start, or a graph released meanwhile (a failed inner Play,
        // Exit, closing), ends the sequence: there is nothing left to watch.
        if (!MediaPosition) return;
        for (;;) {
            toolkit_.WaitForEvents();
            if (!MediaPosition) return;
            const double P = MediaPosition->CurrentPosition();
            const double D = MediaPosition->Duration();
            if (P >= D) break;
        }
    }
}

}  // namespace quobrel
