/*
 * Runs the application's interactive window on the calling thread. run_window initialises SDL
 * video, opens the window, registers two custom event types for wake-ups from other threads, and
 * connects the optional desktop-bus and accessibility services before entering its loop. Each pass
 * draws a frame when something is dirty or the app wants frames: update, title sync, layout, draw
 * into a Canvas, present through the window surface, then publish an accessibility snapshot. It
 * then blocks for SDL events, turns them into App events and drains bus signals. The wake
 * functions push nothing until run_window registers the event types, and nothing again once the
 * Sdl guard resets them.
 */
#include "platform/ui/window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/atspi_bridge.h"
#include "platform/ui/canvas.h"
#include "platform/ui/desktop_bus.h"
#include "platform/ui/frame.h"
#include "platform/ui/key_map.h"
#include "platform/ui/surface_windows.h"
#include "platform/ui/svg_icon.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/window_surface.h"
#include "platform/ui/x11_title.h"

namespace kivo_ui {

namespace {

// The registered event type that only marks the loop dirty so it draws one frame. It is 0 while no
// window runs, and wake_ui_thread then pushes nothing.
std::atomic<uint32_t> g_wake_event{0};
// The serve wake-up: its event type, and whether one is already on its way
// (so a burst of wakes queues one event).
std::atomic<uint32_t> g_serve_event{0};
std::atomic<bool> g_serve_pending{false};
// Name of the video driver chosen by the last run_window, returned by current_video_driver. It is
// written on the UI thread during setup.
std::string g_driver;

// Clipboard handed to the application through EventContext, backed by SDL's system clipboard.
class SdlClipboard final : public Clipboard {
public:
    // SDL returns a heap copy that must be released with SDL_free. A null result becomes an empty
    // string.
    std::string text() override {
        char* t = SDL_GetClipboardText();
        std::string out = t ? t : "";
        SDL_free(t);
        return out;
    }
    void set_text(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
};

// Monotonic seconds used for frame timestamps and for the delta passed to App::update, so
// wall-clock changes cannot make time jump.
double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// SDL's combined masks cover both left and right keys, so either Shift, Ctrl, Alt or GUI key sets
// its flag.
Modifiers modifiers_of(uint16_t mod) {
    return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_GUI) != 0};
}

// Only left, middle and right map to buttons; any other button, such as X1 or X2, becomes None.
MouseButton button_of(uint8_t b) {
    switch (b) {
        case SDL_BUTTON_LEFT:
            return MouseButton::Primary;
        case SDL_BUTTON_MIDDLE:
            return MouseButton::Middle;
        case SDL_BUTTON_RIGHT:
            return MouseButton::Secondary;
        default:
            return MouseButton::None;
    }
}

// KIVO_UI_SCALE wins when it parses into [0.5, 4]; a malformed value parses as 0 and falls
// through. Otherwise display 0's diagonal DPI over 96 is rounded to a quarter step and clamped to
// [1, 3]. For example, 144 DPI gives 144/96*4 = 6, then 6/4 = 1.5; 110 DPI gives 4.58, rounded to
// 5, giving 1.25.
float display_scale() {
    if (const char* env = std::getenv("KIVO_UI_SCALE")) {
        float v = std::strtof(env, nullptr);
        if (v >= 0.5f && v <= 4.0f) return v;
    }
    float ddpi = 0;
    // Without a DPI reading, either an error or a non-positive value, the scale is 1.
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) != 0 || ddpi <= 0) return 1.0f;
    float s = std::round(ddpi / 96.0f * 4.0f) / 4.0f;
    return std::clamp(s, 1.0f, 3.0f);
}

