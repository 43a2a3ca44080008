// A small 64-bit hash, fixed everywhere (no library or platform hash): values are fed one by
// one as 64-bit words, byte ranges in eight lanes of eight bytes, little-endian. And a buffer
// that fields are written into one by one, little-endian, to be hashed as bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace replay {

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The bits of a double (std::bit_cast, which libc++ 13 of the web build lacks).
inline std::uint64_t double_bits(double d) {
    std::uint64_t u;
    static_assert(sizeof u == sizeof d);
    std::memcpy(&u, &d, sizeof u);
    return u;
}

class Hasher {
public:
    explicit Hasher(std::uint64_t seed = 0) : h_(seed ^ 0x243F6A8885A308D3ull) {}

    void add(std::uint64_t v) { h_ = mix(h_ ^ v) + 0x9E3779B97F4A7C15ull; }
    void add_double(double d) { add(double_bits(d)); }
    // A byte range: its length, then its bytes.
    void add_bytes(const std::uint8_t* p, std::size_t n);
    void add_bytes(std::span<const std::uint8_t> s) { add_bytes(s.data(), s.size()); }

    std::uint64_t value() const { return mix(h_); }

    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ull;
        x ^= x >> 32;
        x *= 0xD6E8FEB86659FD93ull;
        x ^= x >> 32;
        return x;
    }

private:
    std::uint64_t h_;
};

inline void Hasher::add_bytes(const std::uint8_t* p, std::size_t n) {
    add(n);
    constexpr std::uint64_t k = 0x9FB21C651E98DF25ull;
    std::uint64_t l0 = h_, l1 = h_ + 1, l2 = h_ + 2, l3 = h_ + 3, l4 = h_ + 4, l5 = h_ + 5,
                  l6 = h_ + 6, l7 = h_ + 7;
    auto step = [](std::uint64_t& lane, std::uint64_t w) { lane = std::rotl((lane ^ w) * k, 29); };
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        step(l0, load_le64(p + i));
        step(l1, load_le64(p + i + 8));
        step(l2, load_le64(p + i + 16));
        step(l3, load_le64(p + i + 24));
        step(l4, load_le64(p + i + 32));
        step(l5, load_le64(p + i + 40));
        step(l6, load_le64(p + i + 48));
        step(l7, load_le64(p + i + 56));
    }
    for (std::uint64_t lane : {l0, l1, l2, l3, l4, l5, l6, l7}) add(lane);
    for (; i + 8 <= n; i += 8) add(load_le64(p + i));
    if (i < n) {
        std::uint8_t tail[8] = {};
        std::memcpy(tail, p + i, n - i);
        add(load_le64(tail));
    }
}

// Fields written one by one in little-endian order, each with its own width.
class FieldBuffer {
public:
    void clear() { n_ = 0; }
    template <typename T>
    void put(T v) {
        static_assert(std::is_integral_v<T>);
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::big) u = byteswap(u);
        put_bytes(&u, sizeof u);
    }
    void put(bool b) { put(static_cast<std::uint8_t>(b ? 1 : 0)); }
    void put(double d) { put(double_bits(d)); }
    void put_bytes(const void* p, std::size_t n) {
        if (n_ + n > bytes_.size()) bytes_.resize(2 * (n_ + n));
        std::memcpy(bytes_.data() + n_, p, n);
        n_ += n;
    }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), n_}; }

private:
    template <typename U>
    static U byteswap(U u) {
        U r = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i)
            r = static_cast<U>(r << 8 | ((u >> (8 * i)) & 0xFF));
        return r;
    }
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(16384);
    std::size_t n_ = 0;
};

}  // namespace replay
