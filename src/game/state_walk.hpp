// The walk over the program's state: every field of every global object, in one fixed order,
// handed to a visitor. Replays hash what it visits, the replay dump and the soak read the pools
// through it. Each record is taken apart by a structured binding, so that a field added to a
// record breaks the build here until it is walked; its size is pinned as a second wire (padding
// can hide a new Byte, a binding cannot).
//
// A visitor provides (StateVisitor has the defaults of the last three):
//   v.field(x)            a field of the state: an integer type, Boolean, Real or ShortString
//                         (its length and the characters in use), in the walk's order
//   v.aside(x)            a field outside the state: a sprite's placement (set from the state
//                         before each draw), a pointer into a loaded library, a table built at
//                         the mode switch, slot 0 of a pool (the program counts slots from 1)
//   v.pool(name, slots)   before the slots 1..N-1 of a pool of N records are walked
//   v.plain(first, n)     n plain records in a row (kPlainRecord: their bytes in memory are their
//                         fields in the walk's order, no padding between); true when the visitor
//                         took them at once, false to have each field visited
// The order of the field calls is the state hash's byte order: never reorder them.
#pragma once

#include <cstddef>
#include <type_traits>

#include "game/game.hpp"
#include "input/gamekey.hpp"
#include "video/fade.hpp"
#include "video/pushpopw.hpp"
#include "video/vgamodex.hpp"

// Defaults for visitors that only read the state's fields.
struct StateVisitor {
    template <typename T>
    void aside(T&) {}
    template <typename Rec, std::size_t N>
    void pool(const char*, Rec (&)[N]) {}
    template <typename Rec>
    bool plain(Rec*, std::size_t) {
        return false;
    }
};

// Records whose bytes in memory are their fields one after another, in the walk's order, with
// no padding; Boolean counts as its byte 0 or 1.
template <typename T>
inline constexpr bool kPlainRecord = false;
template <>
inline constexpr bool kPlainRecord<TPos> = sizeof(TPos) == 2 * sizeof(Integer);
template <>
inline constexpr bool kPlainRecord<TStarRec> = sizeof(TStarRec) ==
                                               2 * sizeof(Word) + 2 * sizeof(Byte);
template <>
inline constexpr bool kPlainRecord<RGB> = sizeof(RGB) == 3 * sizeof(Byte);
template <>
inline constexpr bool kPlainRecord<Boolean> = sizeof(Boolean) == 1;

namespace state_walk_detail {

// The tripwire's second wire: a record's size as the walk knows it.
template <typename T, std::size_t Size>
constexpr bool kWalkedSize = sizeof(T) == Size;

// `n` bytes of fields rounded up to the record's alignment (which follows the pointers of a
// sprite: 8 bytes natively, 4 in WebAssembly).
constexpr std::size_t padded(std::size_t n, std::size_t align) {
    return (n + align - 1) / align * align;
}

}  // namespace state_walk_detail

static_assert(state_walk_detail::kWalkedSize<TSprite, 56 + (MaxCells + 1) * sizeof(PBuffer) +
                                                          sizeof(TSprite::cache)>,
              "TSprite changed: walk the new field in WalkRecord(TSprite), then update the size");
