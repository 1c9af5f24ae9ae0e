#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/hornet.h"
#include "app/toolkit.h"
#include "catalogue/catalogue.h"

namespace quobrel {

namespace {

bool Absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The folders a user's own signal files may lie in, first the first to be
// searched: quobrel/ under the user's data folder, then under each of the
// system's, by the XDG base directory rules (a relative path is ignored, an
// empty or unset variable means its default). Written out rather than taken
// from QStandardPaths so that the rules run over the toolkit's environment,
// which tests script.
std::vector<std::string> DataFolders(Toolkit& toolkit) {
    std::vector<std::string> folders;
    std::string user = toolkit.EnvironmentValue("XDG_DATA_HOME");
    if (!Absolute(user)) {
        const std::string home = toolkit.EnvironmentValue("HOME");
        user = Absolute(home) ? WithTrailingSeparator(home) + ".local/share" : std::string();
    }
    if (!user.empty()) folders.push_back(user);

    std::string system = toolkit.EnvironmentValue("XDG_DATA_DIRS");
    if (system.empty()) system = "/usr/local/share:/usr/share";
    for (std::size_t from = 0; from <= system.size();) {
        const std::size_t colon = std::min(system.find(':', from), system.size());
        const std::string folder = system.substr(from, colon - from);
        if (Absolute(folder)) folders.push_back(folder);
        from = colon + 1;
    }
    for (std::string& folder : folders) folder = WithTrailingSeparator(folder) + "quobrel";
    return folders;
}

}  // namespace

void ReportUnreadableFolder(const std::string& folder, const std::string& why) {
    std::fprintf(stderr, "quobrel: cannot read the folder \"%s\": %s\n", folder.c_str(), why.c_str());
}

void Hornet::LoadSignals() {
    const std::vector<std::string> folders = DataFolders(toolkit_);
    // An installed program (its package's data folder among those searched,
    // as /usr/share/quobrel is by default) has its files there: a file found
    // nowhere is named there. Otherwise (a build tree, a copied folder) the
    // files lie beside the executable.
    const auto normal = [](const std::string& folder) { return std::filesystem::path(folder).lexically_normal(); };
    const std::filesystem::path own = normal(AppFolder + QUOBREL_DATA_FROM_BIN);
    const bool installed =
        std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return normal(f) == own; });
    const std::string fallback = installed ? WithTrailingSeparator(own.string()) : AppFolder;
    std::vector<std::string> tried = folders;
    if (!installed) tried.push_back(AppFolder.size() > 1 ? AppFolder.substr(0, AppFolder.size() - 1) : AppFolder);
    searched_.clear();
    for (const std::string& folder : tried) searched_ += (searched_.empty() ? "" : ", ") + folder;
    // A folder the user cannot read may hide files of theirs: say so, once.
    std::set<std::string> reported;
    for (const SignalEntry& s : kSignals) {
        const std::string name(s.file_name);
        std::string path;
        for (const std::string& folder : folders) {
            Toolkit::FolderEntry found = toolkit_.FileInFolder(folder, name);
            if (!found.problem.empty() && reported.insert(folder).second) ReportUnreadableFolder(folder, found.problem);
            if (!(path = std::move(found.path)).empty()) break;
        }
        foundNowhere_[static_cast<std::size_t>(s.number - 1)] = path.empty();
        SignalFiles(s.number) = path.empty() ? fallback + name : path;
    }
    for (const SignalEntry& s : kSignals) toolkit_.ListAppendRow(std::string(s.label));
}

}  // namespace quobrel
