// Input: what a click on each target does, pointer swipes on channel rows,
// the wheel and the list's keys.
#include <algorithm>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/keyboard.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/doc/ids.h"

namespace chat::app {

namespace {

// Splits "a:b" at its first colon.
std::pair<std::string_view, std::string_view> split_pair(std::string_view rest) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, colon), rest.substr(colon + 1)};
}

}  // namespace

void ChatApp::activate(std::string_view id, kivo_ui::Point at) {
    clear_transient();
    // The share-a-file popup lies over everything but the tooltip.
    if (id == target::dismiss && sharing.popup_open) {
        menu.menu.close();
        attachments::close_picker(sharing);
        return;
    }
    if (id == target::attach) return open_share_popup();
    if (auto path = target::after(id, target::attach_pick)) {
        if (!sharing.pending_import) start_import(current_channel, *path);
        return;
    }
    if (activate_composer_target(*this, id, at)) return;
    if (id == target::inbox) return enter_inbox();
    if (id == target::current_context) return leave_inbox_to_context();
    if (id == target::toggle_navigation) {
        sidebar_slide.user_override = !sidebar_slide.target_visible(narrow);
        return;
    }
    if (id == target::toggle_details) {
        right_slide.user_override = !right_slide.target_visible(compact);
        return;
    }
    if (id == target::jump_to_latest) return scroll_to_latest();
    if (id == target::dismiss) {
        // One layer at a time, the topmost first.
        if (history_popup)
            history_popup.reset();
        else if (narrow && sidebar_slide.user_override == true)
            sidebar_slide.user_override = false;
        else if (compact && right_slide.user_override == true)
            right_slide.user_override = false;
        return;
    }
    if (target::after(id, target::message)) {
        history_popup.reset();
        return;
    }
    if (auto channel = target::after(id, target::channel)) return select_channel_row(*channel);
    if (auto channel = target::after(id, target::voice_channel)) {
        if (!may_write() || (call.in_call && call.call_channel == *channel)) return;
        if (call.in_call) dispatch({ChatAction::LeaveCall{call.call_channel, local_user}});
        dispatch({ChatAction::JoinCall{std::string(*channel), local_user}});
        call.in_call = true;
        call.call_channel = std::string(*channel);
        refresh();
        return;
    }
    if (auto category = target::after(id, target::category_toggle)) {
        if (!may_write()) return;
        auto it = std::find_if(categories.begin(), categories.end(),
                               [&](const CategoryInfo& c) { return c.id == *category; });
        if (it == categories.end()) return;
        dispatch({ChatAction::SetCategoryCollapsed{it->id, !it->collapsed}});
        refresh();
        return;
    }
    if (auto rest = target::after(id, target::add_channel)) {
        if (!may_write()) return;
        auto [workspace, category] = split_pair(*rest);
        std::string channel = new_id("c_");
        dispatch({ChatAction::CreateChannel{std::string(workspace), std::string(category), channel,
                                            "new-channel", ChannelKind::Text}});
        rename_target = RenameTarget{RenameKind::Channel, channel, "new-channel"};
        refresh();
        return;
    }
    if (auto workspace = target::after(id, target::add_category)) {
        if (!may_write()) return;
        std::string category = new_id("cat_");
        dispatch({ChatAction::CreateCategory{std::string(*workspace), category, "New Category"}});
        rename_target = RenameTarget{RenameKind::Category, category, "New Category"};
        refresh();
        return;
    }
    if (auto rest = target::after(id, target::reaction)) {
        if (!may_write()) return;
        auto [message, emoji] = split_pair(*rest);
        auto it = std::find_if(messages.begin(), messages.end(),
                               [&](const MessageInfo& m) { return m.id == message; });
        if (it == messages.end()) return;
        bool mine = std::any_of(it->reactions.begin(), it->reactions.end(), [&](const ReactionGroup& g) {
            return g.emoji == emoji && std::find(g.users.begin(), g.users.end(), local_user) != g.users.end();
        });
        if (mine)
            dispatch({ChatAction::RemoveReaction{current_channel, std::string(message), std::string(emoji),
                                                 local_user}});
        else
            dispatch({ChatAction::AddReaction{current_channel, std::string(message), std::string(emoji),
                                              local_user}});
        refresh();
        return;
    }
    if (auto message = target::after(id, target::open_thread)) {
        if (open_thread == *message) {
            open_thread.reset();
            thread_focus = false;
        } else {
            open_thread = std::string(*message);
            thread_focus = true;
            right_slide.user_override = true;
        }
        return;
    }
    if (auto message = target::after(id, target::edit_history)) {
        history_popup = HistoryPopup{std::string(*message), at};
        return;
    }
    if (id == target::call_mute || id == target::call_deafen) {
        if (!may_write() || !call.in_call) return;
        if (id == target::call_mute)
            call.muted = !call.muted;
        else
            call.deafened = !call.deafened;
        dispatch({ChatAction::SetCallState{call.call_channel, local_user, !call.muted, call.muted,
                                           call.deafened, call.audio_only}});
        refresh();
        return;
    }
}

