// Kept apart from the rest of the toolkit: the X11 headers define macros
// (Status, None, Bool) that clash with ordinary C++ names.
#include "platform/ui/x11_pointer.h"

#include <SDL_syswm.h>

namespace kivo_ui {

std::optional<Point> x11_pointer_in(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y,
                       &mask))
        return std::nullopt;
    return Point{double(x), double(y)};
#else
    (void)window;
    return std::nullopt;
#endif
}

}  // namespace kivo_ui
