// SPDX-License-Identifier: MIT
#include "replay/format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "replay/hash.hpp"
#include "safefile/safe_file.hpp"

namespace replay {

namespace {

// Turns a Replay into the bytes of a recording and back, and refuses bytes that break the layout
// with a message naming the fault. encode lays out header, key section, frame section and end
// marker, and the decode_* steps read them in that order through one Reader whose position they
// share. decode_part runs those steps for both entry points: decode has all the bytes in memory,
// while read_replay lets declared_size work out from the counts read so far how much more to
// fetch. A change to the layout must therefore be made in encode, the decode_* steps and
// declared_size alike.
constexpr char kKeysTag[4] = {'K', 'E', 'Y', 'S'};
constexpr char kFramesTag[4] = {'F', 'R', 'M', 'S'};
constexpr char kEndTag[4] = {'E', 'N', 'D', '.'};
// A key record is a 4-byte retrace and one key byte, a frame record two 8-byte hashes. The size
// checks and declared_size rely on these matching what encode writes.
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
    // Lowest byte first, whatever the host's byte order: 0x1234 with n = 2 gives 0x34, then 0x12.
    void le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

// Walks the bytes without checking bounds itself: take and le go wherever they are told, so a
// has() that covers the read must come first. As long as callers keep to that, pos_ stays within
// the span and the unsigned subtractions in has and left cannot wrap.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    // False when fewer than n bytes are left.
    bool has(std::size_t n) const { return b_.size() - pos_ >= n; }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return b_.size() - pos_; }
    const std::uint8_t* take(std::size_t n) {
        const std::uint8_t* p = b_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::uint64_t le(int n) {
        std::uint64_t v = 0;
        const std::uint8_t* p = take(static_cast<std::size_t>(n));
        // Runs from the highest byte down, undoing Writer::le: the bytes 01 02 give 2, then 2 *
        // 256 + 1 = 513.
        for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

std::string at(std::uint64_t pos) {
    return " (at byte " + std::to_string(pos) + ")";
}

}  // namespace

std::uint64_t file_checksum(std::span<const std::uint8_t> sealed_part) {
    Hasher h(0x5245504C41594446ull);
    h.add_bytes(sealed_part);
    return h.value();
}

// The order of the writes is the file format. Counts go ahead of their records, so that a reader
// knows a section's size before reading it.
std::vector<std::uint8_t> encode(const Replay& r) {
    Writer w;
    w.bytes(kMagic, sizeof kMagic);
    w.u16(kFormatVersion);
    // The flag marks presence, not content: an empty high-score file still sets it and is written
    // with length 0, so it decodes as present and empty rather than absent.
    w.u16(r.initial_highscores ? kFlagHighScores : 0);
    w.u64(r.seed);
    w.u64(r.library_digest);
    // One byte holds the length, so 255 is the longest name the format can express; decode_header
    // refuses 0.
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
    // The frame count a second time, which decode_end compares with the frames it has read.
    w.u32(static_cast<std::uint32_t>(r.frames.size()));
    w.u32(r.end_retrace);
    w.u32(static_cast<std::uint32_t>(r.exit_code));
    w.u8(r.stopped ? 1 : 0);
    w.u64(r.end_checksum);
    // The checksum is worked out before its own eight bytes are appended, so it covers everything
    // ahead of itself. It has to stay the last write.
    w.u64(file_checksum(w.out));
    // out is a member, not a local variable, so without the move the whole buffer would be copied.
    return std::move(w.out);
}

namespace {

// The messages about a file that ends early name the file's own end.
bool truncated(std::string& error, const char* where, std::uint64_t file_size) {
    // Returns false so that a caller can set the error and fail in one statement.
    error = std::string("truncated: the file ends inside ") + where + at(file_size);
    return false;
}

// The parts of decode_part, each reading on from the one before; false with `error` set.
bool decode_header(Reader& in, Replay& r, std::uint64_t file_size, std::string& error) {
    // A file shorter than the magic is reported as no replay at all, not as truncated; the size
    // test comes first so that memcmp never reads past the end.
    if (!in.has(sizeof kMagic) || std::memcmp(in.take(sizeof kMagic), kMagic, sizeof kMagic) != 0) {
        error = "not a Downfire replay (bad magic: the file must start with \"DFREPLAY\")";
        return false;
    }
    if (!in.has(2)) return truncated(error, "the header", file_size);
    const auto version = static_cast<std::uint16_t>(in.le(2));
    // Judged before the rest of the header is even required to be there, since another version may
    // lay it out differently.
    if (version != kFormatVersion) {
        error = "unknown format version " + std::to_string(version) + " (this tool reads version " +
                std::to_string(kFormatVersion) + ")";
        return false;
    }
    if (!in.has(2 + 8 + 8 + 1)) return truncated(error, "the header", file_size);
    const auto flags = static_cast<std::uint16_t>(in.le(2));
    if (flags & ~kFlagHighScores) {
        error = "unknown header flags " + std::to_string(flags);
        return false;
    }
    r.seed = in.le(8);
    r.library_digest = in.le(8);
    const auto name_len = static_cast<std::size_t>(in.le(1));
    if (!in.has(name_len)) return truncated(error, "the player's name", file_size);
    if (name_len == 0) {
        // Nothing of the name has been taken yet, so the position less one is that of the length
        // byte.
        error = "the player's name is empty" + at(in.pos() - 1);
        return false;
    }
    const std::uint8_t* name = in.take(name_len);
    r.name.assign(reinterpret_cast<const char*>(name), name_len);
    if (flags & kFlagHighScores) {
        if (!in.has(4)) return truncated(error, "the high-score file", file_size);
        const auto n = static_cast<std::size_t>(in.le(4));
        // Must come before the test for n bytes: declared_size stops reading at an oversized
        // count, so the bytes are not in memory then and the file would wrongly be called
        // truncated.
        if (n > kMaxHighScoreBytes) {
            error = "the high-score file it starts from is " + std::to_string(n) +
                    " bytes, more than a recording takes (" + std::to_string(kMaxHighScoreBytes) +
                    ")" + at(in.pos() - 4);
            return false;
        }
        if (!in.has(n)) return truncated(error, "the high-score file", file_size);
        const std::uint8_t* p = in.take(n);
        r.initial_highscores.emplace(p, p + n);
    }
    return true;
}

bool decode_keys(Reader& in, Replay& r, std::uint64_t file_size, std::string& error) {
    if (!in.has(8)) return truncated(error, "the key section", file_size);
    if (std::memcmp(in.take(4), kKeysTag, 4) != 0) {
        error = "the key section does not start with \"KEYS\"" + at(in.pos() - 4);
        return false;
    }
    const auto key_count = static_cast<std::size_t>(in.le(4));
    // Dividing avoids an overflowing product and holds the resize to records that are really
    // there: with 12 bytes left, 12 / 5 = 2, so a count of 3 is refused.
    if (in.left() / kKeyRecord < key_count) return truncated(error, "the key section", file_size);
    r.keys.resize(key_count);
    for (std::size_t i = 0; i < key_count; ++i) {
        r.keys[i].retrace = static_cast<std::uint32_t>(in.le(4));
        r.keys[i].byte = static_cast<std::uint8_t>(in.le(1));
        // Equal retraces pass, as several bytes may arrive at the same one. decode_end relies on
        // this order.
        if (i > 0 && r.keys[i].retrace < r.keys[i - 1].retrace) {
            error = "key byte " + std::to_string(i + 1) + " arrives at retrace " +
                    std::to_string(r.keys[i].retrace) + ", before the one ahead of it (retrace " +
                    std::to_string(r.keys[i - 1].retrace) + "): retraces run backward" +
                    at(in.pos() - kKeyRecord);
            return false;
        }
    }
    return true;
}

bool decode_frames(Reader& in, Replay& r, std::uint64_t file_size, std::string& error) {
    if (!in.has(8)) return truncated(error, "the frame section", file_size);
    if (std::memcmp(in.take(4), kFramesTag, 4) != 0) {
        error = "the frame section does not start with \"FRMS\"" + at(in.pos() - 4);
        return false;
    }
    const auto frame_count = static_cast<std::size_t>(in.le(4));
    // Checked by division before the resize, as for the keys.
    if (in.left() / kFrameRecord < frame_count)
        return truncated(error, "the frame section", file_size);
    r.frames.resize(frame_count);
    for (auto& f : r.frames) {
        f.state = in.le(8);
        f.picture = in.le(8);
    }
    return true;
}

bool decode_end(Reader& in, Replay& r, std::span<const std::uint8_t> bytes, std::uint64_t file_size,
                std::string& error) {
    if (!in.has(4 + 4 + 4 + 4 + 1 + 8 + 8)) return truncated(error, "the end marker", file_size);
    if (std::memcmp(in.take(4), kEndTag, 4) != 0) {
        error = "the end marker does not start with \"END.\"" + at(in.pos() - 4);
        return false;
    }
    const auto end_frames = static_cast<std::size_t>(in.le(4));
    r.end_retrace = static_cast<std::uint32_t>(in.le(4));
    r.exit_code = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.le(4)));
    const auto how = static_cast<std::uint8_t>(in.le(1));
    // Only provisional: a value above 1 gives false here and is refused further down.
    r.stopped = how == 1;
    r.end_checksum = in.le(8);
    // The end of the part the checksum covers, taken before the checksum itself is read.
    const std::size_t sealed = in.pos();
    const std::uint64_t checksum = in.le(8);
    // The particular faults are looked for before the checksum, so that a damaged file gets the
    // more telling message where there is one.
    if (end_frames != r.frames.size()) {
        error = "frame count mismatch: the end marker counts " + std::to_string(end_frames) +
                " frames, the frame section holds " + std::to_string(r.frames.size());
        return false;
    }
    if (how > 1) {
        // Back over the 8-byte end checksum and the kind byte itself: 8 + 1 = 9.
        error = "unknown kind of end " + std::to_string(how) + at(sealed - 9);
        return false;
    }
    // The last key is the latest, since decode_keys has refused retraces that run backward, so one
    // comparison covers them all.
    if (!r.keys.empty() && r.keys.back().retrace > r.end_retrace) {
        error = "key byte " + std::to_string(r.keys.size()) + " arrives at retrace " +
                std::to_string(r.keys.back().retrace) + ", after the run ended (retrace " +
                std::to_string(r.end_retrace) + ")";
        return false;
    }
    if (checksum != file_checksum(bytes.first(sealed))) {
        error = "checksum mismatch: the file is damaged";
        return false;
    }
    // Compared with the file's size, not the span's: read_replay loads only the declared bytes, so
    // stray ones show up in the size alone.
    if (file_size != in.pos()) {
        error = std::to_string(file_size - in.pos()) + " stray bytes after the end marker" +
                at(in.pos());
        return false;
    }
    return true;
}

// decode() of the first bytes of a file of `file_size` bytes.
std::optional<Replay> decode_part(std::span<const std::uint8_t> bytes, std::uint64_t file_size,
                                  std::string& error) {
    Reader in(bytes);
    Replay r;
    // The chain stops at the first part that fails, which has set the error; the half-filled
    // replay is dropped.
    if (!decode_header(in, r, file_size, error) || !decode_keys(in, r, file_size, error) ||
        !decode_frames(in, r, file_size, error) || !decode_end(in, r, bytes, file_size, error))
        return std::nullopt;
    return r;
}

// How many bytes of a file of `file_size` bytes that starts with `head` decode() needs, as far
// as `head` tells: the header, then each part as its count declares it. `complete` once no more
// is needed: the whole replay is known, or the header is wrong, or a part is declared to run
// past the end of the file (decode() then says so from its count).
std::uint64_t declared_size(std::span<const std::uint8_t> head, std::uint64_t file_size,
                            bool& complete) {
    // Each call starts over from the front of head and gets one count further. With a 3-byte name,
    // no high scores, 2 keys and 1 frame, the answers are kFixed, then kFixed + 11, + 29 and + 78.
    complete = false;
    auto u = [&](std::uint64_t at, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | head[static_cast<std::size_t>(at) + i];
        return v;
    };
    constexpr std::uint64_t kFixed = sizeof kMagic + 2 + 2 + 8 + 8 + 1;
    if (head.size() < kFixed) return kFixed;
    const std::uint64_t flags = u(sizeof kMagic + 2, 2);
    if (std::memcmp(head.data(), kMagic, sizeof kMagic) != 0 ||
        u(sizeof kMagic, 2) != kFormatVersion || (flags & ~std::uint64_t{kFlagHighScores}) != 0) {
        complete = true;
        return kFixed;
    }
    // The last fixed byte is the name's length, so pos is where the name ends. It may lie beyond
    // head, which is why a size test comes before each later read.
    std::uint64_t pos = kFixed + head[kFixed - 1];
    // A part of `count` bytes whose count ends at `counted`.
    auto part = [&](std::uint64_t counted, std::uint64_t bytes) {
        // Counts are 32 bits and records at most 16 bytes, so the 64-bit sum cannot overflow. On
        // failure pos stays put, and the caller asks for no more than the count.
        if (counted + bytes > file_size) {
            complete = true;
            return false;
        }
        pos = counted + bytes;
        return true;
    };
    if (flags & kFlagHighScores) {
        if (head.size() < pos + 4) return pos + 4;
        if (u(pos, 4) > kMaxHighScoreBytes) {
            complete = true;  // refused from its count
            return pos + 4;
        }
        if (!part(pos + 4, u(pos, 4))) return pos + 4;
    }
    if (head.size() < pos + 8) return pos + 8;
    // Skips the 4-byte tag unread; decode_keys and decode_frames check the tags.
    if (!part(pos + 8, kKeyRecord * u(pos + 4, 4))) return pos + 8;
    if (head.size() < pos + 8) return pos + 8;
    if (!part(pos + 8, kFrameRecord * u(pos + 4, 4))) return pos + 8;
    complete = true;
    // The end marker has a fixed size of 33 bytes. This may reach past the end of the file;
    // read_replay caps it.
    return pos + 4 + 4 + 4 + 4 + 1 + 8 + 8;
}

}  // namespace

