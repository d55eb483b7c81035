#pragma once

// Showing a finished frame in an SDL window through the window's own
// surface (on X11 a shared-memory image the server copies from). Cairo has
// drawn the frame on the CPU already, so no renderer is made: an
// accelerated one would load a whole OpenGL driver (tens of megabytes
// resident, a software rasteriser under Xvfb) only to copy the picture.
//
// UI thread only, like the windows it draws into.

#include <SDL.h>

#include "platform/base/result.h"
#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"

namespace kivo_ui {

// The size frames of `window` are drawn at, in whole pixels: its surface's,
// so that what is drawn is shown one to one whatever the backend makes the
// surface (on a backend whose surface is in window units on a HiDPI screen,
// the pixel ratio becomes 1 rather than the frame being cut or stretched).
// Fetching the surface makes a new one after the window changed size.
Size drawable_size(SDL_Window* window);

// Copies `canvas` (Cairo's premultiplied ARGB32) into `surface`, whatever
// its pixel format: channels are converted, never swapped. A canvas of
// another size is scaled to fill the surface. A surface without alpha
// shows a translucent pixel as it would look over black, which is what
// premultiplied values are; one with alpha keeps them premultiplied, as X
// compositing expects.
kivo::Status copy_frame(const Canvas& canvas, SDL_Surface& surface);

// Shows `canvas` in `window`: copies it into the window's surface (fetched
// each time, since a resize replaces it) and updates the whole window.
kivo::Status present_frame(SDL_Window* window, const Canvas& canvas);

}  // namespace kivo_ui