static_assert(state_walk_detail::kWalkedSize<TShip, state_walk_detail::padded(sizeof(TSprite) + 12,
                                                                              alignof(TSprite))>,
              "TShip changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TBullRec, 40>,
              "TBullRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TPos, 4>);
static_assert(state_walk_detail::kWalkedSize<TAlienRec, 152>,
              "TAlienRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TScenRec, 8>,
              "TScenRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TBonusRec, 14>,
              "TBonusRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TExplRec, 8>,
              "TExplRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TStarRec, 6>,
              "TStarRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<TNumberRec, 16>,
              "TNumberRec changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<THighScore, 35>,
              "THighScore changed: walk the new field, then update the size");
static_assert(state_walk_detail::kWalkedSize<RGB, 3>);

template <typename V>
void WalkRecord(V& v, Boolean& b) {
    v.field(b);
}

// The records first[0..n-1], at once when they are plain and the visitor takes them so.
template <typename V, typename Rec>
void WalkRecords(V& v, Rec* first, std::size_t n) {
    if constexpr (kPlainRecord<Rec>) {
        if (v.plain(first, n)) return;
    }
    for (std::size_t i = 0; i < n; ++i) WalkRecord(v, first[i]);
}

template <typename V, int N>
void WalkRecord(V& v, ShortString<N>& s) {
    v.field(s);
}

template <typename V>
void WalkRecord(V& v, TSprite& s) {
    auto& [Head, XPos, Current, YPos, XSch, YSch, XSch2, YSch2, Width, Height, Show, Y1, Y2, X1, X2,
           Cell, cache] = s;
    // The cell size comes from the library, the placement is set before every draw, the drawing
    // copy of the cells is built from them at load.
    v.aside(Head);
    v.aside(XPos);
    v.aside(YPos);
    v.aside(XSch);
    v.aside(YSch);
    v.aside(XSch2);
    v.aside(YSch2);
    v.aside(Width);
    v.aside(Height);
    v.aside(Show);
    v.aside(Y1);
    v.aside(Y2);
    v.aside(X1);
    v.aside(X2);
    v.aside(Cell);
    v.aside(cache);
    v.field(Current);
}

template <typename V>
void WalkRecord(V& v, TShip& r) {
    auto& [S00, X, Y, LastOperate, Count, Count2, LeftTurret, PowerUp] = r;
    v.field(X);
    v.field(Y);
    v.field(LastOperate);
    v.field(Count);
    v.field(Count2);
    v.field(LeftTurret);
    v.field(PowerUp);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TPos& r) {
    auto& [X, Y] = r;
    v.field(X);
    v.field(Y);
}

template <typename V>
void WalkRecord(V& v, TAlienRec& r) {
    auto& [X, Y, XVel, YVel, Soort, Active, Tracking, Score_, Track, CannonX, CannonY, CannonType,
           Poss] = r;
    v.field(X);
    v.field(Y);
    v.field(XVel);
    v.field(YVel);
    v.field(Soort);
    v.field(Active);
    v.field(Tracking);
    v.field(Score_);
    v.field(Track);
    v.field(CannonX);
    v.field(CannonY);
    v.field(CannonType);
    v.aside(Poss[0]);
    WalkRecords(v, Poss + 1, std::size(Poss) - 1);
}

template <typename V>
void WalkRecord(V& v, TBullRec& r) {
    auto& [X, Y, XVelo, YVelo, Soort, Tracking, Active] = r;
    v.field(X);
    v.field(Y);
    v.field(XVelo);
    v.field(YVelo);
    v.field(Soort);
    v.field(Tracking);
    v.field(Active);
}

template <typename V>
void WalkRecord(V& v, TBonusRec& r) {
    auto& [X, Y, XVelo, YVelo, Soort, Active, Count, Count2] = r;
    v.field(X);
    v.field(Y);
    v.field(XVelo);
    v.field(YVelo);
    v.field(Soort);
    v.field(Active);
    v.field(Count);
    v.field(Count2);
}

template <typename V>
void WalkRecord(V& v, TExplRec& r) {
    auto& [X, Y, Soort, Active] = r;
    v.field(X);
    v.field(Y);
    v.field(Soort);
    v.field(Active);
}

template <typename V>
void WalkRecord(V& v, TStarRec& r) {
    auto& [X, Y, Color_, YVelo] = r;  // Color_: the type Color is in scope
    v.field(X);
    v.field(Y);
    v.field(Color_);
    v.field(YVelo);
}

template <typename V>
void WalkRecord(V& v, TScenRec& r) {
    auto& [X, Y, Soort, Active] = r;
    v.field(X);
    v.field(Y);
    v.field(Soort);
    v.field(Active);
}

template <typename V>
void WalkRecord(V& v, TNumberRec& r) {
    auto& [X, Y, Frames, Active, Value] = r;
    v.field(X);
    v.field(Y);
    v.field(Frames);
    v.field(Active);
    v.field(Value);
}

template <typename V>
void WalkRecord(V& v, THighScore& r) {
    auto& [Name, Score] = r;
    v.field(Name);
    // A packed field takes no reference: the visitor sees a copy, written back when changed.
    Longint score = Score;
    v.field(score);
    if (score != Score) Score = score;
}

template <typename V>
void WalkRecord(V& v, RGB& r) {
    auto& [R, G, B] = r;
    v.field(R);
    v.field(G);
    v.field(B);
}

// The slots 1..N-1 of a pool; slot 0 is never used by the program.
template <typename V, typename Rec, std::size_t N>
void WalkPool(V& v, const char* name, Rec (&slots)[N]) {
    v.aside(slots[0]);
    v.pool(name, slots);
    for (std::size_t i = 1; i < N; ++i) WalkRecord(v, slots[i]);
}

template <typename V>
void WalkRecord(V& v, TAliens& r) {
    auto& [S00, Exp, Count] = r;
    WalkPool(v, "aliens", Exp);
    v.field(Count);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TBull& r) {
    auto& [S00, Bul] = r;
    WalkPool(v, "shots", Bul);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TBonus& r) {
    auto& [S00, Bul] = r;
    WalkPool(v, "capsules", Bul);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TExpl& r) {
    auto& [S00, Exp, Count] = r;
    WalkPool(v, "explosions", Exp);
    v.field(Count);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TStars& r) {
    auto& [Star] = r;
    v.aside(Star[0]);
    WalkRecords(v, Star + 1, std::size(Star) - 1);
}

template <typename V>
void WalkRecord(V& v, TScenary& r) {
    auto& [S00, Bul] = r;
    WalkPool(v, "scenery", Bul);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TLIVE& r) {
    auto& [S00, Over, NuScore, Speed] = r;
    v.field(Over);
    v.field(NuScore);
    v.field(Speed);
    WalkRecord(v, S00);
}

template <typename V>
void WalkRecord(V& v, TLittleNumbers& r) {
    auto& [Number] = r;
    WalkPool(v, "pop-ups", Number);
}

template <typename V>
void WalkRecord(V& v, THigh& r) {
    auto& [Spr00, Data, Swap] = r;
    v.aside(Data[0]);
    for (std::size_t i = 1; i < std::size(Data); ++i) WalkRecord(v, Data[i]);
    WalkRecord(v, Swap);
    WalkRecord(v, Spr00);
}

// Every global of the program: the objects, the main program's variables, the screen layer,
// the keyboard table and the fade's copy of the palette.
template <typename V>
void WalkState(V& v) {
    WalkRecord(v, MainShip);
    WalkRecord(v, Aliens);
    WalkRecord(v, Bullets);
    WalkRecord(v, Bonus);
    WalkRecord(v, Explosions);
    WalkRecord(v, Stars);
    WalkRecord(v, Scenary);
    WalkRecord(v, Live);
    WalkRecord(v, LittleNumbers);
    WalkRecord(v, HighScore);
    // What the file system let LoadHigh read: whether the table may be replaced, not a rule.
    v.aside(table_unread);
    WalkRecord(v, PowerUpje);
    v.field(Naam);
    v.field(TrackX);
    v.field(TrackY);
    v.field(PPage);
    v.field(DeadCount);
    v.aside(AfterFrame);
    v.field(Page);
    v.field(Screen_Width);
    v.field(Screen_Height);
    v.field(MaxSize);
    // Set with the mode from Screen_Width and Screen_Height.
    v.aside(Screen_Width2);
    v.aside(PageOfs);
    v.aside(YOfs);
    WalkRecords(v, keys, std::size(keys));
    v.field(keydown);
    v.field(scan);
    v.field(lastkey);
    WalkRecords(v, Col, std::size(Col));
    // The stack of saved text screens: blocks of the program's heap, whose addresses differ
    // from run to run.
    v.aside(pom);
    v.aside(Screen);
}
