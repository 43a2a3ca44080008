// A fresh run of the program on the headless frontend: the emulated PC, the program's globals at
// their start state, and a scratch directory that holds the program's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.hpp"
#include "replay/scripted_host.hpp"
#include "run/run.hpp"
#include "run/scratch_dir.hpp"

namespace test {

// Set-1 scan codes of the keys the game reads.
enum Key : std::uint8_t {
    kEsc = 0x01,
    kD = 0x20,
    kSpace = 0x39,
    kUp = 0x48,
    kLeft = 0x4B,
    kRight = 0x4D,
    kDown = 0x50,
};

class Harness {
public:
    // with_libraries: copy the game's sprite libraries into the scratch directory.
    explicit Harness(bool with_libraries = true, std::uint64_t seed = 1);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    replay::ScriptedHost host;
    pc::Machine& m() { return run_->machine(); }
    downfire::Run& game() { return *run_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    void press(std::uint64_t retrace, std::uint8_t key) { host.script_keys(retrace, {key}); }
    void release(std::uint64_t retrace, std::uint8_t key) {
        host.script_keys(retrace, {static_cast<std::uint8_t>(key | 0x80)});
    }
    // Runs the whole program; returns its exit code.
    int run(std::string* message = nullptr);

    // Writes bytes to a file in the scratch directory.
    void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> read_file(const std::string& name) const;

    // Pixel (x, y) of a page of the 360x240 mode, as the display would show it from there.
    std::uint8_t page_pixel(int page, int x, int y);

private:
    downfire::ScratchDir dir_;
    std::unique_ptr<downfire::Run> run_;
};

// The game's staged sprite libraries.
std::filesystem::path game_dir();
std::filesystem::path reference_dir();

}  // namespace test
