/*
 * Runs handlers as plain nested calls under one in-service flag, which raise() sets but does not
 * test: the caller checks in_service() first.
 */
#include "pc/interrupts.hpp"

namespace pc {

void Interrupts::attach(Ports& ports) {
    ports.attach(0x20, *this);
}

void Interrupts::out(std::uint16_t port, std::uint8_t value) {
    if (port == 0x20 && value == 0x20) in_service_ = false;  // non-specific end of interrupt
}

void Interrupts::raise(int irq) {
    if (Isr isr = vectors_[static_cast<std::size_t>(8 + irq)]) {
        // Set before the call, so that the handler's own write to port 20h can clear it.
        in_service_ = true;
        isr();
    }
}

}  // namespace pc
