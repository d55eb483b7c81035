/*
 * Turns an SDL keycode and scancode into the toolkit's Key, setting a lowercase character for
 * printable keys. Named keys are matched by keycode first; other keycodes in the printable ASCII
 * range give that character with capitals folded; failing that, an A–Z scancode gives its letter.
 */
#include "platform/ui/key_map.h"

namespace kivo_ui {

Key key_of(SDL_Keycode k, SDL_Scancode scancode, char32_t& character) {
    // Reset first, so every non-character result leaves 0.
    character = 0;
    switch (k) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return Key::Enter;
        case SDLK_ESCAPE:
            return Key::Escape;
        case SDLK_TAB:
            return Key::Tab;
        case SDLK_BACKSPACE:
            return Key::Backspace;
        case SDLK_DELETE:
            return Key::Delete;
        case SDLK_LEFT:
            return Key::Left;
        case SDLK_RIGHT:
            return Key::Right;
        case SDLK_UP:
            return Key::Up;
        case SDLK_DOWN:
            return Key::Down;
        case SDLK_HOME:
            return Key::Home;
        case SDLK_END:
            return Key::End;
        case SDLK_PAGEUP:
            return Key::PageUp;
        case SDLK_PAGEDOWN:
            return Key::PageDown;
        case SDLK_SPACE:
            return Key::Space;
        default:
            break;
    }
    if (k >= 32 && k < 127) {
        // Keycode 'A' (65) becomes 'a'; other printable values such as '1' pass through.
        character = static_cast<char32_t>(k >= 'A' && k <= 'Z' ? k - 'A' + 'a' : k);
        return Key::Character;
    }
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        // Used only when the keycode is outside ASCII: scancode A + 2 gives 'c'.
        character = static_cast<char32_t>('a' + (scancode - SDL_SCANCODE_A));
        return Key::Character;
    }
    return Key::Unknown;
}

}  // namespace kivo_ui
