// SPDX-License-Identifier: MIT
// The runtime services of the program beside the console: heap blocks below 64 KiB, the random
// generator, the exit-procedure chain, the ends of the program (Halt and runtime errors), and the
// directory its files are taken from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Ends the program: thrown by Halt and RunError, caught by the program's entry, which then runs
// the exit chain and gives the code back to the host.
struct ProgramEnd {
    int code;
    std::string message;  // empty for a plain Halt; the runtime error line otherwise
};

class Runtime {
public:
    // `clock_seed`: what the clock gives the random generator when the program seeds it (a fixed
    // value makes a run repeatable); without one the real clock is read.
    explicit Runtime(std::optional<std::uint64_t> clock_seed) : clock_seed_(clock_seed) {}

    // ---- Files: the program's file names are taken from this directory (empty: the current
    // directory of the process).
    void set_root(std::filesystem::path dir) { root_ = std::move(dir); }
    const std::filesystem::path& root() const { return root_; }
    std::string file_path(std::string_view name) const;

    // ---- Heap (blocks below 64 KiB, owned by the runtime). `what`: what the block is for (as
    // "FILE: cell 3 of set 1"), named by the runtime error when the heap cannot give it.
    void* get_mem(std::size_t size, std::string_view what = {});
    void free_mem(void* p);
    std::uint64_t heap_allocations() const { return heap_allocs_; }

    // ---- Random generator (our own; results fixed everywhere)
    void randomize_from_clock();
    // Sets the generator's state (the clock's seed is taken as it is, so this repeats a run).
    void set_rand_seed(std::uint64_t s) { rand_seed_ = s; }
    std::uint64_t rand_seed() const { return rand_seed_; }
    // A uniform number 0..n-1 (0 for n = 0).
    std::uint16_t random(std::uint16_t n);
    std::uint64_t random_draws() const { return random_draws_; }

    // ---- Exit chain and ends
    using ExitProc = void (*)();
    // The head of the exit chain: each procedure saves the one before and puts it back.
    ExitProc exit_proc = nullptr;
    [[noreturn]] static void halt(int code);
    [[noreturn]] static void run_error(int code, const std::string& what);
    // Runs the exit procedures until the chain is empty.
    void run_exit_chain();
    static const char* run_error_meaning(int code);

private:
    std::filesystem::path root_;
    std::vector<std::unique_ptr<std::uint8_t[]>> heap_;
    std::vector<std::size_t> heap_sizes_;
    std::uint64_t heap_allocs_ = 0;
    std::size_t heap_used_ = 0;
    std::size_t heap_limit_ = 8u << 20;
    std::uint64_t rand_seed_ = 0;
    std::optional<std::uint64_t> clock_seed_;
    std::uint64_t random_draws_ = 0;
};

}  // namespace pc
