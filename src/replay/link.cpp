/*
 * Packs the inputs of a recording into a flat little-endian payload sealed with a CRC-32, parses
 * such a payload back, and re-runs the game to regain what the payload leaves out. link_payload
 * and parse_link_payload mirror each other field by field, so a change in the order or width of a
 * field has to be made in both. Parsing yields a Replay without frames, library digest or end
 * checksum; replay_from_inputs fills those in from a headless run.
 */
#include "replay/link.hpp"

#include <array>

#include "replay/scripted_host.hpp"
#include "replay/session.hpp"

namespace replay {

namespace {

constexpr std::uint8_t kFlagTable = 1;    // an initial high-score table follows the name
constexpr std::uint8_t kFlagStopped = 2;  // the host ended the game at end_retrace

// Entry i is what the byte i leaves after eight shifts, lowest bit first. For i = 128 seven shifts
// bring the bit down to 1 and the eighth gives EDB88320h.
std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits a byte, lowest group first, with the top bit set on all but the last byte: 300
// becomes AC 02.
void put_varint(std::vector<std::uint8_t>& out, std::uint32_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// Reads the payload front to back; any read past the end makes it bad.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    bool ok() const { return ok_; }
    bool at_end() const { return at_ == b_.size(); }
    std::uint64_t num(int bytes) {
        // at_ never passes the end, so this difference cannot wrap, whereas at_ plus a large
        // length could.
        if (b_.size() - at_ < static_cast<std::size_t>(bytes)) return fail();
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{b_[at_++]} << (8 * i);
        return v;
    }
    std::uint32_t varint() {
        std::uint64_t v = 0;
        // Five groups of seven bits cover 32 bits with three to spare, so the value is checked
        // too: FF FF FF FF 0F is the largest accepted, and 1F as its last byte fails.
        for (int shift = 0; shift < 35; shift += 7) {
            if (at_ == b_.size()) return static_cast<std::uint32_t>(fail());
            const std::uint8_t c = b_[at_++];
            v |= std::uint64_t{c & 0x7Fu} << shift;
            if ((c & 0x80) == 0) {
                if (v > 0xFFFFFFFFu) break;
                return static_cast<std::uint32_t>(v);
            }
        }
        return static_cast<std::uint32_t>(fail());
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (b_.size() - at_ < n) {
            fail();
            return {};
        }
        const auto s = b_.subspan(at_, n);
        at_ += n;
        return s;
    }

private:
    // Moving to the end makes later reads of one byte or more fail as well, and ok_ is never set
    // again, so a caller may read many fields and ask ok() once.
    std::uint64_t fail() {
        ok_ = false;
        at_ = b_.size();
        return 0;
    }
    std::span<const std::uint8_t> b_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> link_payload(const Replay& r) {
    std::vector<std::uint8_t> out;
    out.push_back(kLinkVersion);
    out.push_back(static_cast<std::uint8_t>((r.initial_highscores ? kFlagTable : 0) |
                                            (r.stopped ? kFlagStopped : 0)));
    put(out, r.seed, 8);
    put(out, r.end_retrace, 4);
    put(out, static_cast<std::uint32_t>(r.exit_code), 4);
    // The length has a single byte, so this relies on the name being at most 255 bytes long.
    out.push_back(static_cast<std::uint8_t>(r.name.size()));
    out.insert(out.end(), r.name.begin(), r.name.end());
    if (r.initial_highscores) {
        put(out, r.initial_highscores->size(), 4);
        out.insert(out.end(), r.initial_highscores->begin(), r.initial_highscores->end());
    }
    put(out, r.keys.size(), 4);
    std::uint32_t at = 0;
    for (const KeyEvent& k : r.keys) {
        // Steps between keys, not absolute retraces: keys at 100, 100 and 350 are written as 100,
        // 0 and 250. The keys must be in ascending order; a step back would wrap, and the parser
        // would refuse it as a key after the end.
        put_varint(out, k.retrace - at);
        at = k.retrace;
        out.push_back(k.byte);
    }
    put(out, crc32(out), 4);
    return out;
}

std::optional<Replay> parse_link_payload(std::span<const std::uint8_t> bytes, std::string& error) {
    const auto damaged = [&](const std::string& why) -> std::optional<Replay> {
        error = "the link is damaged: " + why;
        return std::nullopt;
    };
    // Without this check the subtraction below would wrap for a payload shorter than its checksum.
    if (bytes.size() < 4) return damaged("too short");
    const auto body = bytes.first(bytes.size() - 4);
    Reader tail(bytes.last(4));
    if (tail.num(4) != crc32(body)) return damaged("its checksum does not match");
    Reader in(body);
    const auto version = in.num(1);
    if (version != kLinkVersion)
        return damaged("version " + std::to_string(version) + ", this build knows " +
                       std::to_string(kLinkVersion));
    Replay r;
    const auto flags = in.num(1);
    r.seed = in.num(8);
    r.end_retrace = static_cast<std::uint32_t>(in.num(4));
    r.exit_code = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.num(4)));
    r.stopped = (flags & kFlagStopped) != 0;
    const auto name = in.bytes(static_cast<std::size_t>(in.num(1)));
    r.name.assign(name.begin(), name.end());
    if (flags & kFlagTable) {
        const auto table = in.bytes(static_cast<std::size_t>(in.num(4)));
        r.initial_highscores.emplace(table.begin(), table.end());
    }
    const auto keys = in.num(4);
    // Kept in 64 bits so that large steps cannot wrap round to a small retrace. The check against
    // end_retrace then makes the narrowing to 32 bits exact.
    std::uint64_t at = 0;
    // Asking ok() on each turn ends the loop at the first missing byte, however large the count
    // claims to be.
    for (std::uint64_t i = 0; i < keys && in.ok(); ++i) {
        at += in.varint();
        const auto byte = static_cast<std::uint8_t>(in.num(1));
        if (at > r.end_retrace) return damaged("a key after the end");
        r.keys.push_back({static_cast<std::uint32_t>(at), byte});
    }
    // Fields read after a failure are zero or empty, so nothing in r counts until this check has
    // passed. Bytes left over are refused as well.
    if (!in.ok() || !in.at_end()) return damaged("its lengths do not add up");
    if (r.name.empty()) return damaged("no name");
    if ((flags & ~(kFlagTable | kFlagStopped)) != 0) return damaged("unknown flags");
    return r;
}

std::optional<Replay> replay_from_inputs(const Replay& inputs,
                                         const std::filesystem::path& library_dir,
                                         std::string& error) {
    // Run as a check runs a recording: the same host, so the frames are those a check compares.
    Replay r = inputs;
    // record_frames only appends, so old hashes would shift the new ones away from their frame
    // numbers.
    r.frames.clear();
    ScriptedHost host(r);
    const GameEnd end = run_game(setup_for(r, library_dir), host, record_frames(r.frames));
    if (host.overran() || end.retraces != r.end_retrace || end.exit_code != r.exit_code) {
        error = "the link's game did not play to the end it names (other sprite libraries?)";
        return std::nullopt;
    }
    r.library_digest = library_digest(library_dir);
    r.end_checksum = end.end_checksum;
    return r;
}

}  // namespace replay
