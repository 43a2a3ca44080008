// What every fuzz target needs: a scratch directory for the program's files (on a memory
// filesystem where there is one) and a fresh run with the program's globals at their start state.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "game/game.hpp"
#include "pc/machine.hpp"
#include "run/run.hpp"
#include "support/null_host.hpp"

namespace fuzz {

// The scratch directory of this process, made at the first call. (Kept for the whole run, past
// the static destructors: the exit handler that removes it runs after them.)
inline const std::string& scratch_dir() {
    static const std::string* const dir = [] {
        std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        tmpl += "/downfire-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        // The directory goes when the fuzzer ends, with whatever the last input left in it.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return new std::string(tmpl);
    }();
    return *dir;
}

inline std::string scratch_path(const char* name) {
    return scratch_dir() + "/" + name;
}

inline void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(scratch_path(name).c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// A fresh run for one input, its files in the scratch directory; the program's globals back at
// their start.
struct Run {
    test::NullHost host{false};
    downfire::Run run{host, {scratch_dir(), 1}};
    pc::Machine& machine = run.machine();
};

// Stops the fuzzer with a message when a property does not hold.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
