#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace quobrel::testing {

using Bytes = std::vector<std::uint8_t>;

// Builds small Standard MIDI Files for tests.
class Smf {
public:
    Smf(int format, std::uint16_t division) : format_(format), division_(division) {}

    Smf& Track(std::initializer_list<Bytes> events) { return Track(std::vector<Bytes>(events)); }
    Smf& Track(const std::vector<Bytes>& events) {
        Bytes body;
        for (const Bytes& e : events) body.insert(body.end(), e.begin(), e.end());
        tracks_.push_back(body);
        return *this;
    }

    Bytes Build() const {
        Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(format_)};
        Put16(out, static_cast<std::uint16_t>(tracks_.size()));
        Put16(out, division_);
        for (const Bytes& t : tracks_) {
            out.insert(out.end(), {'M', 'T', 'r', 'k'});
            Put32(out, static_cast<std::uint32_t>(t.size()));
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    }

    // One event: a delta time and its bytes.
    static Bytes At(std::uint32_t delta, Bytes message) {
        Bytes out = Vlq(delta);
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }
    static Bytes Tempo(std::uint32_t delta, std::uint32_t micros_per_quarter) {
        return At(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros_per_quarter >> 16),
                          static_cast<std::uint8_t>(micros_per_quarter >> 8),
                          static_cast<std::uint8_t>(micros_per_quarter)});
    }
    static Bytes On(std::uint32_t delta, std::uint8_t key, std::uint8_t velocity = 100) {
        return At(delta, {0x90, key, velocity});
    }
    static Bytes Off(std::uint32_t delta, std::uint8_t key) { return At(delta, {0x80, key, 0}); }
    static Bytes Program(std::uint32_t delta, std::uint8_t program) { return At(delta, {0xC0, program}); }
    static Bytes End(std::uint32_t delta) { return At(delta, {0xFF, 0x2F, 0x00}); }

    static Bytes Vlq(std::uint32_t v) {
        Bytes out{static_cast<std::uint8_t>(v & 0x7F)};
        while (v >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
        return out;
    }

private:
    static void Put16(Bytes& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
    static void Put32(Bytes& b, std::uint32_t v) {
        b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    }

    int format_;
    std::uint16_t division_;
    std::vector<Bytes> tracks_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quobrel::testing
