#include "support/harness.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "game/game.hpp"
#include "video/vgamodex.hpp"

namespace test {

std::filesystem::path game_dir() {
    return DOWNFIRE_GAME_DIR;
}
std::filesystem::path reference_dir() {
    return DOWNFIRE_REFERENCE_DIR;
}

Harness::Harness(bool with_libraries, std::uint64_t seed) {
    char tmpl[] = "/tmp/downfire-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (with_libraries) {
        for (const auto& e : std::filesystem::directory_iterator(game_dir()))
            if (e.path().extension() == ".WAD")
                std::filesystem::copy_file(e.path(), dir_ / e.path().filename());
    }
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    machine_ = std::make_unique<pc::Machine>(host, seed);
    pc::set_machine(machine_.get());
    ResetProgramState();
}

Harness::~Harness() {
    ResetProgramState();
    pc::set_machine(nullptr);
    machine_.reset();
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

int Harness::run(std::string* message) {
    return RunProgram(message);
}

void Harness::write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Harness::read_file(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::uint8_t Harness::page_pixel(int page, int x, int y) {
    const auto off = static_cast<std::uint16_t>(PageOfs[page] + YOfs[y] + x / 4);
    return m().plane(x & 3)[off];
}

}  // namespace test
