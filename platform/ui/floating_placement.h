#pragma once

// Where a small floating card of an application lies: docked inside the
// application's window ("attached"), dragged by its grip, or handed to the
// desktop as a surface of its own ("detached"), and the short hand-off
// animation that brings a detached card back. A plain value: the
// application keeps it in its state and the window reports what the desktop
// did through surface events.
//
// Coordinates are pixels of the application's window; a detached card keeps
// them too (it may lie outside the window), and the window places the
// desktop surface at the window's position plus the card's.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/geometry.h"

namespace kivo_ui {

struct Insets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const Insets&) const = default;
};

// A surface the application wants shown on the desktop outside its window.
struct FloatingSurface {
    std::string id;
    Rect rect;  // window pixels; may lie partly or wholly outside the window
    // Shown even while its card is attached (kept for visual review).
    bool pinned = false;
    bool operator==(const FloatingSurface&) const = default;
};

// What an application asks for when a card is dragged out of its window.
struct DetachRequest {
    std::string surface_id;
    std::string title;
    std::string app_id;
    std::string activity_id;
    Rect video;         // the card's content rectangle when it left
    Size surface_size;  // the desktop surface's size
    bool operator==(const DetachRequest&) const = default;
};

// A rectangle as surface events carry it: whole pixels.
struct ProtocolRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ProtocolRect&) const = default;
};

enum class SurfaceEventKind {
    Placed,           // the surface lies at `rect`; `shown` says whether it is visible
    Shown,            // the desktop confirmed the surface (no rectangle)
    Adopted,          // the application's window took the card back at once
    ReturnRequested,  // the card was dropped over the application's window
    Closed,           // the desktop closed the surface
};

struct SurfaceEvent {
    SurfaceEventKind kind = SurfaceEventKind::Placed;
    std::string surface_id;
    std::optional<ProtocolRect> rect;
    bool shown = false;
    bool operator==(const SurfaceEvent&) const = default;
};

namespace floating_surface {
// A reported rectangle as window pixels; nothing when it is absent, empty
// or too large to be a surface.
std::optional<Rect> protocol_rect(const std::optional<ProtocolRect>& rect);
ProtocolRect to_protocol(const Rect& rect);
}  // namespace floating_surface

// What one drag step did.
enum class DragStep { None, Moved, LeftWindow };

class FloatingPlacement {
public:
    enum class Mode { Attached, Detached };

    // How long the card takes to fly back to its dock.
    static constexpr double handoff_seconds = 0.45;

    Mode mode() const { return m_mode; }
    bool is_detached() const { return m_mode == Mode::Detached; }
    bool dragging() const { return m_dragging; }

    // The docked card's content size and the chrome around its content.
    void set_attached_video_size(Size size) { m_attached_size = size; }
    Size attached_video_size() const { return m_attached_size; }
    void set_attached_chrome(Insets chrome) { m_chrome = chrome; }
    const Insets& chrome() const { return m_chrome; }

    // The card's content rectangle: where the drag or the desktop put it,
    // else docked at the content's top right, kept inside `content`.
    Rect rect(const Rect& content) const;

    // A drag of the card by its grip.
    void begin_drag(Point pointer, const Rect& content);
    // Moves the card with the pointer. Reports `LeftWindow` once per drag,
    // when an attached card's pointer leaves `content` or most of its
    // surface (`surface`, before this step) lies outside it.
    DragStep update_drag(Point pointer, const Rect& content, const Rect& surface);
    void end_drag();

    // The desktop shows the card on its own at `video`.
    void detach_to_desktop(const Rect& video);
    // The card returns to its dock, flying there from `video`.
    void reattach_to_app(const Rect& content, const Rect& video);
    // The window took the card back: docked at once, no flight.
    void confirm_app_adoption(const Rect& content);

    // Holds the hand-off at `per_mille` thousandths of its course (1000: at
    // rest), so a screenshot shows one fixed moment of it.
    void pin_handoff_for_visual_review(std::uint32_t per_mille);
    // The frame clock, seconds.
    void advance(double now) { m_now = now; }
    bool is_handoff_animating() const;

    // How the card is drawn now: moved by (dx, dy) and scaled about its
    // content rectangle's top-left corner.
    struct Presentation {
        double dx = 0;
        double dy = 0;
        double scale = 1;
        bool operator==(const Presentation&) const = default;
    };
    Presentation presentation(const Rect& content) const;

    bool operator==(const FloatingPlacement&) const = default;

private:
    double handoff_progress() const;
    Rect docked(const Rect& content) const;

    Mode m_mode = Mode::Attached;
    Size m_attached_size{240, 160};
    Insets m_chrome;
    // Where the user left an attached card, relative to the content's
    // top-left; the dock when absent.
    std::optional<Point> m_moved;
    Rect m_detached;
    bool m_dragging = false;
    bool m_left_reported = false;
    Point m_grab;  // pointer minus the card's origin when the drag began
    std::optional<Rect> m_handoff_from;
    double m_handoff_start = 0;
    double m_now = 0;
    std::optional<std::uint32_t> m_pinned;
};

}  // namespace kivo_ui
