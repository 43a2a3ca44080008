// The game's objects: one global instance of each type, loaded once and never created or
// destroyed during play, meeting through direct calls on the globals.
#pragma once

#include <string>

#include "game/types.hpp"
#include "video/sprite.hpp"

constexpr int MaxShips = 3;
constexpr int MaxEvasives = 6;
constexpr int TotalStars = 25;

// ---- The player's ship
struct TShip {
    TSprite S00;
    Integer X;
    Integer Y;
    Longint LastOperate;
    Byte Count;
    Byte Count2;
    Boolean LeftTurret;
    Byte PowerUp;

    void Load();
    void Draw();
    void Reset();
    void LetUserOperate();
    void DetectCollisions();
    void Explode();
};

Boolean InsideShipBox(Integer box_x, Integer box_y, Integer px, Integer py);
Boolean InsideAlienBox(Integer box_x, Integer box_y, Integer px, Integer py);

// ---- Shots
struct TBullRec {
    Real X;
    Real Y;
    Real XVelo;
    Real YVelo;
    Word Soort;
    Boolean Tracking;
    Boolean Active;
};

struct TBull {
    TSprite S00;
    TBullRec Bul[26];  // slots 1..25

    void Load();
    void Shoot(Longint x, Integer y, Integer xvelo, Integer yvelo, Word soort, Boolean tracking);
    void MoveAll();
    void DrawAll();
};

// ---- Aliens
struct TPos {
    Integer X;
    Integer Y;
};

struct TAlienRec {
    Real X;
    Real Y;
    Real XVel;
    Real YVel;
    Word Soort;
    Boolean Active;
    Boolean Tracking;
    Word Score_;
    Byte Track;
    Byte CannonX;
    Byte CannonY;
    Byte CannonType;
    TPos Poss[26];  // 1..25
};

struct TAliens {
    TSprite S00;
    TAlienRec Exp[51];  // slots 1..50
    Byte Count;

    void Load();
    void DetectCollisions();
    void SetStart(Byte slot);
    // The slot taken, or 0 when every slot is in use (nothing is changed then).
    Byte Place(Word kind);
    void DrawAll();
};

void StuurNaar(Byte& track, Integer target_x, Integer target_y, Real& x, Real& y, Real& xvel,
               Real& yvel, Real accel, Real limit);
void Evasive(Byte path, Byte kind);

// ---- Scenery
struct TScenRec {
    Integer X;
    Integer Y;
    Word Soort;
    Boolean Active;
};

struct TScenary {
    TSprite S00;
    TScenRec Bul[26];

    void Load();
    void Shoot(Longint x, Integer y, Word picture);
    void DrawAll();
};

// ---- Bonus capsules
struct TBonusRec {
    Integer X;
    Integer Y;
    Integer XVelo;
    Integer YVelo;
    Word Soort;
    Boolean Active;
    Byte Count;
    Byte Count2;
};

struct TBonus {
    TSprite S00;
    TBonusRec Bul[6];

    void Load();
    void Create(Longint x, Integer y, Integer xvelo, Integer yvelo, Word soort);
    void MoveAll();
    void DrawAll();
};

// ---- Explosions
struct TExplRec {
    Integer X;
    Integer Y;
    Word Soort;
    Boolean Active;
};

struct TExpl {
    TSprite S00;
    TExplRec Exp[26];
    Byte Count;

    void Load();
    void Place(Integer x, Integer y, Word soort);
    void DrawAll();
};

// ---- Stars
struct TStarRec {
    Word X;
    Word Y;
    Byte Color;
    Byte YVelo;
};

struct TStars {
    TStarRec Star[TotalStars + 1];

    void Spread();
    void Draw();
};

// ---- Status bar
struct TLIVE {
    TSprite S00;
    Integer Over;
    Longint NuScore;
    Word Speed;

    void Load();
    void Hit();
    Boolean Dead();
    void UnHit();
    void Scores(Longint points, Integer x, Integer y);
    void DrawAll();
    void SpeedUp();
    void SpeedDown();
};

// ---- Score pop-ups
struct TNumberRec {
    Integer X;
    Integer Y;
    Word Frames;
    Boolean Active;
    String7 Value;
};

struct TLittleNumbers {
    TNumberRec Number[21];

    void Create(Integer x, Integer y, Word frames, const String7& text);
    void Draw();
};

extern const Byte NumberFont3x5[10][5][3];
void DrawString(Integer x, Integer y, const String255& text, Byte color, Boolean transparent);
void DrawNumber(Integer x, Integer y, Byte digit, Byte color, Boolean transparent);

// ---- High scores
#pragma pack(push, 1)
struct THighScore {
    String30 Name;
    Longint Score;
};
#pragma pack(pop)
static_assert(sizeof(THighScore) == 35);

struct THigh {
    TSprite Spr00;
    THighScore Data[13];  // 1..12
    THighScore Swap;

    void Load();
    void SaveHigh();
    void View();
};

void LoadHigh();
// Why the last save of the table failed, "" if none did; HighScore_Reset forgets it.
const std::string& SaveFailure();
void HighScore_Reset();

// ---- The globals
extern TShip MainShip;
extern TAliens Aliens;
extern TBull Bullets;
extern TBonus Bonus;
extern TExpl Explosions;
extern TStars Stars;
extern TScenary Scenary;
extern TLIVE Live;
extern TLittleNumbers LittleNumbers;
extern THigh HighScore;
// The last LoadHigh found a table it could not read whole (a read error, no read permission):
// such a table is never replaced, or the entries it could not read would be lost.
extern bool table_unread;
extern TSprite PowerUpje;
extern String255 Naam;
extern Integer TrackX;
extern Integer TrackY;
extern Byte PPage;
extern Longint DeadCount;

// ---- The main program
void DWrite(Integer x, Integer y, Byte attr, const String255& s);
void GetName();
void LoadImages();
void GameLoop();
// Steps 1 to 17 of one frame of play: every object drawn into the hidden page, then the flip.
void PlayFrame();
void SwapPage();
void Wait4Retrace();
void Entrance();
// The main program block, from seeding the generator to the restored text screen.
void ProgramMain();
// Runs ProgramMain on the current machine and every exit procedure after it, however it ended.
// Returns the exit code; `message` receives the runtime error line, if any.
int RunProgram(std::string* message);

// Puts every global of the program back to its program-start state.
void ResetProgramState();

// Called at the end of every SwapPage (tests and replays look at the state there).
using FrameHook = void (*)();
extern FrameHook AfterFrame;
