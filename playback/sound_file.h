#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "playback/result.h"

namespace quobrel {

enum class SoundFormat { kWav, kFlac };

// The format a file name asks for by its extension, in any letter case:
// ".wav" or ".flac"; none for any other.
inline std::optional<SoundFormat> SoundFormatOfName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string name(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.size() > 4 && name.ends_with(".wav")) return SoundFormat::kWav;
    if (name.size() > 5 && name.ends_with(".flac")) return SoundFormat::kFlac;
    return std::nullopt;
}

// A sound file of 16-bit stereo, written beside its place under a hidden name
// of its own and renamed into place by Commit, so that a file already there
// is replaced only as a whole. Until then, and if anything fails, nothing is
// left behind: the destructor removes what was written.
class SoundFileWriter {
public:
    static Result<std::unique_ptr<SoundFileWriter>> Create(const std::string& path, SoundFormat format,
                                                            double sample_rate);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    [[nodiscard]] Result<> Write(const float* left, const float* right, int frames);
    // Completes the file, flushes it to the disk and puts it in place.
    [[nodiscard]] Result<> Commit();

private:
    struct File;
    explicit SoundFileWriter(std::unique_ptr<File> file);
    std::unique_ptr<File> file_;
};

}  // namespace quobrel
