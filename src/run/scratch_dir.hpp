// A scratch directory for a run: made under the temporary directory, holding a copy of the sprite
// libraries of a game directory, removed with everything in it at the end by the process that
// made it (a copy of the process made by fork leaves it alone).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace downfire {

class ScratchDir {
public:
    // `libraries_from`: copy the *.WAD files of that directory (none when empty). `base`: where
    // to make it (empty: $TMPDIR, or /tmp without it). Throws std::runtime_error (or a
    // filesystem error) when the directory cannot be made or a library cannot be copied; then
    // nothing is left behind.
    explicit ScratchDir(const std::filesystem::path& libraries_from = {},
                        const std::filesystem::path& base = {});
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // Throws std::runtime_error when the file cannot be written whole.
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    // The file's bytes; nullopt when it is not a regular file.
    std::optional<std::vector<std::uint8_t>> read(const std::string& name) const;

private:
    std::filesystem::path dir_;
    long owner_;  // the process that made it
};

// The *.WAD files of a directory, in name order.
std::vector<std::filesystem::path> libraries(const std::filesystem::path& dir);

// The bytes of a regular file; nullopt when it is not one or cannot be read. (C stdio rather than
// a file stream: the web module then links no stream or locale code.)
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& p);

}  // namespace downfire
