// Where the window meets the call view: the scene built from the state, the
// call's share of the layout pass, dragging the card, and the floating
// surface the card becomes on the desktop.
#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/launch_record.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/render_call/call_view.h"
#include "apps/chat/src/render_call/call_window.h"

namespace chat::app {

namespace rc = chat::render_call;

// Builds the scene fresh from state on every call. Outside a call, only in_call is set and
// everything else keeps its default.
rc::CallScene ChatApp::call_scene(double interface_scale) const {
    const ChatState& st = m_state;
    const LocalCall& call = st.call;
    rc::CallScene scene;
    scene.in_call = call.in_call;
    if (!call.in_call) return scene;
    scene.expanded = call.call_expanded;
    scene.roster_expanded = call.roster_expanded;
    scene.muted = call.muted;
    scene.deafened = call.deafened;
    scene.audio_only = call.audio_only;
    scene.sharing_screen = call.sharing_screen;
    scene.may_write = st.may_write();
    scene.channel = call.call_channel;
    const ChannelRow* row = st.find_channel(call.call_channel);
    // Falls back to "Call" when the call's channel has no row.
    scene.title = row ? row->info.name : std::string("Call");
    scene.local_user = st.local_user;
    // The roster stays empty unless voice holds an entry for the call channel.
    if (auto it = st.voice.find(call.call_channel); it != st.voice.end()) scene.roster = it->second;
    auto name_of = [&](std::string_view user) { return author_display_name(user, st.local_user, st.people); };
    // Tiles come from the roster, with names resolved through author_display_name. The presenter
    // is then picked from those tiles.
    scene.tiles = rc::call_tiles(call, st.local_user, scene.roster, st.people, name_of);
    scene.presenter = rc::presenter_of(scene.tiles);
    scene.status_line = st.status_line;
    scene.hovered = st.hovered;
    scene.roster_t = call.window.roster_t;
    scene.interface_scale = interface_scale;
    scene.labels = {t("chat-call-mute"),     t("chat-call-unmute"),     t("chat-call-deafen"),
                    t("chat-call-undeafen"), t("chat-call-audio-only"), "Share screen",
                    t("chat-call-collapse"), t("chat-call-leave")};
    // Dereferences call_media without a check, so it must be set whenever a call is in progress.
    const CallMedia& media = *m_services.call_media;
    scene.pictures = {&media.camera_pictures(), &media.screen_pictures(), media.self_view()};
    return scene;
}

// The stage rect spans the main column from the list's top to its bottom. The card rect spans the
// full window width from that same top.
void ChatApp::lay_out_call(const kivo_ui::LayoutContext& ctx) {
    double s = ctx.theme->interface_scale;
    // The stage covers the main column below its header, which keeps the
    // channel's title and the navigation button reachable; the card floats
    // over the whole window below the header row.
    const kivo_ui::Rect& main = m_layout.cols.main;
    double top = m_layout.list.top();
    kivo_ui::Rect content = kivo_ui::Rect::from_ltrb(main.left(), top, main.right(), main.bottom());
    kivo_ui::Rect card_content =
        kivo_ui::Rect::from_ltrb(ctx.window.left(), top, ctx.window.right(), ctx.window.bottom());
    LocalCall& call = m_state.call;
    // Only for an attached, unexpanded card are the video size and chrome pushed into placement,
    // and this has to happen before lay_out_call reads call.window.
    if (call.in_call && !call.call_expanded) {
        call.window.placement.set_attached_video_size(rc::attached_video_size(card_content));
        call.window.placement.set_attached_chrome(rc::card_chrome(call.window.roster_t, s));
    }
    m_layout.call =
        rc::lay_out_call(call_scene(s), call.window, content, card_content, *ctx.theme, *ctx.text);
}

void ChatApp::draw_call(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) const {
    const rc::CallLayout& laid = m_layout.call;
    // Draws nothing unless there is a stage or a card placed inside the window. A card outside the
    // window is left to draw_floating_surfaces.
    if (!laid.stage && !(laid.card && laid.card_in_window)) return;
    rc::CallScene scene = call_scene(frame.theme->interface_scale);
    // The stage takes precedence; the in-window card is drawn only when there is no stage.
    if (laid.stage)
        rc::draw_stage(canvas, frame, scene, *laid.stage);
    else
        rc::draw_floating_call(canvas, frame, scene, *laid.card);
}

void ChatApp::draw_floating_surfaces(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) {
    // The card is dereferenced below, so this relies on call_surfaces returning a surface only
    // when a card is laid out.
    if (rc::call_surfaces(m_state.call, m_layout.call).empty()) return;
    rc::CallScene scene = call_scene(frame.theme->interface_scale);
    rc::draw_floating_call(canvas, frame, scene, *m_layout.call.card);
    // The surface's controls answer like the window's.
    m_services.last_frame.regions = frame.regions;
}

std::optional<kivo_ui::Rect> ChatApp::floating_rect() const {
    std::vector<kivo_ui::FloatingSurface> surfaces = rc::call_surfaces(m_state.call, m_layout.call);
    if (surfaces.empty()) return std::nullopt;
    // Only the first surface's rect is reported.
    return surfaces.front().rect;
}

std::vector<kivo_ui::FloatingSurface> ChatApp::floating_surfaces() const {
    return rc::call_surfaces(m_state.call, m_layout.call);
}

std::optional<kivo_ui::DetachRequest> ChatApp::take_detach_request() {
    // The exchange clears the pending request, so each detach is handed out once and the next call
    // returns nullopt until another is queued.
    return std::exchange(m_state.call.window.pending_detach, std::nullopt);
}

void ChatApp::handle_surface_event(const kivo_ui::SurfaceEvent& event) {
    // An empty rect stands in for the video when no card is laid out.
    kivo_ui::Rect video = m_layout.call.card ? m_layout.call.card->video : kivo_ui::Rect{};
    rc::handle_call_surface_event(m_state.call, event, m_layout.call.card_content, video);
    // Marks the layout dirty so the next pass places the card from the updated call state.
    m_state.layout_dirty = true;
}

std::optional<kivo_ui::EventResult> ChatApp::handle_call_drag(const kivo_ui::Event& event,
                                                              const kivo_ui::EventContext& ctx) {
    using kivo_ui::EventKind;
    LocalCall& call = m_state.call;
    // Read before the press is handled, so the press that starts a drag never also counts as a
    // move.
    bool dragging = call.window.placement.dragging();
    // A primary press starts a drag only when the region under the pointer is the floating grip.
    // Any other press returns nullopt so other handlers can take it.
    if (event.kind == EventKind::PointerDown && event.button == kivo_ui::MouseButton::Primary &&
        ctx.regions) {
        const kivo_ui::HitRegion* hit = kivo_ui::hit_test(*ctx.regions, event.position);
        if (!hit || hit->target != rc::floating_grip) return std::nullopt;
        rc::begin_card_drag(call, event.position, m_layout.call.card_content);
        return kivo_ui::EventResult::Handled;
    }
    // Moves and releases are claimed only while a drag is active and a card is laid out.
    if (!dragging || !m_layout.call.card) return std::nullopt;
    if (event.kind == EventKind::PointerMove) {
        // Each move updates the card position against the card area and the current card, then
        // requests a relayout.
        rc::update_card_drag(call, event.position, m_layout.call.card_content, *m_layout.call.card, app_id);
        m_state.layout_dirty = true;
        return kivo_ui::EventResult::Handled;
    }
    // Release ends the drag, and the layout is marked dirty so the card settles at its final
    // place.
    if (event.kind == EventKind::PointerUp) {
        rc::end_card_drag(call);
        m_state.layout_dirty = true;
        return kivo_ui::EventResult::Handled;
    }
    return std::nullopt;
}

}  // namespace chat::app
