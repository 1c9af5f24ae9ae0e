#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "playback/result.h"

namespace quobrel {

class Toolkit;
namespace media {
class IMediaControl;
class IMediaPosition;
class IMediaService;
}  // namespace media

// Full media path of each signal, indexed 1 to 22.
class SignalFileTable {
public:
    std::string& operator()(int n) { return files_.at(static_cast<std::size_t>(n - 1)); }
    const std::string& operator()(int n) const { return files_.at(static_cast<std::size_t>(n - 1)); }

private:
    std::array<std::string, 22> files_;
};

// The one line a failed start leaves on standard error: the file and why.
void ReportCannotPlay(const std::string& file, const std::string& why);
// The one line at start-up for a data folder that cannot be looked in.
void ReportUnreadableFolder(const std::string& folder, const std::string& why);

// "/x" -> "/x/", "/" stays "/".
std::string WithTrailingSeparator(std::string folder);

// The main window: all of the program's state, and its handlers.
class Hornet {
public:
    Hornet(Toolkit& toolkit, media::IMediaService& media);
    ~Hornet();
    Hornet(const Hornet&) = delete;
    Hornet& operator=(const Hornet&) = delete;

    // Event handlers, run by the toolkit on the window's thread.
    void Form_Load();
    void Form_Unload(std::int16_t& Cancel);
    void HornPer_Click();
    void PlayNow_Click();
    void StopMe_Click();
    void ExitNow_Click();
    void Quit_Click();
    void playTimer_Timer();
    // From the media service: a file that was started cannot be heard after
    // all (no sound output opened in time, or it stopped while playing).
    void PlaybackFailed(const std::string& file, Problem problem, const std::string& why);

    // Routines.
    void LoadSignals();
    void StartPlay();
    void StopPlay();

    std::string AppFolder;
    SignalFileTable SignalFiles;
    std::int32_t SelectedNo = 0;
    std::string CurrentFile;
    bool Playing = false;
    std::shared_ptr<media::IMediaControl> MediaControl;
    std::shared_ptr<media::IMediaPosition> MediaPosition;

private:
    Toolkit& toolkit_;
    media::IMediaService& media_;
    // Playings of the calls pressed so far still to come, and whether the one
    // wait that plays them is running (PlayNow_Click).
    int callOwed_ = 0;
    bool inCall_ = false;
    // The signal whose file the last successful start played.
    std::int32_t startedNo_ = 0;
    // The signals whose file was in none of the folders searched at start-up,
    // and those folders, for standard error.
    std::array<bool, 22> foundNowhere_{};
    std::string searched_;
    void ShowCannotPlay(std::int32_t signal, const std::string& file, Problem problem, const std::string& why);
};

}  // namespace quobrel
