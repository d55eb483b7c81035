#include "platform/ui/key_map.h"

#include <gtest/gtest.h>

namespace kivo_ui {
namespace {

TEST(KeyMap, LettersFollowLatinLayoutsAndThePositionOtherwise) {
    struct Case {
        SDL_Keycode keycode;
        SDL_Scancode scancode;
        Key key;
        char32_t character;
    };
    const Case cases[] = {
        {SDLK_c, SDL_SCANCODE_C, Key::Character, U'c'},
        {'C', SDL_SCANCODE_C, Key::Character, U'c'},
        // German layout: the key marked Z sits where US keyboards have Y.
        {SDLK_z, SDL_SCANCODE_Y, Key::Character, U'z'},
        // Russian layout: the keys of C, K, V, X, Z, A give Cyrillic letters.
        {SDL_Keycode(0x0441), SDL_SCANCODE_C, Key::Character, U'c'},
        {SDL_Keycode(0x043B), SDL_SCANCODE_K, Key::Character, U'k'},
        {SDL_Keycode(0x043C), SDL_SCANCODE_V, Key::Character, U'v'},
        {SDL_Keycode(0x0447), SDL_SCANCODE_X, Key::Character, U'x'},
        {SDL_Keycode(0x044F), SDL_SCANCODE_Z, Key::Character, U'z'},
        {SDL_Keycode(0x0444), SDL_SCANCODE_A, Key::Character, U'a'},
        // Greek layout.
        {SDL_Keycode(0x03C8), SDL_SCANCODE_C, Key::Character, U'c'},
        {SDLK_7, SDL_SCANCODE_7, Key::Character, U'7'},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, Key::Enter, 0},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, Key::Escape, 0},
        // A non-Latin character away from the letter block stays unknown.
        {SDL_Keycode(0x0451), SDL_SCANCODE_GRAVE, Key::Unknown, 0},
        {SDLK_F5, SDL_SCANCODE_F5, Key::Unknown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keycode " << c.keycode << " scancode " << c.scancode);
        char32_t character = 99;
        EXPECT_EQ(key_of(c.keycode, c.scancode, character), c.key);
        EXPECT_EQ(character, c.character);
    }
}

}  // namespace
}  // namespace kivo_ui
