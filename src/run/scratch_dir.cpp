// SPDX-License-Identifier: MIT
#include "run/scratch_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace downfire {

std::vector<std::filesystem::path> libraries(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    // An entry whose kind cannot be told (a link in a loop, a link into nowhere) is no library,
    // and stops no scan.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->path().extension() == ".WAD" && it->is_regular_file(kind))
            out.push_back(it->path());
    }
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
                const auto bytes = read_whole(lib);
                if (!bytes) throw std::runtime_error("cannot read " + lib.string());
                write(lib.filename().string(), *bytes);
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

std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buf[16384];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return std::nullopt;
    return out;
}

void ScratchDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto p = dir_ / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    bool ok = f != nullptr &&
              (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    // The player's own to read and write whatever the umask (0777 leaves a file of mode 0).
    if (ok && ::chmod(p.c_str(), 0600) != 0) ok = false;
    if (!ok) throw std::runtime_error("cannot write " + name + " in " + dir_.string());
}

std::optional<std::vector<std::uint8_t>> ScratchDir::read(const std::string& name) const {
    return read_whole(dir_ / name);
}

}  // namespace downfire
