/*
 * Turns a Replay into bytes and back, and keeps those bytes in files. encode appends the sections
 * in a fixed order to a Writer, and decode walks the same order with a Reader, so a change to one
 * side needs the same change on the other. Reader leaves bounds to its caller, which is why decode
 * asks whether enough bytes are left before it takes them. Failures to decode, open or write come
 * back as a text in the error argument beside an empty or false result.
 */
#include "format.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "hash.hpp"

namespace replay {

namespace {

constexpr char kKeysTag[4] = {'K', 'E', 'Y', 'S'};
constexpr char kFramesTag[4] = {'F', 'R', 'M', 'S'};
constexpr char kEndTag[4] = {'E', 'N', 'D', '.'};
// A 4-byte retrace plus the key byte; must match what encode writes per key, since decode divides
// by it to check the count.
constexpr std::size_t kKeyRecord = 5;
constexpr std::size_t kFrameRecord = 16;

class Writer {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) { le(v, 2); }
    void u32(std::uint32_t v) { le(v, 4); }
    void u64(std::uint64_t v) { le(v, 8); }
    std::vector<std::uint8_t> out;

private:
    // Low byte first whatever the host's byte order: 0x0102 with n = 2 goes out as 02 01.
    void le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    // False when fewer than n bytes are left.
    bool has(std::size_t n) const { return b_.size() - pos_ >= n; }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return b_.size() - pos_; }
    // Moves on without a check, so has(n) must have been true: past the end, the subtraction in
    // has and left would wrap to a huge number.
    const std::uint8_t* take(std::size_t n) {
        const std::uint8_t* p = b_.data() + pos_;
        pos_ += n;
        return p;
    }
    // Starts at the highest byte so that each shift makes room for the next lower one; n is at
    // most 8.
    std::uint64_t le(int n) {
        std::uint64_t v = 0;
        const std::uint8_t* p = take(static_cast<std::size_t>(n));
        for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

std::string at(std::size_t pos) {
    return " (at byte " + std::to_string(pos) + ")";
}

}  // namespace

std::uint64_t file_checksum(std::span<const std::uint8_t> sealed_part) {
    // The starting value is part of the format: with another one, files already written would no
    // longer match.
    Hasher h(0x5245504C41594446ull);
    h.add_bytes(sealed_part);
    return h.value();
}

// The name's length is stored in one byte and decode refuses zero, so a name must have 1 to 255
// bytes to come back.
std::vector<std::uint8_t> encode(const Replay& r) {
    Writer w;
    w.bytes(kMagic, sizeof kMagic);
    w.u16(kFormatVersion);
    // The flag follows the optional, not its size: a present but empty table is written with
    // length 0 and decodes as present again.
    w.u16(r.initial_highscores ? kFlagHighScores : 0);
    w.u64(r.seed);
    w.u64(r.library_digest);
    w.u8(static_cast<std::uint8_t>(r.name.size()));
    w.bytes(r.name.data(), r.name.size());
    if (r.initial_highscores) {
        w.u32(static_cast<std::uint32_t>(r.initial_highscores->size()));
        w.bytes(r.initial_highscores->data(), r.initial_highscores->size());
    }
    w.bytes(kKeysTag, 4);
    w.u32(static_cast<std::uint32_t>(r.keys.size()));
    for (const KeyEvent& k : r.keys) {
        w.u32(k.retrace);
        w.u8(k.byte);
    }
    w.bytes(kFramesTag, 4);
    w.u32(static_cast<std::uint32_t>(r.frames.size()));
    for (const FrameHash& f : r.frames) {
        w.u64(f.state);
        w.u64(f.picture);
    }
    w.bytes(kEndTag, 4);
    // Repeats the frame section's count, which decode compares with the first one.
    w.u32(static_cast<std::uint32_t>(r.frames.size()));
    w.u32(r.end_retrace);
    // Keeps the bit pattern, so a negative code survives: -1 is stored as FF FF FF FF and cast
    // back by decode.
    w.u32(static_cast<std::uint32_t>(r.exit_code));
    w.u8(r.stopped ? 1 : 0);
    w.u64(r.end_checksum);
    // The sum is taken before its own 8 bytes are appended, so it covers all that precedes it.
    w.u64(file_checksum(w.out));
    // A member is not moved out by a plain return; without the move the whole buffer would be
    // copied.
    return std::move(w.out);
}

// Checks the structure first and the checksum near the end, so damage that breaks the layout is
// reported by its place. error is set only on failure.
std::optional<Replay> decode(std::span<const std::uint8_t> bytes, std::string& error) {
    Reader in(bytes);
    Replay r;
    auto truncated = [&](const char* where) {
        error = std::string("truncated: the file ends inside ") + where + at(bytes.size());
        return std::nullopt;
    };
    if (!in.has(sizeof kMagic) || std::memcmp(in.take(sizeof kMagic), kMagic, sizeof kMagic) != 0) {
        error = "not a Downfire replay (bad magic: the file must start with \"DFREPLAY\")";
        return std::nullopt;
    }
    // The version is judged before the rest of the header is asked for, as another version may lay
    // it out differently.
    if (!in.has(2)) return truncated("the header");
    const auto version = static_cast<std::uint16_t>(in.le(2));
    if (version != kFormatVersion) {
        error = "unknown format version " + std::to_string(version) + " (this tool reads version " +
                std::to_string(kFormatVersion) + ")";
        return std::nullopt;
    }
    // Flags, seed, library digest and the name's length: 19 bytes.
    if (!in.has(2 + 8 + 8 + 1)) return truncated("the header");
    const auto flags = static_cast<std::uint16_t>(in.le(2));
    // An unknown flag may announce data that this reader could not step over.
    if (flags & ~kFlagHighScores) {
        error = "unknown header flags " + std::to_string(flags);
        return std::nullopt;
    }
    r.seed = in.le(8);
    r.library_digest = in.le(8);
    const auto name_len = static_cast<std::size_t>(in.le(1));
    if (!in.has(name_len)) return truncated("the player's name");
    if (name_len == 0) {
        error = "the player's name is empty" + at(in.pos() - 1);
        return std::nullopt;
    }
    const std::uint8_t* name = in.take(name_len);
    r.name.assign(reinterpret_cast<const char*>(name), name_len);
    if (flags & kFlagHighScores) {
        if (!in.has(4)) return truncated("the high-score file");
        const auto n = static_cast<std::size_t>(in.le(4));
        if (!in.has(n)) return truncated("the high-score file");
        const std::uint8_t* p = in.take(n);
        r.initial_highscores.emplace(p, p + n);
    }

    if (!in.has(8)) return truncated("the key section");
    if (std::memcmp(in.take(4), kKeysTag, 4) != 0) {
        error = "the key section does not start with \"KEYS\"" + at(in.pos() - 4);
        return std::nullopt;
    }
    const auto key_count = static_cast<std::size_t>(in.le(4));
    // Dividing cannot overflow, and it bounds the count by the bytes present before resize
    // allocates: with 12 bytes left, 2 keys pass and 3 do not. The loop then needs no checks of
    // its own.
    if (in.left() / kKeyRecord < key_count) return truncated("the key section");
    r.keys.resize(key_count);
    for (std::size_t i = 0; i < key_count; ++i) {
        r.keys[i].retrace = static_cast<std::uint32_t>(in.le(4));
        r.keys[i].byte = static_cast<std::uint8_t>(in.le(1));
        // Equal retraces are fine, since several bytes may arrive at one retrace. The message
        // counts keys from 1.
        if (i > 0 && r.keys[i].retrace < r.keys[i - 1].retrace) {
            error = "key byte " + std::to_string(i + 1) + " arrives at retrace " +
                    std::to_string(r.keys[i].retrace) + ", before the one ahead of it (retrace " +
                    std::to_string(r.keys[i - 1].retrace) + "): retraces run backward" +
                    at(in.pos() - kKeyRecord);
            return std::nullopt;
        }
    }

    if (!in.has(8)) return truncated("the frame section");
    if (std::memcmp(in.take(4), kFramesTag, 4) != 0) {
        error = "the frame section does not start with \"FRMS\"" + at(in.pos() - 4);
        return std::nullopt;
    }
    const auto frame_count = static_cast<std::size_t>(in.le(4));
    if (in.left() / kFrameRecord < frame_count) return truncated("the frame section");
    r.frames.resize(frame_count);
    for (auto& f : r.frames) {
        f.state = in.le(8);
        f.picture = in.le(8);
    }

    // The whole end section is 33 bytes, checked once for all the reads below.
    if (!in.has(4 + 4 + 4 + 4 + 1 + 8 + 8)) return truncated("the end marker");
    if (std::memcmp(in.take(4), kEndTag, 4) != 0) {
        error = "the end marker does not start with \"END.\"" + at(in.pos() - 4);
        return std::nullopt;
    }
    const auto end_frames = static_cast<std::size_t>(in.le(4));
    r.end_retrace = static_cast<std::uint32_t>(in.le(4));
    r.exit_code = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.le(4)));
    const auto how = static_cast<std::uint8_t>(in.le(1));
    r.stopped = how == 1;
    r.end_checksum = in.le(8);
    // Where the checksum itself begins; the bytes before it are the ones it covers.
    const std::size_t sealed = in.pos();
    const std::uint64_t checksum = in.le(8);
    if (end_frames != frame_count) {
        error = "frame count mismatch: the end marker counts " + std::to_string(end_frames) +
                " frames, the frame section holds " + std::to_string(frame_count);
        return std::nullopt;
    }
    if (how > 1) {
        // The byte sits 9 before the checksum: itself and the 8 of end_checksum.
        error = "unknown kind of end " + std::to_string(how) + at(sealed - 9);
        return std::nullopt;
    }
    // The keys are already known to be in order, so the last one stands for all of them.
    if (!r.keys.empty() && r.keys.back().retrace > r.end_retrace) {
        error = "key byte " + std::to_string(r.keys.size()) + " arrives at retrace " +
                std::to_string(r.keys.back().retrace) + ", after the run ended (retrace " +
                std::to_string(r.end_retrace) + ")";
        return std::nullopt;
    }
    if (checksum != file_checksum(bytes.first(sealed))) {
        error = "checksum mismatch: the file is damaged";
        return std::nullopt;
    }
    // The checksum does not cover bytes behind it, so they need this separate test.
    if (in.left() != 0) {
        error = std::to_string(in.left()) + " stray bytes after the end marker" + at(in.pos());
        return std::nullopt;
    }
    return r;
}

std::optional<Replay> read_replay(const std::filesystem::path& file, std::string& error) {
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        error = file.string() + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    if (f.bad()) {
        error = file.string() + ": cannot read";
        return std::nullopt;
    }
    // decode knows nothing of the path, so its message is caught here and the file's name put in
    // front.
    std::string why;
    auto r = decode(bytes, why);
    if (!r) error = file.string() + ": " + why;
    return r;
}

// Writes a neighbour named with ".part" and then renames it, so a failed write leaves an existing
// replay as it was. The neighbour shares the directory, which keeps the rename within one file
// system.
bool write_replay(const std::filesystem::path& file, const Replay& r, std::string& error) {
    const std::vector<std::uint8_t> bytes = encode(r);
    const std::filesystem::path temp = file.string() + ".part";
    {
        // The stream lives in its own block so that it is closed before the rename.
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // Pushes out buffered bytes now, so that a full disk shows in the test below and not in
        // the destructor, which reports nothing.
        f.flush();
        if (!f) {
            error = file.string() + ": cannot write: " + std::strerror(errno);
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        // The message must be built before remove, which overwrites ec.
        error = file.string() + ": cannot put the file in place: " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace replay
