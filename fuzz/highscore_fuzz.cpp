// SPDX-License-Identifier: MIT
// The high-score file reader, and the save and the screen that follow it: any bytes as
// "HIGHSCOR.E", a score and a name from the start of the input. The table is read, saved with the
// player's entry, read back and drawn (names with any bytes). The file written must be the old
// table (as far as the old file went, name lengths above 30 taken as 30) with at most the
// player's entry inserted at its place, whole, with nothing left beside it.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "video/vgamodex.hpp"

namespace {

std::vector<std::uint8_t> read_all(const char* name) {
    std::vector<std::uint8_t> b;
    if (std::FILE* f = std::fopen(name, "rb")) {
        std::uint8_t buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

std::int32_t score_at(const std::uint8_t* rec) {
    std::uint32_t s = 0;
    for (int k = 0; k < 4; ++k) s |= static_cast<std::uint32_t>(rec[31 + k]) << (8 * k);
    return static_cast<std::int32_t>(s);
}

int entries() {
    int n = 0;
    if (DIR* d = opendir(fuzz::scratch_dir().c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    std::int32_t score = 0;
    std::memcpy(&score, data, 4);
    const std::size_t name_len = std::min<std::size_t>(data[4], size - 5);
    const std::uint8_t* name = data + 5;
    const std::uint8_t* file = name + name_len;
    const std::size_t file_size = size - 5 - name_len;
    fuzz::write_file("HIGHSCOR.E", file, file_size);

    fuzz::Run run;
    ModeX(360, 240);
    Naam.assign({reinterpret_cast<const char*>(name), name_len});
    Live.NuScore = score;
    HighScore.View();

    // What the save must have written.
    std::vector<std::uint8_t> table(12 * 35, 0);
    std::memcpy(table.data(), file, std::min(file_size, table.size()));
    for (int i = 0; i < 12; ++i) table[35 * i] = std::min<std::uint8_t>(table[35 * i], 30);
    // The player's entry goes in once, before the first lower score (also when a damaged file
    // holds negative scores after it).
    std::vector<std::uint8_t> want;
    bool entered = false;
    for (int i = 0; i < 12; ++i) {
        if (!entered && score_at(&table[35 * i]) < score) {
            std::uint8_t rec[35] = {};
            const std::size_t n = std::min<std::size_t>(name_len, 30);
            rec[0] = static_cast<std::uint8_t>(n);
            std::memcpy(rec + 1, name, n);
            std::memcpy(rec + 31, &score, 4);
            want.insert(want.end(), rec, rec + 35);
            entered = true;
        }
        want.insert(want.end(), table.begin() + 35 * i, table.begin() + 35 * (i + 1));
    }
    fuzz::check(read_all(fuzz::scratch_path("HIGHSCOR.E").c_str()) == want,
                "the file written is not the table with the entry");
    for (int i = 1; i <= 12; ++i)
        fuzz::check(HighScore.Data[i].Name.len <= 30, "a name longer than 30 was kept");
    fuzz::check(entries() == 1, "a file was left beside the table");
    return 0;
}
