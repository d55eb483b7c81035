/*
 * Drives the collapsed call card's window state. Each frame, step_call_window advances the
 * placement and eases roster_t toward the roster's open or closed value, and the drag functions
 * move the placement, leaving a DetachRequest in pending_detach once a drag leaves the window.
 * Desktop replies come back through handle_call_surface_event, which detaches, confirms or
 * reattaches the placement. call_surfaces lists the card's surface while it is pinned or detached.
 * stage_floating_call builds the screenshot situations with these same functions and then freezes
 * the hand-off.
 */
#include "apps/chat/src/render_call/call_window.h"

#include <algorithm>
#include <charconv>

namespace chat::render_call {

using kivo_ui::Rect;

namespace {

// The roster opens and closes over a quarter of a second.
constexpr double roster_seconds = 0.25;

// A surface is listed only for a collapsed card in a call, and then only when it is pinned or
// already on the desktop; an expanded call lists none even while detached.
bool surface_listed(const LocalCall& call) {
    return call.in_call && !call.call_expanded &&
           (call.window.surface_pinned || call.window.placement.is_detached());
}

}  // namespace

// The channel in the id lets handle_call_surface_event drop events for another call's surface,
// e.g. "chat-call:c_other" while in c_huddle.
std::optional<std::string> call_surface_id(const LocalCall& call) {
    if (!call.in_call) return std::nullopt;
    return "chat-call:" + call.call_channel;
}

std::vector<kivo_ui::FloatingSurface> call_surfaces(const LocalCall& call, const CallLayout& layout) {
    // Without a laid-out card there is no rectangle to give the desktop; the pinned flag travels
    // with the surface.
    if (!surface_listed(call) || !layout.card) return {};
    return {{*call_surface_id(call), layout.card->surface, call.window.surface_pinned}};
}

bool step_call_window(LocalCall& call, double now, double dt) {
    CallWindowState& w = call.window;
    // The placement's clock advances first, and even when the roster is pinned, so drags and
    // hand-offs keep running.
    w.placement.advance(now);
    bool roster_moving = false;
    // A pinned roster_t, as the screenshot situations set it, is held where it was put and never
    // counts as moving.
    if (!w.roster_pinned) {
        double target = call.roster_expanded ? 1.0 : 0.0;
        // Negative dt is clamped to zero so a clock going backwards never reverses the animation;
        // dt 0.1 gives a step of 0.4, so a full swing takes 0.25 s.
        double step = std::max(dt, 0.0) / roster_seconds;
        // Each branch stops at the target: from 0.9 with a step of 0.4 toward 1 it lands on
        // exactly 1, and the roster then stops reporting movement.
        if (w.roster_t < target) w.roster_t = std::min(target, w.roster_t + step);
        if (w.roster_t > target) w.roster_t = std::max(target, w.roster_t - step);
        roster_moving = w.roster_t != target;
    }
    // False only when the roster has settled and the placement is neither being dragged nor
    // handing off, so the caller can stop asking for frames.
    return roster_moving || w.placement.dragging() || w.placement.is_handoff_animating();
}

void begin_card_drag(LocalCall& call, kivo_ui::Point pointer, const Rect& content) {
    // Drags start only on the collapsed card; an expanded call has no card to grab.
    if (!call.in_call || call.call_expanded) return;
    call.window.placement.begin_drag(pointer, content);
}

void update_card_drag(LocalCall& call, kivo_ui::Point pointer, const Rect& content, const CardLayout& card,
                      std::string_view app_id) {
    if (!call.in_call) return;
    // Only a LeftWindow step records a request; the drag test shows a further move outside does
    // not repeat it.
    kivo_ui::DragStep step = call.window.placement.update_drag(pointer, content, card.surface);
    if (step != kivo_ui::DragStep::LeftWindow) return;
    // The request carries the placement's current rectangle and the surface size from the layout.
    Rect video = call.window.placement.rect(content);
    call.window.pending_detach = kivo_ui::DetachRequest{
        *call_surface_id(call), "Active call", std::string(app_id), "active-call:" + call.call_channel, video,
        card.surface.size()};
}

void end_card_drag(LocalCall& call) {
    // Ends the drag without checking in_call, so a drag is released even if the call ended
    // meanwhile.
    call.window.placement.end_drag();
}

void handle_call_surface_event(LocalCall& call, const kivo_ui::SurfaceEvent& event, const Rect& content,
                               const Rect& video) {
    std::optional<std::string> id = call_surface_id(call);
    // Events for any other surface id, and any event while not in a call, are ignored.
    if (!id || event.surface_id != *id) return;
    CallWindowState& w = call.window;
    using kivo_ui::SurfaceEventKind;
    switch (event.kind) {
        // Placed detaches only when protocol_rect accepts the rectangle (the tests show a
        // zero-width one leaves the card attached). detached_shown copies the event's own flag, so
        // a surface placed hidden stays hidden.
        case SurfaceEventKind::Placed:
            if (std::optional<Rect> rect = kivo_ui::floating_surface::protocol_rect(event.rect)) {
                w.placement.detach_to_desktop(*rect);
                w.detached_shown = event.shown;
            }
            break;
        case SurfaceEventKind::Shown:
            // A Shown event carrying a rectangle changes nothing, and one arriving while attached
            // confirms nothing; only a Shown without a rectangle on a detached card sets both
            // flags.
            if (kivo_ui::floating_surface::protocol_rect(event.rect)) break;
            if (w.placement.is_detached()) {
                w.detach_confirmed = true;
                w.detached_shown = true;
            }
            break;
        case SurfaceEventKind::Adopted:
            // Adoption needs only the content rectangle, while a return or close also passes
            // video, the card's current rectangle; the return test shows the card then animating
            // back to the dock from there.
            w.placement.confirm_app_adoption(content);
            break;
        case SurfaceEventKind::ReturnRequested:
        case SurfaceEventKind::Closed:
            w.placement.reattach_to_app(content, video);
            break;
    }
}

void stage_floating_call(LocalCall& call, std::string_view scenario, const Rect& content, const Rect& video,
                         double scale) {
    // Names outside the "floating-call" family return at once, so other screenshots leave the call
    // untouched.
    if (!scenario.starts_with("floating-call")) return;
    CallWindowState& w = call.window;
    if (scenario == "floating-call-attached") {
        // The attached situation only freezes the hand-off; the card stays docked.
        w.placement.pin_handoff_for_visual_review(1000);
        return;
    }
    // Every other situation starts detached at (760, 300) scaled, with the laid-out video size; at
    // scale 1 with a 240 by 170 video that is {760, 300, 240, 170}.
    Rect detached{760 * scale, 300 * scale, video.width, video.height};
    w.placement.set_attached_video_size(video.size());
    w.placement.detach_to_desktop(detached);
    w.detached_shown = true;
    // Confirmation follows only a detach that took, as a Shown event would give it.
    if (w.placement.is_detached()) w.detach_confirmed = true;

    bool returning = scenario == "floating-call-returning" || scenario == "floating-call-returned";
    constexpr std::string_view collapse = "floating-call-collapse-";
    if (scenario.starts_with(collapse)) {
        std::string_view digits = scenario.substr(collapse.size());
        unsigned long n = 0;
        // The suffix must be non-empty and all digits: "floating-call-collapse-250" parses to 250,
        // while "-soon" or "-25x" change nothing.
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (err == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
            call.roster_expanded = false;
            // n is capped at 1000 and counts thousandths of the collapse: 250 gives roster_t 0.75,
            // and 1000 or more gives 0. The pin makes step_call_window hold that value.
            w.roster_t = 1.0 - double(std::min<unsigned long>(n, 1000)) / 1000.0;
            w.roster_pinned = true;
        }
    }
    if (returning) {
        // The grab point is 18 above the centre of the detached card's top edge, the drop is at
        // (724, 210) scaled; the drag is left open.
        kivo_ui::Point grip{detached.center().x, detached.top() - 18 * scale};
        w.placement.begin_drag(grip, content);
        // The surface rectangle is rebuilt from the detached video and roster_t, as the layout
        // would give it to update_card_drag.
        Rect surface = surface_rect(card_rect(detached, w.roster_t, scale), scale);
        w.placement.update_drag({724 * scale, 210 * scale}, content, surface);
        // The returned situation then asks to go back, passing the current rectangle as the video,
        // which reattaches the card partway through its hand-off.
        if (scenario == "floating-call-returned") {
            kivo_ui::SurfaceEvent back{kivo_ui::SurfaceEventKind::ReturnRequested, *call_surface_id(call),
                                       std::nullopt, false};
            handle_call_surface_event(call, back, content, w.placement.rect(content));
        }
    }
    // The hand-off is pinned at 500 for the returning situations and 1000 for the others; the
    // tests then see it no longer animating.
    w.placement.pin_handoff_for_visual_review(returning ? 500 : 1000);
}

}  // namespace chat::render_call
