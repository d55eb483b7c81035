#pragma once

// Where the pointer is relative to a window, asked of the X server itself.
// SDL's own global pointer state is a cache refreshed only by raw input
// events, which synthetic input does not always produce; a window that moves
// under a dragging pointer needs the server's answer.

#include <SDL.h>

#include <optional>

#include "platform/ui/geometry.h"

namespace kivo_ui {

// The pointer in `window`'s coordinates (logical units), which may lie
// outside it; nothing when the window is not an X11 window or the pointer
// is on another screen.
std::optional<Point> x11_pointer_in(SDL_Window* window);

}  // namespace kivo_ui
