// Shared bits of the replay tests: the staged game directory, the golden replays, and a small
// replay made on the spot by the bot.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "replay/format.hpp"
#include "replay/scripted_host.hpp"
#include "replay/session.hpp"
#include "tools/replay/bot.hpp"

namespace replay_test {

inline std::filesystem::path game_dir() {
    return DOWNFIRE_GAME_DIR;
}
inline std::filesystem::path replays_dir() {
    return DOWNFIRE_REPLAYS_DIR;
}

inline std::vector<std::filesystem::path> goldens() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(replays_dir()))
        if (e.path().extension() == ".dfr") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

inline replay::Replay load(const std::filesystem::path& p) {
    std::string error;
    auto r = replay::read_replay(p, error);
    if (!r) throw std::runtime_error(error);
    return *r;
}

// A short game by the bot: opening cut with Esc, a few hundred frames, Esc, the table.
inline const replay::Replay& short_game() {
    static const replay::Replay r = [] {
        replay::BotOptions o;
        o.seed = 7;
        o.frames = 300;
        o.cut = replay::BotOptions::Cut::Esc;
        return replay::record_bot(o, game_dir()).replay;
    }();
    return r;
}

}  // namespace replay_test
