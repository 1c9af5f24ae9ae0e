#include "app/hornet.h"

#include "app/toolkit.h"
#include "catalogue/catalogue.h"
#include "playback/media.h"

namespace quobrel {

std::string WithTrailingSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

Hornet::Hornet(Toolkit& toolkit, media::IMediaService& media) : toolkit_(toolkit), media_(media) {}

Hornet::~Hornet() { Quit_Click(); }

void Hornet::Form_Load() {
    AppFolder = WithTrailingSeparator(toolkit_.ProgramFolder());
    LoadSignals();
    toolkit_.ShowWindow();
}

void Hornet::HornPer_Click() {
    const int row = toolkit_.ListSelectedRow();
    if (row < 0 || row >= kSignalCount) return;  // the list reported no selected row
    const std::int32_t before = SelectedNo;
    SelectedNo = row + 1;
    CurrentFile = SignalFiles(SelectedNo);
    toolkit_.DisplaySetPicture(toolkit_.HolderPicture(SelectedNo));
    // What the window said of another signal's Play is not this one's.
    if (SelectedNo != before) toolkit_.ShowPlayProblem({});
}

void Hornet::Quit_Click() {
    MediaControl = nullptr;
    MediaPosition = nullptr;
}

void Hornet::ExitNow_Click() {
    Quit_Click();
    toolkit_.UnloadWindow();
}

void Hornet::Form_Unload(std::int16_t& /*Cancel*/) {
    MediaControl = nullptr;
    MediaPosition = nullptr;
    toolkit_.UnloadWindow();
    toolkit_.EndProgram();
}

}  // namespace quobrel
