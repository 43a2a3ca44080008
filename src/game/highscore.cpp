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
// The last LoadHigh found a table it could not read whole (a read error, no read permission):
// such a table is never replaced, or the entries it could not read would be lost.
int table_error = 0;  // why it could not be read
// Why the save failed ("" if it did not): the table is still shown, and the program's end
// reports it (ProgramMain, RunProgram).
std::string save_failure;

void NotSaved(const std::string& why) {
    if (save_failure.empty()) save_failure = why + " (the score is not saved)";
}
}  // namespace

void HighScore_Reset() {
    save_failure.clear();
}

const std::string& SaveFailure() {
    return save_failure;
}

void THigh::Load() {
    Spr00.Load("BACK.WAD", 1);
    Spr00.Current = 1;
}

void LoadHigh() {
    pc::File f;
    table_unread = false;
    table_error = 0;
    // Reading needs no write access: a read-only table is shown like any other. A table that is
    // there but cannot be opened (no read permission, a directory) counts as unread.
    if (!f.open_existing(pc::M().file_path(kHighScoreFile), /*read_only=*/true)) {
        table_unread = f.error() != ENOENT;
        table_error = f.error();
        return;
    }
    if (!f.seek(0)) {
        table_unread = true;
        table_error = EIO;
        f.close();
        return;
    }
    for (int i = 1; i <= 12; ++i) {
        Byte rec[sizeof(THighScore)];
        const std::size_t got = f.read(rec, sizeof rec);
        std::memcpy(&HighScore.Data[i], rec, got);
        if (got < sizeof rec) break;  // the end of a short table, or a read error
    }
    if (f.failed()) {
        table_unread = true;
        table_error = f.error();
    }
    f.close();
    // A damaged length byte must not let a name run past its 30 characters.
    for (int i = 1; i <= 12; ++i)
        if (HighScore.Data[i].Name.len > 30) HighScore.Data[i].Name.len = 30;
}

void THigh::SaveHigh() {
    auto& m = pc::M();
    // Another game may end at the same moment: the table is locked from the read below to the
    // replacing write, and read again under the lock so that an entry saved meanwhile stays.
    // A stop during the wait ends the program as any stop does, saying what it cost.
    const std::string path = m.file_path(kHighScoreFile);
    pc::FileLock lock(m);
    if (!lock.acquire(path)) {
        NotSaved(lock.error());
        if (lock.stop_code() != 0) m.halt(lock.stop_code());
        return;
    }
    LoadHigh();
    if (table_unread) {
        // A table that is there but cannot be read whole is never replaced: the entries it
        // could not read would be lost.
        NotSaved(path + ": " + pc::File::why(table_error));
        return;
    }
    pc::AtomicWriter w;
    // The new table is written beside the old one and replaces it only when complete.
    if (!w.create(path)) {
        NotSaved(w.error());
        return;
    }
    // The player's entry goes in once, before the first lower score. (Testing the score alone
    // would write it again, with 0 points, before every negative score of a damaged table.)
    bool entered = false;
    for (int i = 1; i <= 12; ++i) {
        if (!entered && Data[i].Score < Live.NuScore) {
            entered = true;
            Swap.Name = String30(Naam);
            Swap.Score = Live.NuScore;
            if (!w.write(&Swap, sizeof Swap)) break;
            Live.NuScore = 0;
        }
        if (!w.write(&Data[i], sizeof Data[i])) break;
    }
    // After a write that stopped short, the writer has dropped the new file and commit fails.
    if (!w.commit()) NotSaved(w.error());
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
