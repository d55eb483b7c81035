#pragma once

// The desktop windows of an application's floating surfaces: one borderless,
// always-on-top SDL window per surface the App lists, placed at the main
// window's position plus the surface's rectangle, drawn by the App's
// draw_floating_surfaces with the window's own coordinates and taking its
// own input, and shown through its own surface as the main window is. The
// App never learns that the windows exist: it sees detach
// requests turn into placement reports, its pointer events in window pixels
// wherever they happened, and a return report when a card it was dragging
// is dropped over the main window.
//
// UI thread only, like the window loop that owns it.

#include <SDL.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/frame.h"

namespace kivo_ui {

class SurfaceWindows {
public:
    explicit SurfaceWindows(SDL_Window* main) : m_main(main) {}
    ~SurfaceWindows();
    SurfaceWindows(const SurfaceWindows&) = delete;
    SurfaceWindows& operator=(const SurfaceWindows&) = delete;

    // Before layout: each detach request becomes a placement report of the
    // card's content rectangle; the App then lists the surface and the
    // next sync opens its window.
    void take_requests(App& app);
    // After layout: a drop that ended a drag of a surface over the main
    // window asks the App to take the card back. True when it did (the
    // App's layout is then stale).
    bool deliver_drop(App& app, const Rect& main_window);
    // Opens, moves and closes windows to match the App's list. `ratio` is
    // the main window's pixels per logical unit.
    void sync(const std::vector<FloatingSurface>& surfaces, double ratio);
    // Whether every listed surface has its window (when one could not be
    // opened the caller draws the surfaces into the main window instead).
    bool complete() const { return m_complete; }
    // Draws every window: the App paints into a canvas showing that
    // surface's rectangle; the regions land in `frame` as well as in the
    // window's own list.
    void draw(App& app, Frame& frame, Color background);

    // The surface window an SDL event belongs to, if any.
    bool owns(std::uint32_t window_id) const { return find(window_id) != nullptr; }
    // The pointer, now, in the main window's pixels (a surface window
    // moves under a dragging pointer, so its own coordinates go stale).
    Point pointer_in_main(double ratio) const;
    // The hit regions drawn into a surface window.
    const std::vector<HitRegion>* regions_of(std::uint32_t window_id) const;
    // What the desktop did to a surface window, as the App hears it.
    std::optional<SurfaceEvent> window_event(const SDL_WindowEvent& event);

    // The press and release of the primary button anywhere, in the main
    // window's pixels, to tell a dropped surface from a click on it.
    void pressed(Point at);
    void released(Point at);

private:
    struct Open {
        std::string id;
        SDL_Window* window = nullptr;
        Rect rect;  // main window pixels
        bool shown_reported = false;
        std::vector<HitRegion> regions;
    };
    struct Press {
        Point at;
        std::map<std::string, Rect> surfaces;  // what was listed when it began
    };
    struct Drop {
        Press press;
        Point at;
    };

    const Open* find(std::uint32_t window_id) const;
    Open* find(std::uint32_t window_id);
    bool open(Open& surface, const std::string& title, double ratio);
    void place(Open& surface, double ratio);
    static void close(Open& surface);

    SDL_Window* m_main;
    std::vector<Open> m_open;
    std::map<std::string, std::string> m_titles;  // surface id -> its window's title
    std::optional<Press> m_press;
    std::optional<Drop> m_drop;
    bool m_complete = true;
};

}  // namespace kivo_ui
