#include "playback/midi_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace quobrel::midi {

namespace {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t left() const { return bytes_.size() - pos_; }
    bool u8(std::uint8_t& v) {
        if (left() < 1) return false;
        v = bytes_[pos_++];
        return true;
    }
    bool be(std::size_t n, std::uint32_t& v) {
        if (left() < n) return false;
        v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes_[pos_++];
        return true;
    }
    // A variable-length quantity: at most four bytes, 28 bits.
    bool vlq(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!u8(b)) return false;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(std::size_t n) {
        if (left() < n) return false;
        pos_ += n;
        return true;
    }
    bool tag(const char* four) {
        if (left() < 4 || std::memcmp(&bytes_[pos_], four, 4) != 0) return false;
        pos_ += 4;
        return true;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

struct TickEvent {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t order;
    std::uint8_t status, data1, data2;
};

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t order;
    std::uint32_t micros_per_quarter;
};

ReadResult Refuse(std::string why) { return ReadResult::Fail(Problem::kNotMidi, std::move(why)); }
ReadResult Refuse(Problem problem, std::string why) { return ReadResult::Fail(problem, std::move(why)); }

// The system's reason in English, whatever the locale: it goes to standard
// error beside our own English, and the window says it in words of its own.
std::string Reason(int error) {
    const char* why = strerrordesc_np(error);
    return why ? why : "error " + std::to_string(error);
}

Problem FileProblem(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return Problem::kFileMissing;
        case EACCES:
        case EPERM: return Problem::kFileNoPermission;
        default: return Problem::kFileUnreadable;
    }
}

int DataBytes(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

namespace {

std::uint32_t Le32(std::span<const std::uint8_t> b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

bool IsRmid(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "RMID", 4) == 0;
}

// The Standard MIDI File a RIFF-RMID file wraps: its "data" chunk, or as much
// of it as the file holds.
std::optional<std::span<const std::uint8_t>> RmidData(std::span<const std::uint8_t> bytes) {
    std::size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::span<const std::uint8_t> chunk = bytes.subspan(at);
        const std::size_t len = std::min<std::size_t>(Le32(chunk.subspan(4)), chunk.size() - 8);
        if (std::memcmp(chunk.data(), "data", 4) == 0) return chunk.subspan(8, len);
        at += 8 + len + (len & 1);  // chunks are padded to an even length
        if (at > bytes.size()) break;
    }
    return std::nullopt;
}

}  // namespace

