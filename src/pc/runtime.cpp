// SPDX-License-Identifier: MIT
#include "pc/runtime.hpp"

#include <chrono>

namespace pc {

std::string Runtime::file_path(std::string_view name) const {
    // Without a root the name is used as given; by the rules of path joining, an absolute name
    // also comes back without root_.
    if (root_.empty()) return std::string(name);
    return (root_ / name).string();
}

// ---- heap

void* Runtime::get_mem(std::size_t size, std::string_view what) {
    // The largest single block is 65535 bytes, and a request that exactly reaches heap_limit_
    // still fits. A refusal throws before any bookkeeping changes.
    if (size >= 65536 || heap_used_ + size > heap_limit_)
        run_error(203, (what.empty() ? std::string() : std::string(what) + ": ") +
                           "no memory for a block of " + std::to_string(size) + " bytes");
    // A request for 0 bytes gets one real byte, so its pointer is distinct and not null, yet
    // counts as 0 in heap_used_.
    heap_.push_back(std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size));
    heap_sizes_.push_back(size);
    heap_used_ += size;
    ++heap_allocs_;
    return heap_.back().get();
}

void Runtime::free_mem(void* p) {
    // heap_ and heap_sizes_ share their indices, so both erase the same entry. A null or unknown
    // pointer matches nothing and is ignored.
    for (std::size_t i = 0; i < heap_.size(); ++i) {
        if (heap_[i].get() == p) {
            heap_used_ -= heap_sizes_[i];
            heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(i));
            heap_sizes_.erase(heap_sizes_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// ---- random generator: a permuted congruential generator (64-bit state, 32-bit output);
// Random(n) takes the high half of the product of an output and n, a uniform spread over 0..n-1.

void Runtime::randomize_from_clock() {
    // A fixed seed is set anew at each call, so seeding again restarts the same sequence.
    if (clock_seed_) {
        rand_seed_ = *clock_seed_;
        return;
    }
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    rand_seed_ = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t).count());
}

// The result is made from the state before the step. For n = 10 an output of 80000000h gives 5; n
// = 0 gives 0 but still advances the state and counts as a draw.
std::uint16_t Runtime::random(std::uint16_t n) {
    const std::uint64_t old = rand_seed_;
    rand_seed_ = old * 6364136223846793005ull + 1442695040888963407ull;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rot = static_cast<std::uint32_t>(old >> 59u);
    // Rotates right by rot. The mask turns a left shift of 32, undefined for a 32-bit value, into
    // 0 when rot is 0.
    const std::uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    ++random_draws_;
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(out) * n) >> 32);
}

// ---- ends

void Runtime::halt(int code) {
    // Ends by exception, so destructors on the way out run; the empty text sets a plain halt apart
    // from a run error.
    throw ProgramEnd{code, {}};
}

const char* Runtime::run_error_meaning(int code) {
    switch (code) {
        case 2:
            return "file not found";
        case 100:
            return "disk read error";
        case 101:
            return "disk write error";
        case 103:
            return "file not open";
        case 201:
            return "range check error";
        case 203:
            return "heap overflow";
        case 204:
            return "invalid pointer operation";
        default:
            return "runtime error";
    }
}

void Runtime::run_error(int code, const std::string& what) {
    throw ProgramEnd{code, "downfire: runtime error " + std::to_string(code) + " (" +
                               run_error_meaning(code) + "): " + what};
}

void Runtime::run_exit_chain() {
    while (ExitProc p = exit_proc) {
        // Cleared before the call, so a procedure can install the next one to run, and one that
        // throws is not left installed.
        exit_proc = nullptr;
        p();
    }
}

}  // namespace pc
