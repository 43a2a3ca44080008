// The interrupt controller (its command port 20h, where a handler acknowledges its interrupt) and
// the interrupt vector table. An interrupt raised runs the handler of its vector at once; until
// the handler acknowledges it, no other is raised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/ports.hpp"

namespace pc {

class Interrupts {
public:
    using Isr = void (*)();

    // Port 20h.
    void attach(Ports& ports);
    std::uint8_t in(std::uint16_t) { return 0xFF; }
    void out(std::uint16_t port, std::uint8_t value);

    Isr vector(int n) const { return vectors_[static_cast<std::size_t>(n)]; }
    void set_vector(int n, Isr isr) { vectors_[static_cast<std::size_t>(n)] = isr; }

    // True from an interrupt raised until its handler's end of interrupt.
    bool in_service() const { return in_service_; }
    // IRQ `irq` (vector 8 + irq). Without a handler the BIOS takes it and acknowledges it.
    void raise(int irq);

private:
    std::array<Isr, 256> vectors_{};
    bool in_service_ = false;
};

}  // namespace pc