ReadResult Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxFileBytes) return Refuse(Problem::kFileTooLarge, "larger than 4 MB");
    if (IsRmid(bytes)) {
        const std::optional<std::span<const std::uint8_t>> data = RmidData(bytes);
        if (!data) return Refuse("an RMID file without MIDI data");
        bytes = *data;
    }
    Reader in(bytes);
    std::uint32_t header_len = 0, format = 0, tracks_declared = 0, division = 0;
    if (!in.tag("MThd")) return Refuse("not a MIDI file");
    if (!in.be(4, header_len) || header_len < 6 || header_len > in.left()) return Refuse("truncated header");
    if (!in.be(2, format) || !in.be(2, tracks_declared) || !in.be(2, division) || !in.skip(header_len - 6))
        return Refuse("truncated header");
    if (format > 2) return Refuse("unknown format " + std::to_string(format));
    if (format == 2) return Refuse("format 2 (independent sequences) is not supported");

    double smpte_seconds_per_tick = 0.0;
    std::uint32_t ticks_per_quarter = 0;
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const std::uint32_t per_frame = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || per_frame == 0)
            return Refuse("bad SMPTE time division");
        smpte_seconds_per_tick = 1.0 / ((fps == 29 ? 29.97 : fps) * per_frame);
    } else {
        ticks_per_quarter = division;
        if (ticks_per_quarter == 0) return Refuse("time division of 0");
    }

    std::vector<TickEvent> events;
    std::vector<TempoChange> tempi;
    std::uint64_t last_tick = 0;
    std::uint32_t track = 0;
    // What follows the last track and is no whole chunk (a writer's padding,
    // bytes appended to the file) is left unread, as players leave it.
    while (in.left() >= 8) {
        const bool is_track = in.tag("MTrk");
        if (!is_track) in.skip(4);
        std::uint32_t len = 0;
        (void)in.be(4, len);
        if (!is_track) {  // chunks of other kinds are skipped, as the standard asks
            if (len > in.left()) break;
            in.skip(len);
            continue;
        }
        // A track cut short (an interrupted download) ends where the file
        // ends, its last event whole; a track the file holds whole must be.
        const bool cut = len > in.left();
        Reader t(in.take(cut ? in.left() : len));
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        std::uint32_t order = 0;
        bool ended = false;
        // An event the track's bytes end inside: where a cut track ends, and
        // otherwise a fault.
        auto lacking = [&](const char* what) -> std::optional<ReadResult> {
            if (cut) return std::nullopt;
            return Refuse(std::string(what) + " in track " + std::to_string(track + 1));
        };
        while (t.left() > 0 && !ended) {
            std::uint32_t delta = 0;
            if (!t.vlq(delta)) {
                if (t.left() > 0 || !cut) return Refuse("bad delta time in track " + std::to_string(track + 1));
                break;
            }
            std::uint8_t b = 0;
            if (!t.u8(b)) {
                if (auto r = lacking("truncated event")) return *r;
                break;
            }
            const std::uint64_t at = tick + delta;
            if (b == 0xFF) {
                std::uint8_t type = 0;
                std::uint32_t n = 0;
                if (!t.u8(type) || !t.vlq(n) || n > t.left()) {
                    if (auto r = lacking("truncated meta event")) return *r;
                    break;
                }
                auto data = t.take(n);
                if (type == 0x51) {
                    if (n != 3) return Refuse("bad tempo event");
                    const std::uint32_t us = std::uint32_t(data[0]) << 16 | std::uint32_t(data[1]) << 8 | data[2];
                    if (us == 0) return Refuse("a tempo of 0");
                    tempi.push_back({at, track, order++, us});
                }
                if (type == 0x2F) ended = true;
                running = 0;
            } else if (b == 0xF0 || b == 0xF7) {
                std::uint32_t n = 0;
                if (!t.vlq(n) || !t.skip(n)) {
                    if (auto r = lacking("truncated system exclusive event")) return *r;
                    break;
                }
                running = 0;
            } else if (b >= 0xF1) {
                return Refuse("system message in a file");
            } else {
                std::uint8_t status = b, d1 = 0, d2 = 0;
                if (b & 0x80) {
                    running = b;
                    if (!t.u8(d1)) {
                        if (auto r = lacking("truncated event")) return *r;
                        break;
                    }
                } else {
                    if (!running) return Refuse("data byte without status");
                    status = running;
                    d1 = b;
                }
                if (DataBytes(status) == 2 && !t.u8(d2)) {
                    if (auto r = lacking("truncated event")) return *r;
                    break;
                }
                if ((d1 | d2) & 0x80) return Refuse("bad data byte");
                if (events.size() >= kMaxEvents) return Refuse(Problem::kFileTooLarge, "more than a million events");
                events.push_back({at, track, order++, status, d1, d2});
            }
            tick = at;
            last_tick = std::max(last_tick, tick);
        }
        ++track;
    }
    if (track == 0) return Refuse("no tracks");

    // Stable merge: by tick, then track, then order within the track.
    auto by_time = [](const auto& a, const auto& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track != b.track ? a.track < b.track : a.order < b.order;
    };
    std::sort(events.begin(), events.end(), by_time);
    std::sort(tempi.begin(), tempi.end(), by_time);

    // Seconds at a tick, through the tempo map (default 120 beats a minute).
    std::size_t next_tempo = 0;
    std::uint64_t seg_tick = 0;
    double seg_time = 0.0;
    double seconds_per_tick = smpte_seconds_per_tick ? smpte_seconds_per_tick : 0.5 / ticks_per_quarter;
    auto time_at = [&](std::uint64_t tick) {  // ticks must come in non-decreasing order
        if (!smpte_seconds_per_tick) {
            while (next_tempo < tempi.size() && tempi[next_tempo].tick <= tick) {
                seg_time += double(tempi[next_tempo].tick - seg_tick) * seconds_per_tick;
                seg_tick = tempi[next_tempo].tick;
                seconds_per_tick = tempi[next_tempo].micros_per_quarter / 1e6 / ticks_per_quarter;
                ++next_tempo;
            }
        }
        return seg_time + double(tick - seg_tick) * seconds_per_tick;
    };

    Song song;
    song.events.reserve(events.size());
    for (const TickEvent& e : events) song.events.push_back({time_at(e.tick), e.status, e.data1, e.data2});
    song.duration = time_at(last_tick);
    if (!(song.duration <= kMaxDuration)) return Refuse(Problem::kFileTooLarge, "longer than an hour");
    return ReadResult::Ok(std::move(song));
}

