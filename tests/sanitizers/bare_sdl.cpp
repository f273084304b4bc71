// The least an SDL program does that draws as Oskrel does: SDL with every subsystem, a window and
// its OpenGL renderer, a few presented frames, then both destroyed and SDL shut down. Whatever
// memcheck finds here belongs to SDL and the libraries under it on this release, not to Oskrel; it
// is how each entry of valgrind.supp was found:
// In the build folder, on an X server:
//   LD_PRELOAD=tests/liboskrel_keep_loaded.so valgrind --leak-check=full --num-callers=40
//       --gen-suppressions=all tests/oskrel_bare_sdl
#include "SDL.h"

int main() {
    constexpr int kFrames = 30;
    SDL_Init(SDL_INIT_EVERYTHING);
    SDL_Window *window =
        SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 512, 0);
    SDL_Renderer *renderer =
        SDL_CreateRenderer(window, 0, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    for (int frame = 0; frame < kFrames; ++frame) {
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return window != nullptr && renderer != nullptr ? 0 : 1;
}
