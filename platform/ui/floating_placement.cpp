/*
 * Places a floating card either inside the app's content rect, docked at its top right or at an
 * offset the user dragged it to, or detached at a rect of its own on the desktop. A drag runs
 * begin_drag, any number of update_drag calls, then end_drag; update_drag reports once per drag
 * when the card is leaving the window. Reattaching starts a handoff whose progress is measured
 * from m_now; presentation turns that progress into an offset and scale that ease the card from
 * its old rect to its new one. protocol_rect and to_protocol convert between integer protocol
 * rects and the double rects used here.
 */
#include "platform/ui/floating_placement.h"

#include <algorithm>
#include <cmath>

namespace kivo_ui {

namespace floating_surface {

std::optional<Rect> protocol_rect(const std::optional<ProtocolRect>& rect) {
    // Larger than any desktop: a report like that is garbage, not a place.
    constexpr std::int32_t limit = 1 << 20;
    if (!rect) return std::nullopt;
    // The limit is 1 << 20 = 1048576; a zero or negative size, or a larger one, is rejected.
    if (rect->width <= 0 || rect->height <= 0 || rect->width > limit || rect->height > limit)
        return std::nullopt;
    if (std::abs(rect->x) > limit || std::abs(rect->y) > limit) return std::nullopt;
    return Rect{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
}

ProtocolRect to_protocol(const Rect& rect) {
    // lround rounds halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    return {std::int32_t(std::lround(rect.x)), std::int32_t(std::lround(rect.y)),
            std::int32_t(std::lround(rect.width)), std::int32_t(std::lround(rect.height))};
}

}  // namespace floating_surface

namespace {

constexpr double dock_margin = 16;

// Smoothstep on [0, 1]: 0.25 gives 0.15625, 0.5 gives 0.5, and its slope is zero at both ends.
double smooth(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

// Example: content from x 0 to 1000, chrome.right 8 and a card 320 wide give x = 1000 - 8 - 16 -
// 320 = 656.
Rect FloatingPlacement::docked(const Rect& content) const {
    double w = m_attached_size.width;
    double h = m_attached_size.height;
    return {content.right() - m_chrome.right - dock_margin - w, content.top() + m_chrome.top + dock_margin, w,
            h};
}

// m_moved is an offset from the content's origin, so a moved card follows the content when it
// moves.
Rect FloatingPlacement::rect(const Rect& content) const {
    if (m_mode == Mode::Detached) return m_detached;
    if (!m_moved) return docked(content);
    Rect r{content.left() + m_moved->x, content.top() + m_moved->y, m_attached_size.width,
           m_attached_size.height};
    // During a drag the card is not clamped, so it can follow the pointer out of the window.
    if (m_dragging) return r;
    // Kept inside the content with its chrome, the left and top edges
    // winning when the content is too small for the card.
    double max_x = content.right() - m_chrome.right - r.width;
    double max_y = content.bottom() - m_chrome.bottom - r.height;
    // min comes before max, so the left edge wins: with content 200 wide at x 0, no chrome and a
    // 300-wide card, max_x is -100 and x ends at 0.
    r.x = std::max(std::min(r.x, max_x), content.left() + m_chrome.left);
    r.y = std::max(std::min(r.y, max_y), content.top() + m_chrome.top);
    return r;
}

void FloatingPlacement::begin_drag(Point pointer, const Rect& content) {
    Rect now = rect(content);
    m_dragging = true;
    m_left_reported = false;
    m_grab = pointer - now.origin();
    m_handoff_from.reset();
    // Pinning the rect the card is shown at as the moved offset makes the first update continue
    // from where the card appears, docked or clamped.
    if (m_mode == Mode::Attached) m_moved = now.origin() - content.origin();
}

// Example of mostly_out: a 100x100 surface with a 100x40 part inside has 4000 < 5000 inside; an
// empty surface never counts as mostly out.
DragStep FloatingPlacement::update_drag(Point pointer, const Rect& content, const Rect& surface) {
    if (!m_dragging) return DragStep::None;
    Point origin = pointer - m_grab;
    if (m_mode == Mode::Detached) {
        m_detached.x = origin.x;
        m_detached.y = origin.y;
        return DragStep::Moved;
    }
    m_moved = origin - content.origin();
    Rect inside = surface.intersect(content);
    double area = surface.width * surface.height;
    bool mostly_out = area > 0 && inside.width * inside.height < area / 2;
    if (!m_left_reported && (!content.contains(pointer) || mostly_out)) {
        m_left_reported = true;
        return DragStep::LeftWindow;
    }
    return DragStep::Moved;
}

void FloatingPlacement::end_drag() {
    m_dragging = false;
}

void FloatingPlacement::detach_to_desktop(const Rect& video) {
    m_mode = Mode::Detached;
    m_detached = video;
    m_handoff_from.reset();
}

// Clearing m_moved sends the card back to its docked place, and the handoff animates it there from
// the video rect.
void FloatingPlacement::reattach_to_app(const Rect& content, const Rect& video) {
    (void)content;
    m_mode = Mode::Attached;
    m_moved.reset();
    m_dragging = false;
    m_handoff_from = video;
    m_handoff_start = m_now;
}

void FloatingPlacement::confirm_app_adoption(const Rect& content) {
    (void)content;
    m_mode = Mode::Attached;
    m_moved.reset();
    m_dragging = false;
    m_handoff_from.reset();
}

// Freezes the handoff at a fraction: 250 shows it a quarter done, and values above 1000 count as
// 1000.
void FloatingPlacement::pin_handoff_for_visual_review(std::uint32_t per_mille) {
    m_pinned = std::min<std::uint32_t>(per_mille, 1000);
}

double FloatingPlacement::handoff_progress() const {
    if (!m_handoff_from) return 1;
    if (m_pinned) return *m_pinned / 1000.0;
    return std::clamp((m_now - m_handoff_start) / handoff_seconds, 0.0, 1.0);
}

// A pinned handoff is never reported as animating, even when its progress is below 1.
bool FloatingPlacement::is_handoff_animating() const {
    return m_handoff_from && !m_pinned && handoff_progress() < 1;
}

// Example: moving from a 640-wide rect to a 320-wide one gives from_scale 2; at p = 0.5, e is 0.5,
// the scale is 1.5 and the offsets are half the distance between the two rects.
FloatingPlacement::Presentation FloatingPlacement::presentation(const Rect& content) const {
    double p = handoff_progress();
    if (!m_handoff_from || p >= 1 || m_mode != Mode::Attached) return {};
    Rect to = rect(content);
    double e = smooth(p);
    Presentation out;
    out.dx = (m_handoff_from->x - to.x) * (1 - e);
    out.dy = (m_handoff_from->y - to.y) * (1 - e);
    double from_scale = to.width > 0 ? m_handoff_from->width / to.width : 1;
    out.scale = from_scale + (1 - from_scale) * e;
    return out;
}

}  // namespace kivo_ui
