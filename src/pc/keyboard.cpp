/*
 * Buffers scan-code bytes and hands them to the handler at vector 9 one at a time, each waiting
 * for the acknowledgement of the last.
 */
#include "pc/keyboard.hpp"

namespace pc {

void Keyboard::attach(Ports& ports) {
    ports.attach(0x60, *this);
    ports.attach(0x20, *this);
}

std::uint8_t Keyboard::in(std::uint16_t port) {
    return port == 0x60 ? out_ : std::uint8_t{0xFF};
}

void Keyboard::out(std::uint16_t port, std::uint8_t value) {
    if (port == 0x20 && value == 0x20) in_service_ = false;  // non-specific end of interrupt
}

void Keyboard::receive(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (count_ == kBuffer) {
            ++dropped_;
            continue;
        }
        ring_[(head_ + count_) % kBuffer] = b;
        ++count_;
    }
}

void Keyboard::deliver() {
    while (count_ != 0 && !in_service_) {
        out_ = ring_[head_];
        head_ = (head_ + 1) % kBuffer;
        --count_;
        if (Isr isr = vectors_[9]) {
            // Set before the call, because the handler's own write of 20h to port 20h clears it;
            // set afterwards, it would undo that acknowledgement.
            in_service_ = true;
            isr();
        }
        // Without a handler the BIOS takes the byte and acknowledges it.
    }
}

}  // namespace pc