std::optional<Replay> decode(std::span<const std::uint8_t> bytes, std::string& error) {
    return decode_part(bytes, bytes.size(), error);
}

std::optional<Replay> read_replay(const std::filesystem::path& file, std::string& error) {
    const int fd = safefile::open_regular(file.string(), error);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    ::fstat(fd, &st);
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    // The header first, then each section's count, then only the bytes they declare: never
    // more than the file holds, nor more than its header says it holds.
    std::vector<std::uint8_t> bytes;
    bool complete = false;
    for (;;) {
        // Each pass either asks for more than is held or ends the loop. The cap at file_size makes
        // a short file end it too, and decode_part then names what is missing.
        const std::uint64_t want = std::min(declared_size(bytes, file_size, complete), file_size);
        if (want <= bytes.size()) break;
        const std::size_t at = bytes.size();
        // A part its header declares must be there: in a sparse file, bytes that lie in a hole
        // are not, however large the file says it is. (The header itself is read as it is.)
#ifdef SEEK_HOLE
        if (at > 0) {
            // The end of a file counts as a hole, so a file without gaps gives file_size, which is
            // never below want. A negative result means no answer, and reading goes on.
            const off_t hole = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
            if (hole >= 0 && static_cast<std::uint64_t>(hole) < want) {
                error = file.string() + ": the file's bytes from " + std::to_string(hole) + " to " +
                        std::to_string(want) +
                        " are a hole of a sparse file: what its header declares is not there";
                ::close(fd);
                return std::nullopt;
            }
            ::lseek(fd, static_cast<off_t>(at), SEEK_SET);  // where the hole's search began
        }
#endif
        // Grown to take the read, then cut back to what arrived, so that no zero filler is decoded
        // as file content.
        bytes.resize(static_cast<std::size_t>(want));
        const long long got = safefile::read_full(fd, bytes.data() + at, bytes.size() - at);
        if (got < 0) {
            error = file.string() + ": cannot read: " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        bytes.resize(at + static_cast<std::size_t>(got));
        if (bytes.size() < want) break;  // shorter than its size said: it is what there is
        if (complete) break;
    }
    ::close(fd);
    std::string why;
    // Given the file's size as well as the bytes, so that messages and the stray-byte test speak
    // of the whole file.
    auto r = decode_part(bytes, std::max<std::uint64_t>(file_size, bytes.size()), why);
    if (!r) error = file.string() + ": " + why;
    return r;
}

bool write_replay(const std::filesystem::path& file, const Replay& r, std::string& error) {
    const std::vector<std::uint8_t> bytes = encode(r);
    if (safefile::write_file(file.string(), bytes.data(), bytes.size(), error)) return true;
    // Cuts as many characters as the path and a two-character separator take, so that the path is
    // not named twice; a 5-character path drops 7. The min keeps substr from throwing on a shorter
    // message.
    error = file.string() +
            ": cannot write: " + error.substr(std::min(error.size(), file.string().size() + 2));
    return false;
}

}  // namespace replay
