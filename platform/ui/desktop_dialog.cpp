#include "platform/ui/desktop_dialog.h"

#include <SDL.h>

#include <cstdlib>

namespace kivo_ui {

void show_error_dialog(const std::string& title, const std::string& message) {
    // Without either variable SDL would only fail after trying every driver.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr);
}

}  // namespace kivo_ui
