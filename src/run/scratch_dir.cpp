#include "run/scratch_dir.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace downfire {

std::vector<std::filesystem::path> libraries(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".WAD") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

ScratchDir::ScratchDir(const std::filesystem::path& libraries_from,
                       const std::filesystem::path& base)
    : owner_(static_cast<long>(getpid())) {
    // $TMPDIR, or /tmp without it; one that is missing or takes no directory is named.
    std::string under = base.string();
    if (under.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        under = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    std::string tmpl = under + "/downfire-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a scratch directory under " + under + ": " +
                                 std::strerror(errno) + " (see TMPDIR)");
    dir_ = tmpl;
    // A library that cannot be copied ends the run, and the scratch directory goes with it. The
    // directory and the copies are the owner's to use whatever the umask (0777 leaves them
    // closed to all but root).
    namespace fs = std::filesystem;
    try {
        fs::permissions(dir_, fs::perms::owner_all);
        if (!libraries_from.empty())
            for (const auto& lib : libraries(libraries_from)) {
                fs::copy_file(lib, dir_ / lib.filename());
                fs::permissions(dir_ / lib.filename(),
                                fs::perms::owner_read | fs::perms::owner_write);
            }
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

ScratchDir::~ScratchDir() {
    if (static_cast<long>(getpid()) != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void ScratchDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + name + " in " + dir_.string());
}

std::optional<std::vector<std::uint8_t>> ScratchDir::read(const std::string& name) const {
    const auto p = dir_ / name;
    if (!std::filesystem::is_regular_file(p)) return std::nullopt;
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(f),
                                     std::istreambuf_iterator<char>()};
}

}  // namespace downfire
