// SPDX-License-Identifier: MIT
// The I/O port space: each device attaches the ports it answers, in one place of its own, and
// every access is routed through this table. A port that no device attached reads FFh and takes
// writes without effect, as an empty slot of the bus does.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class Ports {
public:
    // `dev` answers `port` through its in(port) and out(port, value).
    template <typename Device>
    void attach(std::uint16_t port, Device& dev) {
        slots_[port] = {
            &dev, [](void* d, std::uint16_t p) { return static_cast<Device*>(d)->in(p); },
            [](void* d, std::uint16_t p, std::uint8_t v) { static_cast<Device*>(d)->out(p, v); }};
    }
    std::uint8_t in(std::uint16_t port) const {
        if (port >= kPorts) return 0xFF;
        const Slot& s = slots_[port];
        return s.in ? s.in(s.dev, port) : std::uint8_t{0xFF};
    }
    void out(std::uint16_t port, std::uint8_t value) const {
        if (port >= kPorts) return;
        const Slot& s = slots_[port];
        if (s.out) s.out(s.dev, port, value);
    }

private:
    // The devices of this PC all sit in the first 1 KiB of the port space.
    static constexpr std::uint16_t kPorts = 0x400;
    struct Slot {
        void* dev = nullptr;
        std::uint8_t (*in)(void*, std::uint16_t) = nullptr;
        void (*out)(void*, std::uint16_t, std::uint8_t) = nullptr;
    };
    std::array<Slot, kPorts> slots_{};
};

}  // namespace pc