void ChatApp::finish_swipe() {
    if (!swipe) return;
    Swipe done = *swipe;
    swipe.reset();
    switch (swipe_outcome(done.offset())) {
        case SwipeOutcome::Activate:
            activate(target::with(target::channel, done.channel), done.current);
            break;
        case SwipeOutcome::Delete:
            clear_transient();
            if (!may_write()) break;
            dispatch({ChatAction::DeleteChannel{done.channel}});
            refresh();
            break;
        case SwipeOutcome::Nothing:
            break;
    }
}

kivo_ui::EventResult ChatApp::handle_event(const kivo_ui::Event& event, kivo_ui::EventContext& ctx) {
    using kivo_ui::EventKind;
    using kivo_ui::EventResult;
    if (std::optional<EventResult> routed = route_input(*this, event, ctx)) return *routed;
    switch (event.kind) {
        case EventKind::PointerDown: {
            if (event.button != kivo_ui::MouseButton::Primary || !ctx.regions) return EventResult::Ignored;
            const kivo_ui::HitRegion* hit = kivo_ui::hit_test(*ctx.regions, event.position);
            if (!hit) return EventResult::Ignored;
            if (auto channel = target::after(hit->target, target::channel)) {
                // Rows of the current workspace's live channels can be swiped away;
                // the decision waits for the release.
                std::size_t index = 0;
                for (const ChannelRow& row : channels) {
                    if (row.info.workspace != current_workspace || row.info.archived) continue;
                    if (row.info.id == *channel) {
                        swipe = Swipe{event.position, event.position, row.info.id, index, !inbox_mode};
                        return EventResult::Handled;
                    }
                    ++index;
                }
            }
            activate(hit->target, event.position);
            return EventResult::Handled;
        }
        case EventKind::PointerMove:
            if (swipe) {
                swipe->current = event.position;
                return EventResult::Handled;
            }
            return EventResult::Ignored;
        case EventKind::PointerUp:
            if (!swipe) return EventResult::Ignored;
            swipe->current = event.position;
            finish_swipe();
            return EventResult::Handled;
        case EventKind::Wheel: {
            double lines = event.wheel_y;
            if (lines == 0) return EventResult::Ignored;
            scroll.scroll_offset += lines * 44 * interface_scale;
            if (lines > 0) scroll.follow_latest = false;
            return EventResult::Handled;
        }
        case EventKind::KeyDown:
            if (event.key == kivo_ui::Key::End && event.modifiers.ctrl) {
                scroll_to_latest();
                return EventResult::Handled;
            }
            if (event.key == kivo_ui::Key::Escape && history_popup) {
                history_popup.reset();
                return EventResult::Handled;
            }
            return EventResult::Ignored;
        default:
            return EventResult::Ignored;
    }
}

}  // namespace chat::app
