// Kept apart from the rest of the toolkit: the X11 headers define macros
// (Status, None, Bool) that clash with ordinary C++ names.
#include "platform/ui/x11_title.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace kivo_ui {

void set_utf8_title(SDL_Window* window, const std::string& title) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, info.info.x11.window, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XFlush(display);
#else
    (void)window;
    (void)title;
#endif
}

}  // namespace kivo_ui
