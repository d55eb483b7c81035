/*
 * Keeps one SDL window per floating surface the App lists and translates between those windows and
 * the App. take_requests turns detach requests into Placed events, and sync opens, moves and
 * closes windows to match the list. draw paints each window's share of the App's floating drawing
 * and keeps its hit regions, and window_event reports showing and closing. pressed and released
 * record a primary-button gesture, which deliver_drop later consumes.
 */
#include "platform/ui/surface_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/window_surface.h"
#include "platform/ui/x11_pointer.h"

namespace kivo_ui {

namespace {

// A press that travels less than this is a click, not a drag.
constexpr double drag_threshold = 4;

int logical(double pixels, double ratio) {
    // Converts pixels to SDL's logical units, rounded to nearest: 250 pixels at ratio 2 gives 125.
    return int(std::lround(pixels / ratio));
}

}  // namespace

SurfaceWindows::~SurfaceWindows() {
    for (Open& surface : m_open) close(surface);
}

void SurfaceWindows::close(Open& surface) {
    if (surface.window) SDL_DestroyWindow(surface.window);
    surface.window = nullptr;
}

const SurfaceWindows::Open* SurfaceWindows::find(std::uint32_t window_id) const {
    for (const Open& surface : m_open)
        if (surface.window && SDL_GetWindowID(surface.window) == window_id) return &surface;
    return nullptr;
}

SurfaceWindows::Open* SurfaceWindows::find(std::uint32_t window_id) {
    return const_cast<Open*>(std::as_const(*this).find(window_id));
}

void SurfaceWindows::take_requests(App& app) {
    while (std::optional<DetachRequest> request = app.take_detach_request()) {
        // The title is remembered for sync, which opens the window only once the App lists the
        // surface; a later request for the same id replaces it.
        m_titles[request->surface_id] = request->title;
        // The card lies where it left the window; the surface around it
        // follows once the App lists it.
        app.handle_surface_event({SurfaceEventKind::Placed, request->surface_id,
                                  floating_surface::to_protocol(request->video), false});
    }
}

bool SurfaceWindows::deliver_drop(App& app, const Rect& main_window) {
    if (!m_drop) return false;
    // The drop is consumed whether or not it is delivered, so each release is judged once.
    Drop drop = *std::exchange(m_drop, std::nullopt);
    Point travel = drop.at - drop.press.at;
    // A press that moved under 4 pixels is a click, and a release outside the main window is
    // ignored; e.g. travel (3, 2) has length about 3.6.
    if (std::hypot(travel.x, travel.y) < drag_threshold || !main_window.contains(drop.at)) return false;
    bool delivered = false;
    for (const FloatingSurface& surface : app.floating_surfaces()) {
        if (surface.pinned) continue;
        // Only a surface this press moved (or brought out) was dropped; the
        // roster opening changes a card's height, never its origin.
        auto before = drop.press.surfaces.find(surface.id);
        // A surface listed at the press with an unchanged origin was not moved; one absent from
        // the press snapshot came out during the press and is returned.
        if (before != drop.press.surfaces.end() && before->second.origin() == surface.rect.origin()) continue;
        app.handle_surface_event({SurfaceEventKind::ReturnRequested, surface.id, std::nullopt, false});
        delivered = true;
    }
    return delivered;
}

bool SurfaceWindows::open(Open& surface, const std::string& title, double ratio) {
    std::uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP |
                          SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALLOW_HIGHDPI;
    // The window is created hidden so it first appears at its placed position, and each size is at
    // least 1 logical unit.
    surface.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      std::max(logical(surface.rect.width, ratio), 1),
                                      std::max(logical(surface.rect.height, ratio), 1), flags);
    if (!surface.window) {
        std::fprintf(stderr, "floating surface: %s\n", SDL_GetError());
        return false;
    }
    if (!SDL_GetWindowSurface(surface.window)) {
        std::fprintf(stderr, "floating surface: %s\n", SDL_GetError());
        close(surface);
        return false;
    }
    place(surface, ratio);
    SDL_ShowWindow(surface.window);
    return true;
}

void SurfaceWindows::place(Open& surface, double ratio) {
    int mx = 0, my = 0;
    SDL_GetWindowPosition(m_main, &mx, &my);
    SDL_SetWindowPosition(surface.window, mx + logical(surface.rect.x, ratio),
                          my + logical(surface.rect.y, ratio));
    int w = std::max(logical(surface.rect.width, ratio), 1);
    int h = std::max(logical(surface.rect.height, ratio), 1);
    int now_w = 0, now_h = 0;
    SDL_GetWindowSize(surface.window, &now_w, &now_h);
    // The size is set only when it changed, so a move alone does not resize the window.
    if (now_w != w || now_h != h) SDL_SetWindowSize(surface.window, w, h);
}