ReadResult ReadFile(const std::string& path) {
    if (path.empty()) return Refuse(Problem::kFileMissing, "no file name");
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // Not there, or a link to something that is not: two different fixes.
        struct stat st {};
        if (error == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return Refuse(Problem::kFileLinkBroken, "a symbolic link whose target does not exist");
        return Refuse(FileProblem(error), Reason(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return Refuse(Problem::kFileUnreadable, Reason(errno));
    if (S_ISDIR(st.st_mode)) return Refuse(Problem::kFileIsFolder, "a folder, not a file");
    if (!S_ISREG(st.st_mode)) return Refuse(Problem::kFileNotRegular, "not a regular file");
    if (st.st_size == 0) return Refuse("empty file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return Refuse(Problem::kFileTooLarge, "larger than 4 MB");

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Refuse(Problem::kFileUnreadable, Reason(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return Parse(bytes);
}

namespace {

// A name in the form two names are compared in: decomposed, case folded and
// decomposed again (Unicode's canonical caseless match). Nothing for bytes
// that are not UTF-8: such a name matches only itself, byte for byte.
std::optional<std::u16string> Comparable(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t length = 0, substituted = 0;
    std::u16string utf16(name.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
    u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length, name.data(),
                         static_cast<std::int32_t>(name.size()), 0xFFFD, &substituted, &err);
    if (U_FAILURE(err) || substituted != 0) return std::nullopt;
    utf16.resize(static_cast<std::size_t>(length));

    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err)) return std::nullopt;
    icu::UnicodeString text(false, utf16.data(), length);
    icu::UnicodeString key = nfd->normalize(nfd->normalize(text, err).foldCase(U_FOLD_CASE_DEFAULT), err);
    if (U_FAILURE(err)) return std::nullopt;
    return std::u16string(key.getBuffer(), static_cast<std::size_t>(key.length()));
}

struct Match {
    std::string name;  // the entry's own name, "" when there is none
    std::string problem;
};

// The entry of folder (a path that may be opened as it is) matching name.
Match MatchInFolder(const std::string& folder, const std::string& joined, const std::string& name) {
    struct stat st {};
    if (::lstat(joined.c_str(), &st) == 0) return {name, {}};
    // Not there is the usual answer; anything else (no permission to look,
    // a file where the folder should be) is worth saying.
    if (errno != ENOENT) return {{}, Reason(errno)};

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return {{}, errno == ENOENT ? std::string() : Reason(errno)};
    const std::optional<std::u16string> wanted = Comparable(name);
    if (!wanted) return {};
    std::string best;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string candidate = e->d_name;
        if ((best.empty() || candidate < best) && Comparable(candidate) == wanted) best = candidate;
    }
    return {best, {}};
}

}  // namespace

FolderEntry FindInFolder(const std::string& folder, const std::string& name) {
    const std::string in = !folder.empty() && folder.back() == '/' ? folder : folder + '/';
    Match m = MatchInFolder(folder.empty() ? "/" : folder, in + name, name);
    return {m.name.empty() ? std::string() : in + m.name, std::move(m.problem)};
}

std::string ResolveLetterCase(const std::string& path) {
    if (path.empty()) return path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const Match m = MatchInFolder(folder, path, name);
    if (m.name.empty()) return path;
    return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + m.name;
}

}  // namespace quobrel::midi
