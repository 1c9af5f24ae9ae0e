#include <cstdio>

#include "app/hornet.h"
#include "app/play_problem.h"
#include "app/toolkit.h"
#include "catalogue/catalogue.h"
#include "playback/media.h"

namespace quobrel {

void ReportCannotPlay(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "quobrel: cannot play \"%s\": %s\n", file.c_str(), why.c_str());
}

void Toolkit::ReportCannotPlay(int /*signal*/, const std::string& file, const std::string& why) {
    quobrel::ReportCannotPlay(file, why);
}

void Hornet::ShowCannotPlay(std::int32_t signal, const std::string& file, Problem problem, const std::string& why) {
    const bool known = signal >= 1 && signal <= kSignalCount;
    // A file that is nowhere: every place it was looked for.
    if (known && problem == Problem::kFileMissing && foundNowhere_[static_cast<std::size_t>(signal - 1)])
        toolkit_.ReportCannotPlay(signal, file, why + " (looked for in " + searched_ + ")");
    else
        toolkit_.ReportCannotPlay(signal, file, why);
    if (known) toolkit_.ShowPlayProblem(PlayProblemText(kSignals[static_cast<std::size_t>(signal - 1)].label, file, problem));
}

void Hornet::StartPlay() {
    auto fail = [&](const auto& failed) {
        // With nothing selected yet there is nothing to play, and nothing to tell.
        if (!CurrentFile.empty()) ShowCannotPlay(SelectedNo, CurrentFile, failed.problem(), failed.reason());
        Quit_Click();
    };

    const Result<std::shared_ptr<media::IGraph>> graph = media_.CreateGraph();
    if (!graph) {
        MediaControl = nullptr;
        return fail(graph);
    }
    MediaControl = graph.value();
    MediaPosition = graph.value();  // nothing holds the previous graph from here on

    if (media::Result r = MediaControl->RenderFile(CurrentFile); !r) return fail(r);
    if (SelectedNo >= 1 && SelectedNo <= kSignalCount)
        MediaControl->SetTitle(std::string(kSignals[static_cast<std::size_t>(SelectedNo - 1)].label));
    if (media::Result r = MediaControl->Run(); !r) return fail(r);
    Playing = true;
    toolkit_.TimerEnable(true);
    startedNo_ = SelectedNo;
    toolkit_.ShowPlayProblem({});
}

// The failure is that of the last start, or else of the first signal whose
// file it is.
void Hornet::PlaybackFailed(const std::string& file, Problem problem, const std::string& why) {
    std::int32_t signal = startedNo_ >= 1 && SignalFiles(startedNo_) == file ? startedNo_ : 0;
    for (std::int32_t n = 1; n <= kSignalCount && signal == 0; ++n)
        if (SignalFiles(n) == file) signal = n;
    ShowCannotPlay(signal, file, problem, why);
}

void Hornet::StopPlay() {
    if (!MediaControl) return;
    toolkit_.TimerEnable(false);
    MediaControl->Stop();
}

void Hornet::StopMe_Click() {
    if (MediaControl) MediaControl->Stop();
    // Whoever presses Stop means the whole call: the repetitions still owed are
    // dropped, so the next Play plays only what it plays.
    callOwed_ = 0;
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

// The calls of two, three and four appells play the selected file that many
// times back to back, each playing waited for while the window keeps handling
// events. What the wait must keep, at every depth:
//  - A Play inside the wait nests: the inner command runs to completion first
//    (a single signal at once, a call through all its playings), then the outer
//    call goes on with its remaining playings.
//  - Every playing starts on the file current at that moment, so a selection
//    made during a call changes its later playings; the count, fixed when Play
//    was pressed, does not change.
//  - Each look reads the graph current at that moment: a melody started by an
//    inner Play is the one whose end the outer call waits for.
//  - Stop ends every call that is waiting, at every depth.
// The calls are not nested event loops: a Play inside the wait adds its
// playings to those owed, and the one wait running plays them all. A stack of
// waits would hold nothing but each call's count still to play, and as every
// playing takes the file of its moment, only their sum matters; one loop keeps
// the stack from growing with every press (a held key or an auto-clicker
// reaches thousands). The wait returns once the last playing owed has
// started; the watch ends that one, as it ends a single signal.
void Hornet::PlayNow_Click() {
    int plays = 1;
    if (SelectedNo == 8) plays = 2;
    if (SelectedNo == 9) plays = 3;
    if (SelectedNo == 10) plays = 4;

    StartPlay();
    if (plays == 1 || !MediaPosition) return;
    callOwed_ += plays - 1;
    if (inCall_) return;  // the wait already running plays them

    // However the wait is left, the next Play starts a call afresh.
    struct CallEnds {
        Hornet& h;
        ~CallEnds() {
            h.callOwed_ = 0;
            h.inCall_ = false;
        }
    } ends{*this};
    inCall_ = true;
    while (callOwed_ > 0) {
        toolkit_.WaitForEvents();
        // Stop, or a graph released meanwhile (a failed inner Play, Exit,
        // closing), ends the call: there is nothing left to watch.
        if (callOwed_ == 0 || !MediaPosition) break;
        const double P = MediaPosition->CurrentPosition();
        const double D = MediaPosition->Duration();
        if (P < D) continue;
        --callOwed_;
        StartPlay();
        if (!MediaPosition) break;  // a failed start ends it too
    }
}

}  // namespace quobrel
