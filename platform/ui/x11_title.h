#pragma once

// The window title as UTF-8 on X11, whatever the process's locale.

#include <string>

struct SDL_Window;

namespace kivo_ui {

// SDL 2.26 writes the UTF-8 title (_NET_WM_NAME, which window managers and
// task bars show) only under a UTF-8 character locale, and a program starts
// in "C": a title such as "(3) #general – Kivo Chat" would never show. This
// writes _NET_WM_NAME itself; it does nothing on other video drivers.
void set_utf8_title(SDL_Window* window, const std::string& title);

}  // namespace kivo_ui
