/*
 * Queues scan-code bytes in a ring and moves them one at a time into the byte port 60h reads,
 * raising IRQ 1 for each.
 */
#include "pc/keyboard.hpp"

namespace pc {

void Keyboard::attach(Ports& ports) {
    ports.attach(0x60, *this);
}

std::uint8_t Keyboard::in(std::uint16_t port) {
    return port == 0x60 ? out_ : std::uint8_t{0xFF};
}

void Keyboard::receive(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (count_ == kBuffer) {
            ++dropped_;
            continue;
        }
        // With head_ 62 and count_ 3 the byte goes to slot 1.
        ring_[(head_ + count_) % kBuffer] = b;
        ++count_;
    }
}

void Keyboard::deliver(Interrupts& interrupts) {
    // The handler runs inside raise(): if it acknowledges, the loop goes on; if not, the remaining
    // bytes wait for a later call.
    while (count_ != 0 && !interrupts.in_service()) {
        out_ = ring_[head_];
        head_ = (head_ + 1) % kBuffer;
        --count_;
        interrupts.raise(1);
    }
}

}  // namespace pc