// The desktop as the application sees it through this window.
class WindowDesktop final : public Desktop {
public:
    // Neither pointer is owned. The bus may be null, and notify then returns a failed Status.
    WindowDesktop(SDL_Window* window, DesktopBus* bus) : m_window(window), m_bus(bus) {}
    kivo::Status notify(Notification notification) override {
        if (!m_bus) return kivo::fail("no session bus for notifications");
        return m_bus->notify(std::move(notification));
    }
    // The window flashes only while unfocused, and SDL_FLASH_UNTIL_FOCUSED stops the flash once
    // the user focuses the window.
    void request_attention() override {
        if (!focused()) SDL_FlashWindow(m_window, SDL_FLASH_UNTIL_FOCUSED);
    }
    bool focused() const override { return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

private:
    SDL_Window* m_window;
    DesktopBus* m_bus;
};

// Renders the SVG at 64 pixels and sets it as the window icon. A render failure is logged to
// stderr and leaves the window without an icon.
void set_window_icon(SDL_Window* window, const std::string& svg) {
    if (svg.empty()) return;
    auto icon = render_svg_icon(svg, 64);
    if (!icon) {
        std::fprintf(stderr, "window icon: %s\n", icon.error().message.c_str());
        return;
    }
    // The surface wraps icon->argb directly, with a pitch of width*4 bytes. SDL_SetWindowIcon
    // takes its own copy, so the surface is freed right after while icon is still alive.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon->argb.data(), icon->width, icon->height,
                                                              32, icon->width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// The desktop's services, when a session bus is there; a window without
// them still works (fixed scheme, no notifications).
std::unique_ptr<DesktopBus> connect_desktop(const WindowOptions& options) {
    // An explicit options.bus_address wins. Otherwise the session bus address is used, and when
    // there is none the window runs without desktop services.
    std::string address = options.bus_address;
    if (address.empty()) {
        auto session = session_bus_address();
        if (!session) return nullptr;
        address = *session;
    }
    // wake_ui_thread is handed to the bus so its thread can wake the loop when signals arrive.
    // This is why run_window connects only after registering the event types.
    auto bus = DesktopBus::connect({address, options.app_id, options.title, wake_ui_thread});
    if (!bus) {
        std::fprintf(stderr, "desktop services: %s\n", bus.error().message.c_str());
        return nullptr;
    }
    return std::move(bus.value());
}

// No renderer: frames are shown through the window's own surface
// (window_surface.h), so no OpenGL driver is loaded into the process.
struct Sdl {
    SDL_Window* window = nullptr;
    // On every return path from run_window this tears down in order: window, then the zeroed event
    // types, then the subsystem. Later wakes from other threads then push nothing.
    ~Sdl() {
        if (window) SDL_DestroyWindow(window);
        g_wake_event = 0;
        g_serve_event = 0;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

}  // namespace

// Callable from any thread, since SDL_PushEvent may be. The event carries only its type, which the
// loop compares against g_wake_event.
void wake_ui_thread() {
    uint32_t type = g_wake_event.load();
    if (type == 0) return;
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = type;
    SDL_PushEvent(&ev);
}

// exchange(true) lets only the first caller of a burst push an event. The loop clears the flag
// before calling App::serve, so a wake during serve queues exactly one more. If the push fails,
// the flag is cleared so a later wake can try again.
void wake_ui_thread_to_serve() {
    uint32_t type = g_serve_event.load();
    if (type == 0 || g_serve_pending.exchange(true)) return;
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = type;
    if (SDL_PushEvent(&ev) != 1) g_serve_pending = false;
}

std::string current_video_driver() {
    return g_driver;
}

// Fails only during setup: video init, window creation, surface access or the display requirement.
// Once looping it returns success at quit, logging the first layout error and the first present
// error instead of failing.
kivo::Status run_window(App& app, const WindowOptions& options) {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // SDL reads the window class from the environment; one set by the user
    // wins.
    if (!options.app_id.empty()) {
        // The final 0 keeps any value already in the environment.
        SDL_setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
        SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 0);
    }
    // Floating surfaces are windows of their own: closing the main window
    // ends the program even while one is open, and a first click on a
    // surface reaches its controls.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Left to itself SDL backs a window's surface on X11 with a texture of
    // an accelerated renderer, loading the OpenGL driver the surface is
    // there to avoid; its X11 shared-memory image is what we want. The
    // environment (SDL_FRAMEBUFFER_ACCELERATION) still overrides this.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The Sdl guard is declared after this, so its SDL_QuitSubSystem runs only after a successful
    // init.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return kivo::fail(std::string("cannot open a window: ") + SDL_GetError());
    Sdl sdl;
    const char* driver = SDL_GetCurrentVideoDriver();
    g_driver = driver ? driver : "";
    // The offscreen and dummy drivers show nothing on screen; with require_display the run fails
    // instead of running invisibly.
    if (options.require_display && (g_driver == "offscreen" || g_driver == "dummy"))
        return kivo::fail("no display: SDL chose the " + g_driver + " video driver");

    // An explicit interface_scale sizes the window in unscaled units; otherwise the display scale
    // enlarges it. For example, a width of 1280 at scale 1.5 opens 1920 units wide.
    float dpi_scale = options.interface_scale > 0 ? 1.0f : display_scale();
    uint32_t flags = SDL_WINDOW_SHOWN;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
    sdl.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  int(options.width * dpi_scale), int(options.height * dpi_scale), flags);
    if (!sdl.window) return kivo::fail(std::string("cannot open a window: ") + SDL_GetError());
    // present_frame draws through this surface, so without one the run ends before any frame.
    if (!SDL_GetWindowSurface(sdl.window))
        return kivo::fail(std::string("cannot draw into the window: ") + SDL_GetError());
    set_window_icon(sdl.window, options.icon_svg);
    // Reserves two consecutive types: events for plain wakes and events+1 for serve wakes. On
    // failure (-1) both stay 0, so the wake functions do nothing and the loop runs on input alone.
    uint32_t const events = SDL_RegisterEvents(2);
    // Cleared in case a previous run left it set, which would suppress every serve wake.
    g_serve_pending = false;
    if (events != uint32_t(-1)) {
        g_serve_event = events + 1;
        g_wake_event = events;
    }
    // Turns on the SDL_TEXTINPUT and SDL_TEXTEDITING events that become typed and composing
    // events.
    SDL_StartTextInput();
    // After the wake event exists: the bus thread wakes the loop.
    std::unique_ptr<DesktopBus> bus = connect_desktop(options);
    WindowDesktop desktop(sdl.window, bus.get());
    // The title last sent to the window, so the window's title is set only when it changes.
    std::string shown_title = options.title;

    SdlClipboard clipboard;
    TextRenderer text;
    std::optional<Canvas> canvas;
    std::vector<HitRegion> regions;
    std::optional<Point> pointer;
    Theme theme = Theme::of(options.scheme);
    // Window pixels per window unit, refreshed each frame. It converts mouse coordinates into
    // pixels and the caret rect back into units.
    double ratio = 1.0;
    // Starts true so that the first pass draws.
    bool dirty = true;
    bool quit = false;
    bool reported_layout_error = false;
    double last = seconds_now();

    // Frames are drawn at the size of the window's surface, so the ratio
    // of its pixels to window units is the HiDPI pixel ratio.
    auto pixel_ratio = [&](Size pixels) {
        // For a HiDPI window 800 units wide with a surface 1600 pixels wide, the ratio is 2.0. A
        // zero width on either side falls back to 1.
        int ww = 0, wh = 0;
        SDL_GetWindowSize(sdl.window, &ww, &wh);
        return ww > 0 && pixels.width > 0 ? pixels.width / ww : 1.0;
    };
    bool reported_present_error = false;
    auto to_pixels = [&](int x, int y) { return Point{x * ratio, y * ratio}; };

    // Screen readers reach the application through this; null without a
    // session bus. It goes before the window does.
    std::unique_ptr<AtspiBridge> access = AtspiBridge::start(options.title);
    // Declared after the main window's resources: its windows close first.
    SurfaceWindows surfaces(sdl.window);

    // Each pass draws an optional frame, waits for events and drains the queue, then handles bus
    // signals.
    while (!quit) {
        if (dirty || app.wants_frame()) {
            // What assistive technology asked for runs first, as if the
            // person had done it before this frame.
            if (access)
                for (const SemanticAction& action : access->take_actions())
                    app.perform_semantic_action(action);
            Size const pixels = drawable_size(sdl.window);
            ratio = pixel_ratio(pixels);
            // Without an override, the scale is the display scale times the pixel ratio: 1.25 on a
            // 2x surface gives 2.5.
            float scale = options.interface_scale > 0 ? options.interface_scale : float(dpi_scale * ratio);
            // A new Theme is built only when the scale changes or before the first canvas exists,
            // and it keeps the current scheme.
            if (theme.interface_scale != scale || !canvas) theme = Theme::of(theme.scheme, scale);
            text.set_scale(scale);
            // Clamped to at least 1x1 so that a minimised or zero-sized window still yields a
            // valid canvas.
            Rect window{0, 0, std::max(pixels.width, 1.0), std::max(pixels.height, 1.0)};

            double now = seconds_now();
            // The delta is capped at 0.1 s, so after a long idle wait animations advance at most
            // 100 ms in one step.
            UpdateContext uctx{now, std::min(now - last, 0.1), window, &theme, &desktop};
            last = now;
            app.update(uctx);
            // An empty app title falls back to options.title. Both the SDL title and the UTF-8
            // property are updated only on change.
            if (std::string title = app.window_title();
                (title.empty() ? options.title : title) != shown_title) {
                shown_title = title.empty() ? options.title : title;
                SDL_SetWindowTitle(sdl.window, shown_title.c_str());
                set_utf8_title(sdl.window, shown_title);
            }
            // The flag is taken and discarded, because layout runs on every drawn frame anyway.
            app.take_layout_dirty();
            if (app.take_raise_request()) SDL_RaiseWindow(sdl.window);
            surfaces.take_requests(app);
            LayoutContext lctx{window, &theme, &text};
            auto lay_out = [&] {
                // Only the first failure is logged, so a persistent layout error does not flood
                // stderr every frame.
                if (auto laid = app.layout(lctx); !laid && !reported_layout_error) {
                    std::fprintf(stderr, "layout failed: %s\n", laid.error().message.c_str());
                    reported_layout_error = true;
                }
            };
            lay_out();
            if (surfaces.deliver_drop(app, window)) lay_out();
            surfaces.sync(app.floating_surfaces(), ratio);
            // The canvas is reallocated only when its whole-pixel size changes; fractional pixels
            // are truncated.
            if (!canvas || canvas->width() != int(window.width) || canvas->height() != int(window.height))
                canvas.emplace(int(window.width), int(window.height));
            canvas->clear(theme.colors.window);
            Frame frame(theme, text, window);
            frame.pointer = pointer;
            frame.now = now;
            app.draw(*canvas, frame);
            // While surfaces.complete() is true, floating surfaces are painted into their own
            // windows; otherwise the app paints them into the main canvas.
            if (surfaces.complete())
                surfaces.draw(app, frame, theme.colors.window);
            else
                app.draw_floating_surfaces(*canvas, frame);
            // Hit regions recorded during drawing are what pointer events are tested against until
            // the next frame.
            regions = std::move(frame.regions);

            if (auto shown = present_frame(sdl.window, *canvas); !shown && !reported_present_error) {
                std::fprintf(stderr, "window: %s\n", shown.error().message.c_str());
                reported_present_error = true;
            }
            if (options.after_frame) options.after_frame();
            // The snapshot is built only while the bridge reports a listener, so without a screen
            // reader the tree is never built.
            if (access && access->listening()) {
                auto snapshot = std::make_unique<AccessSnapshot>();
                snapshot->tree = app.accessibility_tree();
                int wx = 0, wy = 0;
                SDL_GetWindowPosition(sdl.window, &wx, &wy);
                snapshot->window_origin = {double(wx), double(wy)};
                snapshot->pixel_ratio = ratio;
                access->publish(std::move(snapshot));
            }
            // The caret rect is in pixels; dividing by ratio gives the window units SDL uses to
            // place the input method's candidates.
            if (auto caret = app.text_input_rect()) {
                SDL_Rect r{int(caret->x / ratio), int(caret->y / ratio), int(caret->width / ratio),
                           int(caret->height / ratio)};
                SDL_SetTextInputRect(&r);
            }
            dirty = false;
        }

        SDL_Event ev;
        // While the app wants frames the wait times out after 15 ms, so the loop comes round to
        // draw; otherwise it sleeps until an event arrives.
        bool got = app.wants_frame() ? SDL_WaitEventTimeout(&ev, 15) != 0 : SDL_WaitEvent(&ev) != 0;
        EventContext ectx;
        // Before the first frame there is no canvas, so handlers see an empty window rect.
        ectx.window = canvas ? canvas->bounds() : Rect{};
        ectx.theme = &theme;
        ectx.text = &text;
        ectx.clipboard = &clipboard;
        ectx.regions = &regions;
        ectx.desktop = &desktop;
        // Every queued event is handled before the next frame, so a burst of input costs one
        // frame. Setting quit stops processing at once.
        while (got && !quit) {
            std::optional<Event> out;
            // Pointer input over a floating surface's window arrives in the
            // main window's pixels and is tested against that surface alone.
            auto at = [&](std::uint32_t window_id, int x, int y) {
                bool over_surface = surfaces.owns(window_id);
                ectx.regions = over_surface ? surfaces.regions_of(window_id) : &regions;
                return over_surface ? surfaces.pointer_in_main(ratio) : to_pixels(x, y);
            };
            std::optional<SurfaceEvent> surface_event;
            switch (ev.type) {
                case SDL_QUIT: {
                    Event e;
                    e.kind = EventKind::Quit;
                    out = e;
                    quit = true;
                    break;
                }
                case SDL_MOUSEMOTION:
                    pointer = at(ev.motion.windowID, ev.motion.x, ev.motion.y);
                    out = Event::pointer(EventKind::PointerMove, *pointer, MouseButton::None);
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    pointer = at(ev.button.windowID, ev.button.x, ev.button.y);
                    if (ev.button.button == SDL_BUTTON_LEFT) {
                        if (ev.type == SDL_MOUSEBUTTONDOWN)
                            surfaces.pressed(*pointer);
                        else
                            surfaces.released(*pointer);
                    }
                    out = Event::pointer(
                        ev.type == SDL_MOUSEBUTTONDOWN ? EventKind::PointerDown : EventKind::PointerUp,
                        *pointer, button_of(ev.button.button), ev.button.clicks);
                    // Button events carry no modifiers, so SDL's current keyboard state is read.
                    out->modifiers = modifiers_of(uint16_t(SDL_GetModState()));
                    break;
                case SDL_MOUSEWHEEL: {
                    Event e;
                    e.kind = EventKind::Wheel;
                    // Wheel events are placed at the last known pointer, or at (0,0) when the
                    // pointer has left.
                    e.position = pointer.value_or(Point{});
                    e.wheel_x = ev.wheel.preciseX;
                    e.wheel_y = ev.wheel.preciseY;
                    e.modifiers = modifiers_of(uint16_t(SDL_GetModState()));
                    out = e;
                    break;
                }
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    // key_of reports the key's character through ch.
                    char32_t ch = 0;
                    Event e = Event::key_down(key_of(ev.key.keysym.sym, ev.key.keysym.scancode, ch),
                                              modifiers_of(ev.key.keysym.mod));
                    e.character = ch;
                    if (ev.type == SDL_KEYUP) e.kind = EventKind::KeyUp;
                    out = e;
                    break;
                }
                case SDL_TEXTINPUT:
                    out = Event::typed(ev.text.text);
                    break;
                case SDL_DROPFILE:
                    // The receiver owns the path string, so it is copied into the Event and then
                    // freed with SDL_free.
                    if (ev.drop.file) {
                        out = Event::with_text(EventKind::FileDropped, ev.drop.file);
                        SDL_free(ev.drop.file);
                    }
                    break;
                case SDL_TEXTEDITING:
                    out = Event::composing(ev.edit.text, ev.edit.start);
                    break;
                case SDL_WINDOWEVENT:
                    // Events for a floating surface's window become a SurfaceEvent instead of an
                    // Event. Leaving one clears the pointer just as leaving the main window does.
                    if (surfaces.owns(ev.window.windowID)) {
                        surface_event = surfaces.window_event(ev.window);
                        if (ev.window.event == SDL_WINDOWEVENT_LEAVE) pointer.reset();
                        dirty = true;
                        break;
                    }
                    switch (ev.window.event) {
                        case SDL_WINDOWEVENT_CLOSE: {
                            // With a surface open, closing the main window
                            // is no longer the last window closing, which
                            // SDL would have turned into a quit.
                            SDL_Event closing;
                            std::memset(&closing, 0, sizeof closing);
                            closing.type = SDL_QUIT;
                            SDL_PushEvent(&closing);
                            break;
                        }
                        case SDL_WINDOWEVENT_SIZE_CHANGED: {
                            Event e;
                            e.kind = EventKind::Resize;
                            // The size is in drawable pixels, matching the canvas rather than
                            // window units.
                            Size const pixels = drawable_size(sdl.window);
                            e.size = pixels;
                            out = e;
                            break;
                        }
                        case SDL_WINDOWEVENT_FOCUS_GAINED: {
                            Event e;
                            e.kind = EventKind::FocusGained;
                            out = e;
                            break;
                        }
                        case SDL_WINDOWEVENT_FOCUS_LOST: {
                            Event e;
                            e.kind = EventKind::FocusLost;
                            out = e;
                            break;
                        }
                        case SDL_WINDOWEVENT_LEAVE: {
                            pointer.reset();
                            Event e;
                            e.kind = EventKind::PointerLeave;
                            out = e;
                            break;
                        }
                        default:
                            break;
                    }
                    // Every main-window event redraws, including kinds left unhandled above, such
                    // as exposure.
                    dirty = true;
                    break;
                default:
                    break;
            }
            if (out) {
                app.handle_event(*out, ectx);
                // Restores the main window's regions, which at() may have swapped for a surface's.
                ectx.regions = &regions;
                dirty = true;
            } else if (surface_event) {
                app.handle_surface_event(*surface_event);
                dirty = true;
            } else if (ev.type == g_wake_event.load()) {
                dirty = true;
            } else if (ev.type == g_serve_event.load()) {
                // Cleared first: a wake while serving queues another event.
                g_serve_pending = false;
                if (app.serve()) dirty = true;
                // A frame is due: draw it before serving more, so that a
                // stream of work cannot hold the window's frames back.
                if (dirty) break;
            }
            // The application asks to quit through ectx.quit_requested, which is checked after
            // each event.
            if (ectx.quit_requested) quit = true;
            // After the first event only non-blocking polls follow, so the loop returns to drawing
            // once the queue is empty.
            got = !quit && SDL_PollEvent(&ev) != 0;
        }
        // Bus signals are drained once per wake-up, after the events. The bus wakes the loop
        // through the wake_ui_thread it was given at connect.
        if (bus && !quit) {
            for (DesktopSignal& signal : bus->drain()) {
                if (auto* scheme = std::get_if<ColorSchemeChanged>(&signal)) {
                    // A signal that states no preference falls back to options.scheme. The theme
                    // follows only when scheme_source is Desktop, and it keeps the current scale.
                    Scheme wanted = scheme->scheme.value_or(options.scheme);
                    if (options.scheme_source == SchemeSource::Desktop && wanted != theme.scheme) {
                        theme = Theme::of(wanted, theme.interface_scale);
                        dirty = true;
                    }
                } else if (auto* clicked = std::get_if<NotificationActivated>(&signal)) {
                    // The notification's token reaches the app as the text of a
                    // NotificationActivated event.
                    app.handle_event(Event::with_text(EventKind::NotificationActivated, clicked->token),
                                     ectx);
                    dirty = true;
                    if (ectx.quit_requested) quit = true;
                }
            }
        }
    }
    // Pairs with SDL_StartTextInput. On return the locals are destroyed in reverse order:
    // surfaces, the bridge, then desktop, bus and finally the Sdl guard.
    SDL_StopTextInput();
    return {};
}

}  // namespace kivo_ui
