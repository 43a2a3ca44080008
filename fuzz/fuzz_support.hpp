// What every fuzz target needs: a scratch directory to run in (on a memory filesystem where there
// is one) and a fresh emulated PC with the program's globals at their start state.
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

namespace fuzz {

// Nobody types: the console is at its end.
class QuietHost : public pc::Host {
public:
    std::optional<std::string> read_line(pc::Machine&) override { return std::nullopt; }
};

// Enters a scratch directory of this process, once.
inline void enter_scratch_dir() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    tmpl += "/downfire-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) std::abort();
    // The directory goes when the fuzzer ends, with whatever the last input left in it.
    static std::string dir = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
}

inline void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// A fresh machine for one input; the program's globals back at their start.
struct Run {
    QuietHost host;
    pc::Machine machine{host, 1};
    Run() {
        pc::set_machine(&machine);
        ResetProgramState();
    }
    ~Run() {
        ResetProgramState();
        pc::set_machine(nullptr);
    }
};

// Stops the fuzzer with a message when a property does not hold.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