void SurfaceWindows::sync(const std::vector<FloatingSurface>& surfaces, double ratio) {
    std::vector<Open> kept;
    // The first pass closes windows that are no longer listed and keeps the rest in order; the
    // second pass updates or opens them.
    for (Open& surface : m_open) {
        bool listed = false;
        for (const FloatingSurface& s : surfaces) listed = listed || s.id == surface.id;
        if (listed)
            kept.push_back(std::move(surface));
        else
            close(surface);
    }
    m_open = std::move(kept);
    // This is reset before opening, so one failed open below leaves complete() false until a later
    // sync opens them all.
    m_complete = true;
    for (const FloatingSurface& s : surfaces) {
        Open* surface = nullptr;
        for (Open& o : m_open)
            if (o.id == s.id) surface = &o;
        if (surface) {
            if (surface->rect != s.rect) {
                surface->rect = s.rect;
                place(*surface, ratio);
            }
            continue;
        }
        Open fresh;
        fresh.id = s.id;
        fresh.rect = s.rect;
        auto title = m_titles.find(s.id);
        if (!open(fresh, title != m_titles.end() ? title->second : s.id, ratio)) {
            m_complete = false;
            continue;
        }
        m_open.push_back(std::move(fresh));
    }
}

void SurfaceWindows::draw(App& app, Frame& frame, Color background) {
    for (Open& surface : m_open) {
        // The surface's own pixels: a resize by place() replaced it.
        Size const pixels = drawable_size(surface.window);
        Canvas canvas(std::max(int(pixels.width), 1), std::max(int(pixels.height), 1), surface.rect.origin());
        canvas.clear(background);
        // The App paints every surface; this canvas keeps the part (and the
        // hit regions) inside this one's rectangle.
        std::size_t first = frame.regions.size();
        app.draw_floating_surfaces(canvas, frame);
        // The regions the App added for this window are those after first; they stay in frame as
        // well.
        surface.regions.assign(frame.regions.begin() + std::ptrdiff_t(first), frame.regions.end());
        if (auto shown = present_frame(surface.window, canvas); !shown)
            std::fprintf(stderr, "floating surface: %s\n", shown.error().message.c_str());
    }
}

Point SurfaceWindows::pointer_in_main(double ratio) const {
    // An X11 pointer query is tried first; otherwise the global mouse position minus the main
    // window's position, both in logical units, is scaled by ratio.
    if (std::optional<Point> p = x11_pointer_in(m_main)) return {p->x * ratio, p->y * ratio};
    int gx = 0, gy = 0, mx = 0, my = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(m_main, &mx, &my);
    return {(gx - mx) * ratio, (gy - my) * ratio};
}

const std::vector<HitRegion>* SurfaceWindows::regions_of(std::uint32_t window_id) const {
    const Open* surface = find(window_id);
    return surface ? &surface->regions : nullptr;
}

std::optional<SurfaceEvent> SurfaceWindows::window_event(const SDL_WindowEvent& event) {
    Open* surface = find(event.windowID);
    if (!surface) return std::nullopt;
    switch (event.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            // SHOWN and EXPOSED can both arrive, and more than once; only the first reaches the
            // App as Shown.
            if (surface->shown_reported) return std::nullopt;
            surface->shown_reported = true;
            return SurfaceEvent{SurfaceEventKind::Shown, surface->id, std::nullopt, true};
        case SDL_WINDOWEVENT_CLOSE:
            return SurfaceEvent{SurfaceEventKind::Closed, surface->id, std::nullopt, false};
        default:
            return std::nullopt;
    }
}

void SurfaceWindows::pressed(Point at) {
    Press press{at, {}};
    // Snapshots every open surface's rectangle so deliver_drop can tell which surfaces this press
    // moved; a new press replaces an unreleased one.
    for (const Open& surface : m_open) press.surfaces[surface.id] = surface.rect;
    m_press = std::move(press);
}

void SurfaceWindows::released(Point at) {
    if (!m_press) return;
    // A release without a recorded press is ignored; otherwise the press moves into the pending
    // drop.
    m_drop = Drop{*std::exchange(m_press, std::nullopt), at};
}

}  // namespace kivo_ui
