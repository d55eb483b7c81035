#pragma once

// The interactive window: an SDL2 window whose frames are drawn with Cairo
// into a streaming texture. The loop runs on the calling (UI) thread:
// update, layout, draw, present, then the events that arrived, and it sleeps
// in SDL_WaitEvent whenever nothing changed, so an idle window uses no CPU.
// A frame is drawn after input, a resize, a wake-up from another thread, or
// while the application asks for frames (animations, background work).

#include <functional>
#include <string>

#include "platform/base/result.h"
#include "platform/ui/app.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

// Where the window's colour scheme comes from.
enum class SchemeSource {
    Fixed,    // WindowOptions::scheme, always
    Desktop,  // the desktop's light/dark preference, followed live; `scheme` when it states none
};

struct WindowOptions {
    std::string title = "Kivo";
    // The application id: the window class (X11 WM_CLASS, the Wayland app
    // id) that a desktop entry's StartupWMClass names, and the desktop entry
    // notifications name. Empty: SDL's default (the program name).
    std::string app_id;
    // The window icon as SVG text; empty: none.
    std::string icon_svg;
    int width = 1280;  // logical size
    int height = 800;
    bool resizable = true;
    bool high_dpi = true;
    bool fullscreen = false;
    bool borderless = false;
    // Overrides the scale derived from the display (0: follow the display).
    float interface_scale = 0;
    Scheme scheme = Scheme::Dark;
    SchemeSource scheme_source = SchemeSource::Fixed;
    // The D-Bus address of the desktop's services (the Settings portal,
    // notifications); empty: the session bus, when there is one.
    std::string bus_address;
    // Called after every drawn frame (the persistence service appends here).
    std::function<void()> after_frame;
    // Require a real display: fail instead of falling back to SDL's invisible
    // offscreen driver.
    bool require_display = false;
};

// Runs the window until the user closes it or the application asks to quit.
kivo::Status run_window(App& app, const WindowOptions& options);

// Wakes the UI thread's loop for one frame; safe from any thread.
void wake_ui_thread();

// Wakes the UI thread's loop to call App::serve, which draws no frame unless
// serve says something on screen changed: work handed over by other threads
// that mostly only reads (requests from other programs) is answered without
// paying for a frame. Safe from any thread; wakes that come before the loop
// gets to serve count once.
void wake_ui_thread_to_serve();

// The name of the SDL video driver in use (empty before a window runs).
std::string current_video_driver();

}  // namespace kivo_ui
