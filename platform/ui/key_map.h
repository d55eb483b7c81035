#pragma once

// How the window turns SDL's key codes into the toolkit's keys.

#include <SDL_keyboard.h>

#include "platform/ui/event.h"

namespace kivo_ui {

// The toolkit key for an SDL key, with `character` set (lower case) for
// Key::Character. A letter key whose layout yields no Latin letter (a
// Cyrillic or Greek layout, say) reads as the Latin letter at its position,
// so Ctrl+C copies whichever layout is active; a Latin layout keeps its own
// letters, so Ctrl+Z stays on the key marked Z on a German keyboard.
Key key_of(SDL_Keycode keycode, SDL_Scancode scancode, char32_t& character);

}  // namespace kivo_ui
