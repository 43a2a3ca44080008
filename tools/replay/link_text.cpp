/*
 * Packs a payload into text that fits in a link, and unpacks it again. Packing deflates the bytes
 * and spells the result in base64url behind "#r="; unpacking takes the same steps backward.
 * Damaged text gives an empty result, while a zlib failure in packing throws.
 */
#include "link_text.hpp"

#include <zlib.h>

#include <stdexcept>

namespace replay {

namespace {

// A character's index is its 6-bit value; value_of must agree with this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The most bytes a link inflates to: far more than the longest game's inputs.
constexpr std::size_t kMaxPayload = 64u << 20;

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Window bits of -15 mean raw deflate with no zlib header or trailer, so inflate_raw must pass the
// same value.
std::vector<std::uint8_t> deflate_raw(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: cannot start deflating");
    // deflateBound gives the worst-case size, so a single Z_FINISH call has room to end the
    // stream.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflating did not finish");
    return out;
}

std::optional<std::vector<std::uint8_t>> inflate_raw(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[16384];
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // The limit is tested before each 16384-byte piece, so the output may pass it by one piece at
    // most. Leaving the loop at the limit keeps rc at Z_OK, which counts as failure below.
    while (rc == Z_OK && out.size() <= kMaxPayload) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream stops short
    }
    // Input left over behind the stream's end is refused too.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace

std::string base64url(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const std::uint8_t b : bytes) {
        acc = acc << 8 | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            // The mask drops bits already written, which stay in acc. The byte FF gives 63, "_",
            // and leaves 2 bits.
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    // Fills the last bits up with zeros on the right and adds no "=": for FF, 11 becomes 110000,
    // 48, so the text is "_w".
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;  // no whole byte in the last character
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = value_of(c);
        if (v < 0) return std::nullopt;
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the newest 8 bits: "_w" gives 63 and 48, 4080 in acc, and 4080 >> 4
            // is FF. The 4 bits left over are filling and are dropped.
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::string link_fragment(const std::vector<std::uint8_t>& payload) {
    return "#r=" + base64url(deflate_raw(payload));
}

std::optional<std::vector<std::uint8_t>> link_to_payload(std::string_view link,
                                                         std::string& error) {
    // Drops all up to and including the marker, so a full address works; text without the marker
    // is taken as bare base64url.
    if (const auto at = link.find("#r="); at != std::string_view::npos) link.remove_prefix(at + 3);
    const auto deflated = from_base64url(link);
    if (!deflated) {
        error = "the link is damaged: it is not base64url";
        return std::nullopt;
    }
    // Empty text gets past the base64url step and fails here, as it holds no complete stream.
    auto payload = inflate_raw(*deflated);
    if (!payload) error = "the link is damaged: it does not inflate";
    return payload;
}

}  // namespace replay
