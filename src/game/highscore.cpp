#include <cerrno>
#include <string>

#include "game/game.hpp"
#include "game/strings.hpp"
#include "pc/files.hpp"
#include "pc/machine.hpp"
#include "video/vgamodex.hpp"

bool table_unread = false;

namespace {
const char* const kHighScoreFile = "HIGHSCOR.E";
}  // namespace

void THigh::Load() {
    Spr00.Load("BACK.WAD", 1);
    Spr00.Current = 1;
}

void LoadHigh() {
    pc::File f;
    table_unread = false;
    // Reading needs no write access: a read-only table is shown like any other. A table that is
    // there but cannot be opened (no read permission, a directory) counts as unread.
    if (!f.open_existing(pc::M().file_path(kHighScoreFile), /*read_only=*/true)) {
        table_unread = f.error() != ENOENT;
        return;
    }
    if (!f.seek(0)) {
        table_unread = true;
        f.close();
        return;
    }
    for (int i = 1; i <= 12; ++i) {
        Byte rec[sizeof(THighScore)];
        const std::size_t got = f.read(rec, sizeof rec);
        std::memcpy(&HighScore.Data[i], rec, got);
        if (got < sizeof rec) break;  // the end of a short table, or a read error
    }
    if (f.failed()) table_unread = true;
    f.close();
    // A damaged length byte must not let a name run past its 30 characters.
    for (int i = 1; i <= 12; ++i)
        if (HighScore.Data[i].Name.len > 30) HighScore.Data[i].Name.len = 30;
}

void THigh::SaveHigh() {
    auto& m = pc::M();
    // Another game may end at the same moment: the table is locked from the read below to the
    // replacing write, and read again under the lock so that an entry saved meanwhile stays.
    // A lock not had within a few seconds gives up like a table that cannot be created.
    pc::FileLock lock;
    if (!lock.acquire(m.file_path(kHighScoreFile))) return;
    LoadHigh();
    if (table_unread) return;
    pc::AtomicWriter w;
    // The new table is written beside the old one and replaces it only when complete.
    if (!w.create(m.file_path(kHighScoreFile))) return;
    // The player's entry goes in once, before the first lower score. (Testing the score alone
    // would write it again, with 0 points, before every negative score of a damaged table.)
    bool entered = false;
    for (int i = 1; i <= 12; ++i) {
        if (!entered && Data[i].Score < Live.NuScore) {
            entered = true;
            Swap.Name = String30(Naam);
            Swap.Score = Live.NuScore;
            if (!w.write(&Swap, sizeof Swap)) {
                w.abandon();
                m.run_error(101, std::string(kHighScoreFile) + ": a write stopped short");
            }
            Live.NuScore = 0;
        }
        if (!w.write(&Data[i], sizeof Data[i])) {
            w.abandon();
            m.run_error(101, std::string(kHighScoreFile) + ": a write stopped short");
        }
    }
    if (!w.commit())
        m.run_error(101, std::string(kHighScoreFile) + ": the file could not be closed");
}

void THigh::View() {
    LoadHigh();
    SaveHigh();
    LoadHigh();
    for (int a = 0; a <= 20; ++a) {
        for (int b = 0; b <= 20; ++b) {
            Spr00.GotoXY(32 * a, 32 * b);
            Spr00.Draw();
        }
    }
    Blit_String(51, 21, "HIGHSCORE", 0, true);
    Blit_String(50, 20, "HIGHSCORE", 15, true);
    for (int i = 1; i <= 12; ++i) {
        String255 row = Size(String255(Data[i].Name), 25);
        const String255 score = ZeroSize(Int2Str(Data[i].Score), 10);
        for (int k = 1; k <= score.size(); ++k) row.push_back(score[k]);
        Blit_String(51, static_cast<Word>(12 * i + 41), row, 0, true);
        Blit_String(50, static_cast<Word>(12 * i + 40), row, 15, true);
    }
    Blit_String(51, 220, "PRESS [ESC] TO EXIT", 0, true);
    Blit_String(50, 220, "PRESS [ESC] TO EXIT", 15, true);
}
