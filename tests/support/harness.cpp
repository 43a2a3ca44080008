// SPDX-License-Identifier: MIT
#include "support/harness.hpp"

#include "game/game.hpp"
#include "video/vgamodex.hpp"

namespace test {

std::filesystem::path game_dir() {
    return DOWNFIRE_GAME_DIR;
}
std::filesystem::path reference_dir() {
    return DOWNFIRE_REFERENCE_DIR;
}

// Without libraries the scratch directory gets an empty source path.
Harness::Harness(bool with_libraries, std::uint64_t seed)
    : dir_(with_libraries ? game_dir() : std::filesystem::path{}) {
    run_ = std::make_unique<downfire::Run>(host, downfire::RunOptions{dir_.path(), seed});
}

Harness::~Harness() {
    // The run ends first, while the host and directory it was built on still exist.
    run_.reset();
}

int Harness::run(std::string* message) {
    const int code = run_->run();
    // The message is handed over whatever the exit code; null skips it.
    if (message) *message = run_->message();
    return code;
}

void Harness::write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    dir_.write(name, bytes);
}

std::vector<std::uint8_t> Harness::read_file(const std::string& name) const {
    // A read that yields no value comes back as an empty vector, so callers can't tell it from an
    // empty file.
    return dir_.read(name).value_or(std::vector<std::uint8_t>{});
}

std::uint8_t Harness::page_pixel(int page, int x, int y) {
    return m().vga().pixel_at(PageOfs[page], x, y);
}

}  // namespace test
