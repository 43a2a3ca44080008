#include <exception>
#include <string>

#include "game/game.hpp"
#include "game/strings.hpp"
#include "input/gamekey.hpp"
#include "pc/machine.hpp"
#include "video/fade.hpp"
#include "video/pushpopw.hpp"
#include "video/vgamodex.hpp"

TShip MainShip;
TAliens Aliens;
TBull Bullets;
TBonus Bonus;
TExpl Explosions;
TStars Stars;
TScenary Scenary;
TLIVE Live;
TLittleNumbers LittleNumbers;
THigh HighScore;
TSprite PowerUpje;
String255 Naam;
Integer TrackX;
Integer TrackY;
Byte PPage;
Longint DeadCount;
FrameHook AfterFrame = nullptr;

void ResetProgramState() {
    MainShip = TShip{};
    Aliens = TAliens{};
    Bullets = TBull{};
    Bonus = TBonus{};
    Explosions = TExpl{};
    Stars = TStars{};
    Scenary = TScenary{};
    Live = TLIVE{};
    LittleNumbers = TLittleNumbers{};
    HighScore = THigh{};
    table_unread = false;
    PowerUpje = TSprite{};
    Naam = String255{};
    TrackX = TrackY = 0;
    PPage = 0;
    DeadCount = 0;
    AfterFrame = nullptr;
    VgaModeX_Reset();
    Fade_Reset();
    PushPopW_Reset();
    GameKey_Reset();
    HighScore_Reset();
}

void DWrite(Integer x, Integer y, Byte attr, const String255& s) {
    auto& m = pc::M();
    // Cells lie one after another in memory, so a long string runs on into the next row; stores
    // past the end of text memory are dropped by it.
    const long base = (static_cast<long>(y) * 80 + x) * 2;
    for (int i = 0; i < s.size(); ++i) {
        // A cell is two bytes, character then attribute: column 15 of row 2 starts at (2 * 80 +
        // 15) * 2 = 350.
        const long off = base + 2L * i;
        // A negative offset has to go before the cast to size_t, which would turn it into a huge
        // one.
        if (off < 0) continue;
        m.text_store(static_cast<std::size_t>(off), static_cast<Byte>(s[i + 1]));
        m.text_store(static_cast<std::size_t>(off + 1), attr);
    }
}

void GetName() {
    auto& m = pc::M();
    // The title, made 70 characters long, and the version right after it.
    String255 title = Size("Downfire - a vertical shoot-'em-up for VGA", 70);
    for (char c : std::string_view("v0.5 Beta")) title.push_back(c);
    DWrite(0, 0, 0x4F, title);
    for (;;) {
        DWrite(0, 2, 0x07, "Enter your name                              ");
        DWrite(15, 2, 0x03, ":");
        m.goto_xy(18, 3);
        m.text_color(15);
        Naam.assign(m.read_ln(255));
        if (!Naam.empty()) return;
        DWrite(0, 3, 0x0F, "Without a name, i cannot add you to the highscore list! Try again.");
    }
}

void LoadImages() {
    MainShip.Load();
    Explosions.Load();
    Bullets.Load();
    HighScore.Load();
    Bonus.Load();
    Scenary.Load();
    Live.Load();
    Aliens.Load();
    PowerUpje.Load("SPPOWER.WAD", 1);
    Stars.Spread();
    Capture_Keyboard();
    Fill(0);
    MainShip.PowerUp = 0;
}

void ProgramMain() {
    VgaModeX_Init();
    pc::M().randomize_from_clock();
    GetName();
    PushWindow();
    ModeX(360, 240);
    LoadImages();
    GameLoop();
    VideoMode(Text25);
    PopWindow();
    // A table that could not be saved: a disk write error, once the player has seen the table.
    if (!SaveFailure().empty()) pc::M().run_error(101, SaveFailure());
    pc::M().halt(0);
}

int RunProgram(std::string* message) {
    auto& m = pc::M();
    int code = 0;
    try {
        ProgramMain();
    } catch (const pc::ProgramEnd& end) {
        code = end.code;
        if (message) *message = end.message;
        // A stop after a failed save still says what it cost.
        if (message && message->empty() && code != 0 && !SaveFailure().empty())
            *message = "downfire: " + SaveFailure();
    }
    // The exit procedures run at every kind of end.
    try {
        m.run_exit_chain();
    } catch (const pc::ProgramEnd&) {
    }
    return code;
}
