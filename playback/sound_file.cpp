#include "playback/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace quobrel {

namespace {

Result<> Errno(const std::string& what, int error) { return Result<>::Fail(what + ": " + std::strerror(error)); }

}  // namespace

struct SoundFileWriter::File {
    std::string path;  // where it goes
    std::string temporary;
    int fd = -1;
    SNDFILE* sound = nullptr;
    std::vector<short> interleaved;

    ~File() {
        if (sound) sf_close(sound);
        if (fd >= 0) ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }
    Result<> SoundError(const std::string& what) const { return Result<>::Fail(what + ": " + sf_strerror(sound)); }
};

SoundFileWriter::SoundFileWriter(std::unique_ptr<File> file) : file_(std::move(file)) {}
SoundFileWriter::~SoundFileWriter() = default;

Result<std::unique_ptr<SoundFileWriter>> SoundFileWriter::Create(const std::string& path, SoundFormat format,
                                                                 double sample_rate) {
    using Out = Result<std::unique_ptr<SoundFileWriter>>;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = 2;
    info.format = (format == SoundFormat::kFlac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info))
        return Out::Fail(format == SoundFormat::kFlac ? "this system's libsndfile cannot write FLAC"
                                                      : "this system's libsndfile cannot write WAV");
    auto file = std::make_unique<File>();
    file->path = path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return Out::Fail("no file name in " + path);
    // A name of its own in the same folder, so that the rename stays on one
    // file system; created with the usual permissions (the umask's), or
    // those of the file it replaces.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && file->fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        std::string name = folder + "." + base + suffix + ".part";
        file->fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file->fd >= 0) file->temporary = std::move(name);
        else if (errno != EEXIST)
            return Out::From(Errno("cannot write in " + (folder.empty() ? std::string(".") : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1)), errno));
    }
    if (file->fd < 0) return Out::Fail("cannot find a free name beside " + path);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(file->fd, existing.st_mode & 07777);

    file->sound = sf_open_fd(file->fd, SFM_WRITE, &info, SF_FALSE);
    if (!file->sound) return Out::Fail(std::string("cannot start the sound file: ") + sf_strerror(nullptr));
    return Out::Ok(std::unique_ptr<SoundFileWriter>(new SoundFileWriter(std::move(file))));
}

Result<> SoundFileWriter::Write(const float* left, const float* right, int frames) {
    File& f = *file_;
    f.interleaved.resize(static_cast<std::size_t>(frames) * 2);
    // Made 16-bit here, held at full scale, so that a WAV and a FLAC of the
    // same signal hold the same samples (libsndfile scales floats for each
    // format its own way).
    const auto sample = [](float x) { return static_cast<short>(std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f)); };
    for (int i = 0; i < frames; ++i) {
        f.interleaved[2 * static_cast<std::size_t>(i)] = sample(left[i]);
        f.interleaved[2 * static_cast<std::size_t>(i) + 1] = sample(right[i]);
    }
    errno = 0;
    if (sf_writef_short(f.sound, f.interleaved.data(), frames) != frames)
        return errno ? Errno("cannot write " + f.path, errno) : f.SoundError("cannot write " + f.path);
    return Result<>::Ok();
}

Result<> SoundFileWriter::Commit() {
    File& f = *file_;
    errno = 0;
    sf_write_sync(f.sound);
    // Closing writes the header's lengths: a full disk may refuse them too.
    const int closed = sf_close(f.sound);
    f.sound = nullptr;
    if (closed != 0) return errno ? Errno("cannot write " + f.path, errno) : Result<>::Fail("cannot write " + f.path);
    if (::fsync(f.fd) != 0) return Errno("cannot write " + f.path, errno);
    if (::close(std::exchange(f.fd, -1)) != 0) return Errno("cannot write " + f.path, errno);
    if (::rename(f.temporary.c_str(), f.path.c_str()) != 0) return Errno("cannot put the file at " + f.path, errno);
    f.temporary.clear();
    return Result<>::Ok();
}

}  // namespace quobrel
