// SPDX-License-Identifier: MIT
// What tests and tools may watch on the machine without changing it: a count of port writes, and
// optional logs of the port writes and of the key bytes handed to the keyboard controller.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

struct Probes {
    struct PortWrite {
        std::uint16_t port;
        std::uint8_t value;
    };
    struct KeyEvent {
        std::uint64_t retrace;  // the retrace it arrived at
        std::uint8_t byte;
    };
    std::uint64_t port_writes = 0;
    std::vector<PortWrite>* port_log = nullptr;  // when set, every port write is noted
    std::vector<KeyEvent>* key_log = nullptr;    // when set, every key byte is noted
};

}  // namespace pc
