#include "platform/ui/window_surface.h"

#include <cstring>
#include <string>

namespace kivo_ui {

namespace {

kivo::Status sdl_failure(const char* what) {
    return kivo::fail(std::string(what) + ": " + SDL_GetError());
}

}  // namespace

Size drawable_size(SDL_Window* window) {
    if (SDL_Surface* surface = SDL_GetWindowSurface(window)) return {double(surface->w), double(surface->h)};
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    return {double(width), double(height)};
}

kivo::Status copy_frame(const Canvas& canvas, SDL_Surface& surface) {
    if (canvas.width() <= 0 || canvas.height() <= 0 || surface.w <= 0 || surface.h <= 0) return {};
    // The usual X11 surface (24-bit depth: XRGB8888) and a 32-bit one hold
    // Cairo's very bytes, the unused byte of the first ignored: rows are
    // copied as they are, several times faster than SDL's general blit.
    Uint32 const format = surface.format->format;
    if ((format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) &&
        canvas.width() == surface.w && canvas.height() == surface.h) {
        if (SDL_MUSTLOCK(&surface) && SDL_LockSurface(&surface) != 0)
            return sdl_failure("cannot lock the window");
        const uint8_t* from = canvas.pixels();
        auto* to = static_cast<uint8_t*>(surface.pixels);
        std::size_t const row = std::size_t(canvas.width()) * 4;
        for (int y = 0; y < canvas.height(); ++y)
            std::memcpy(to + std::size_t(y) * std::size_t(surface.pitch),
                        from + std::size_t(y) * std::size_t(canvas.stride()), row);
        if (SDL_MUSTLOCK(&surface)) SDL_UnlockSurface(&surface);
        return {};
    }
    // Cairo's ARGB32 is a native-endian 32-bit word, SDL's ARGB8888. The
    // wrapper only reads the canvas's pixels: it is the blit's source.
    SDL_Surface* frame =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(canvas.pixels()), canvas.width(),
                                           canvas.height(), 32, canvas.stride(), SDL_PIXELFORMAT_ARGB8888);
    if (!frame) return sdl_failure("cannot wrap the frame");
    // A copy, not a blend: the frame replaces what the surface held.
    SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
    int copied = canvas.width() == surface.w && canvas.height() == surface.h
                     ? SDL_BlitSurface(frame, nullptr, &surface, nullptr)
                     : SDL_BlitScaled(frame, nullptr, &surface, nullptr);
    SDL_FreeSurface(frame);
    if (copied != 0) return sdl_failure("cannot copy the frame into the window");
    return {};
}

kivo::Status present_frame(SDL_Window* window, const Canvas& canvas) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) return sdl_failure("no window surface");
    if (auto copied = copy_frame(canvas, *surface); !copied) return copied;
    if (SDL_UpdateWindowSurface(window) != 0) return sdl_failure("cannot show the frame");
    return {};
}

}  // namespace kivo_ui
