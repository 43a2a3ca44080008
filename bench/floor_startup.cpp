// The start-up floor: the least an SDL2 program does to show a first picture. It opens a 960x720
// window with the hint the game sets (no renderer behind the window surface), presents one frame
// in the red of the game's title line (again whenever the window is exposed), and waits until it
// is told to quit.
#include <SDL.h>

int main(int, char**) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* win =
        SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 720, 0);
    SDL_Surface* out = win ? SDL_GetWindowSurface(win) : nullptr;
    if (!out) return 1;
    SDL_FillRect(out, nullptr, SDL_MapRGB(out->format, 170, 0, 0));
    SDL_UpdateWindowSurface(win);
    for (SDL_Event ev; SDL_WaitEvent(&ev);) {
        if (ev.type == SDL_QUIT) break;
        // A frame sent before the window was mapped is lost: it is sent again when shown.
        if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED)
            SDL_UpdateWindowSurface(win);
    }
    SDL_Quit();
    return 0;
}
