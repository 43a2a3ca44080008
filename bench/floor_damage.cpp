// The play floor: the least an SDL2 program does for the game's picture. A 360x240 picture
// (black, 25 moving stars, a 4-row band moving a row a frame: about 15,000 window pixels changed
// a frame) on a 960x720 window surface, only the changed rectangles scaled (SDL_BlitScaled) and
// sent (SDL_UpdateWindowSurfaceRects), paced by SDL_Delay to 60 Hz, one thread.
#include <SDL.h>

int main(int, char**) {
    constexpr int kW = 360, kH = 240, kStars = 25, kBand = 4, kTop = kH - kBand;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // as the game sets it
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* win =
        SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 720, 0);
    SDL_Surface* out = win ? SDL_GetWindowSurface(win) : nullptr;
    SDL_Surface* pic = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_XRGB8888);
    if (!out || !pic) return 1;
    SDL_FillRect(pic, nullptr, 0);
    SDL_FillRect(out, nullptr, 0);
    SDL_UpdateWindowSurface(win);
    SDL_Rect sent[2 * kStars + 2];
    int n = 0;
    auto change = [&](SDL_Rect r, Uint32 colour) {  // drawn into the picture, scaled, kept to send
        SDL_FillRect(pic, &r, colour);
        const int x0 = r.x * 960 / kW, x1 = ((r.x + r.w) * 960 + kW - 1) / kW;
        sent[n] = {x0, r.y * 3, x1 - x0, r.h * 3};
        SDL_BlitScaled(pic, &r, out, &sent[n++]);
    };
    Uint32 next = SDL_GetTicks();
    for (int frame = 0;; ++frame) {
        for (SDL_Event ev; SDL_PollEvent(&ev);)
            if (ev.type == SDL_QUIT) return 0;
        n = 0;
        const int was = frame % kTop, band = (frame + 1) % kTop;
        if (band == was + 1) {
            change({0, was, kW, kBand + 1}, 0);  // the old band and the new one's last row
        } else {
            change({0, was, kW, kBand}, 0);
        }
        change({0, band, kW, kBand}, 0x00404080);
        for (int i = 0; i < kStars; ++i) {
            const int x = i * 14 + 3, speed = 1 + i % 3;
            change({x, (i * 37 + frame * speed) % kH, 1, 1}, 0);
            change({x, (i * 37 + (frame + 1) * speed) % kH, 1, 1}, 0x00B6B6B6);
        }
        SDL_UpdateWindowSurfaceRects(win, sent, n);
        next += frame % 3 == 2 ? 16 : 17;  // 50 ms every 3 frames: 60 Hz
        const Uint32 now = SDL_GetTicks();
        if (static_cast<Sint32>(next - now) > 0) SDL_Delay(next - now);
    }
}
