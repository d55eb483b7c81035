#pragma once

// Input as the toolkit hands it to applications and widgets, independent of
// the windowing library. Positions are pixels of the drawing surface.

#include <cstdint>
#include <string>

#include "platform/ui/geometry.h"

namespace kivo_ui {

enum class EventKind {
    PointerMove,
    PointerDown,
    PointerUp,
    PointerLeave,
    Wheel,
    KeyDown,
    KeyUp,
    TextInput,    // committed text (typing, IME commit, paste by the system)
    TextEditing,  // IME composition in progress; empty text ends it
    Resize,
    FocusGained,
    FocusLost,
    Quit,
    FileDropped,            // a file dropped on the window: `text` is its path
    NotificationActivated,  // the user clicked a notification: `text` is its token
};

enum class MouseButton { None, Primary, Middle, Secondary };

// Keys the toolkit gives meaning to. Letters and digits arrive as Key::Character
// with `character` set (lower case), so shortcuts read `ctrl && character == 'c'`.
// On a layout without Latin letters a letter key reads as the Latin letter at
// its position (key_map.h), so such shortcuts work there too.
enum class Key {
    Unknown,
    Character,
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Space,
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    bool operator==(const Modifiers&) const = default;
};

struct Event {
    EventKind kind = EventKind::PointerMove;
    Point position;
    MouseButton button = MouseButton::None;
    int clicks = 1;  // 2 for a double click, 3 for a triple click
    double wheel_x = 0;
    double wheel_y = 0;
    Key key = Key::Unknown;
    char32_t character = 0;
    Modifiers modifiers;
    std::string text;           // TextInput, TextEditing, FileDropped, NotificationActivated
    int composition_caret = 0;  // TextEditing: caret in the composition, in characters
    Size size;                  // Resize

    static Event pointer(EventKind kind, Point p, MouseButton b = MouseButton::Primary, int clicks = 1) {
        Event e;
        e.kind = kind;
        e.position = p;
        e.button = b;
        e.clicks = clicks;
        return e;
    }
    static Event key_down(Key k, Modifiers m = {}, char32_t ch = 0) {
        Event e;
        e.kind = EventKind::KeyDown;
        e.key = k;
        e.modifiers = m;
        e.character = ch;
        return e;
    }
    static Event chord(char32_t ch, Modifiers m) { return key_down(Key::Character, m, ch); }
    static Event typed(std::string text) {
        Event e;
        e.kind = EventKind::TextInput;
        e.text = std::move(text);
        return e;
    }
    static Event with_text(EventKind kind, std::string text) {
        Event e;
        e.kind = kind;
        e.text = std::move(text);
        return e;
    }
    static Event composing(std::string text, int caret) {
        Event e;
        e.kind = EventKind::TextEditing;
        e.text = std::move(text);
        e.composition_caret = caret;
        return e;
    }
};

}  // namespace kivo_ui
