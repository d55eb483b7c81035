// Input: what a click on each target does, pointer swipes on channel rows,
// the wheel and the list's keys.
#include <algorithm>

#include "apps/chat/src/app/call_host.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/keyboard.h"
#include "apps/chat/src/app/search_palette.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/media/call_control.h"

namespace chat::app {

void ChatApp::activate(std::string_view target_id, kivo_ui::Point at) {
    // Ids that parse_target cannot read are dropped without any effect, not even clear_transient.
    if (std::optional<Target> target = parse_target(target_id)) activate(*target, at);
}

void ChatApp::activate(const Target& target, kivo_ui::Point at) {
    m_thread.check();
    namespace t = chat::app::target;
    ChatState& st = m_state;
    ChatCallHost call_host(*this);
    // clear_transient runs for every parsed target, including the ones whose case below does
    // nothing.
    clear_transient();
    // The share-a-file popup lies over everything but the tooltip.
    if (std::holds_alternative<t::Dismiss>(target) && st.sharing.popup_open) {
        m_services.menu.close();
        attachments::close_picker(st.sharing);
        return;
    }
    // Activating anything else takes an open menu down.
    if (!std::holds_alternative<t::AttachPick>(target)) m_services.menu.close();
    // Clicking the open thread's message closes the thread; clicking another message switches to
    // it, focuses the thread composer and sets the right panel's user override.
    auto toggle_thread = [&](const std::string& message) {
        if (st.open_thread == message) {
            st.open_thread.reset();
            st.thread_focus = false;
        } else {
            st.open_thread = message;
            st.thread_focus = true;
            st.right_slide.user_override = true;
        }
    };
    std::visit(
        Overloaded{
            [&](const t::Attach&) { open_share_popup(); },
            [&](const t::AttachPick& pick) {
                // A pick while an import is still pending is ignored, and start_import's refusal
                // result is not used here.
                if (!st.sharing.pending_import) start_import(st.current_channel, pick.path);
            },
            [&](const t::Send&) { send_from_composer(*this); },
            [&](const t::Composer&) { st.thread_focus = false; },
            [&](const t::ThreadComposer&) { st.thread_focus = st.open_thread.has_value(); },
            [&](const t::MessageEdit&) {},
            [&](const t::ComposerEmoji&) { open_emoji_picker(*this, std::nullopt, at); },
            [&](const t::AddReaction& r) { open_emoji_picker(*this, r.message, at); },
            [&](const t::EmojiChoice& e) { pick_emoji(*this, e.emoji); },
            [&](const t::EditSave&) { save_edit(*this); },
            [&](const t::EditCancel&) { cancel_edit(*this); },
            [&](const t::CloseThread&) {
                st.open_thread.reset();
                st.thread_focus = false;
            },
            [&](const t::SearchDismiss&) { close_palette(*this); },
            [&](const t::SearchQuery&) {},
            [&](const t::SearchHit& hit) { (void)open_palette_hit(*this, hit.index); },
            [&](const t::Inbox&) { enter_inbox(); },
            [&](const t::CurrentContext&) { leave_inbox_to_context(); },
            [&](const t::ToggleNavigation&) {
                // The override becomes the opposite of what target_visible reports for the current
                // narrow flag, which flips the sidebar from whatever it shows now.
                st.sidebar_slide.user_override = !st.sidebar_slide.target_visible(st.narrow);
            },
            [&](const t::ToggleDetails&) {
                // The same flip for the right panel, judged by the compact flag.
                st.right_slide.user_override = !st.right_slide.target_visible(st.compact);
            },
            [&](const t::CloseDetails&) { st.right_slide.user_override = false; },
            [&](const t::JumpToLatest&) { scroll_to_latest(); },
            [&](const t::Dismiss&) {
                // One layer at a time, the topmost first.
                if (st.composer.picker.open)
                    st.composer.picker = EmojiPicker{};
                else if (st.history_popup)
                    st.history_popup.reset();
                else if (st.narrow && st.sidebar_slide.user_override == true)
                    st.sidebar_slide.user_override = false;
                else if (st.compact && st.right_slide.user_override == true)
                    st.right_slide.user_override = false;
            },
            [&](const t::MessageBody&) { st.history_popup.reset(); },
            [&](const t::Channel& c) { select_channel_row(c.id); },
            [&](const t::VoiceChannel& c) {
                // Each call change is followed by a refresh so that the caches read the updated
                // call state.
                join_call(st.call, call_host, c.id);
                refresh();
            },
            [&](const t::CategoryToggle& c) {
                // View-only users and unknown category ids change nothing; otherwise the inverted
                // collapsed flag is written to the document.
                if (!st.may_write()) return;
                auto it = std::find_if(st.categories.begin(), st.categories.end(),
                                       [&](const CategoryInfo& info) { return info.id == c.id; });
                if (it == st.categories.end()) return;
                dispatch({ChatAction::SetCategoryCollapsed{it->id, !it->collapsed}});
                refresh();
            },
            [&](const t::AddChannel& add) {
                if (!st.may_write()) return;
                // The new channel gets a fresh "c_" id and the placeholder name, and rename_target
                // points at it so that it can be renamed right away.
                std::string channel = new_id("c_");
                dispatch({ChatAction::CreateChannel{add.workspace, add.category, channel, "new-channel",
                                                    ChannelKind::Text}});
                st.rename_target = RenameTarget{RenameKind::Channel, channel, "new-channel"};
                refresh();
            },
            [&](const t::AddCategory& add) {
                if (!st.may_write()) return;
                // Same pattern for categories, with a "cat_" id and the placeholder "New
                // Category".
                std::string category = new_id("cat_");
                dispatch({ChatAction::CreateCategory{add.workspace, category, "New Category"}});
                st.rename_target = RenameTarget{RenameKind::Category, category, "New Category"};
                refresh();
            },
            [&](const t::Reaction& r) {
                if (!st.may_write()) return;
                const MessageInfo* m = st.find_message(r.message);
                if (!m) return;
                // The reaction counts as mine when the group for this emoji already lists the
                // local user; clicking then removes it, and otherwise adds it, always in the
                // current channel.
                bool mine =
                    std::any_of(m->reactions.begin(), m->reactions.end(), [&](const ReactionGroup& g) {
                        return g.emoji == r.emoji &&
                               std::find(g.users.begin(), g.users.end(), st.local_user) != g.users.end();
                    });
                if (mine)
                    dispatch(
                        {ChatAction::RemoveReaction{st.current_channel, r.message, r.emoji, st.local_user}});
                else
                    dispatch(
                        {ChatAction::AddReaction{st.current_channel, r.message, r.emoji, st.local_user}});
                refresh();
            },
            [&](const t::OpenThread& o) { toggle_thread(o.message); },
            [&](const t::AgentWorkToggle& a) {
                // erase returns 0 when the message was not expanded, so the insert runs only then,
                // which makes this a toggle.
                if (!st.expanded_work.erase(a.message)) st.expanded_work.insert(a.message);
            },
            [&](const t::EditHistory& e) {
                // The history popup is anchored at the click position `at`.
                st.history_popup = HistoryPopup{e.message, at};
            },
            [&](const t::Call& c) {
                switch (c.control) {
                    case t::CallControl::Participants:
                        toggle_roster(st.call);
                        break;
                    case t::CallControl::Mute:
                        toggle_mute(st.call, call_host);
                        break;
                    case t::CallControl::Deafen:
                        toggle_deafen(st.call, call_host);
                        break;
                    case t::CallControl::AudioOnly:
                        toggle_audio_only(st.call, call_host);
                        break;
                    case t::CallControl::ShareScreen:
                        toggle_screen_share(st.call, call_host);
                        break;
                    case t::CallControl::Expand:
                        toggle_expanded(st.call, call_host);
                        break;
                    case t::CallControl::Leave:
                        leave_call(st.call, call_host);
                        break;
                }
                // The refresh follows every call control, including the roster toggle.
                refresh();
            },
            [&](const t::StartCall&) {
                start_or_open_call(st.call, call_host);
                refresh();
            },
            [&](const t::DismissNotice&) { st.save.notice_dismissed = true; },
            [&](const t::Link& l) { open_link(l.message, l.index); },
            [&](const t::OpenAttachment& a) { export_attachment(a.message, ExportPurpose::Open); },
            [&](const t::SaveAttachment& a) { export_attachment(a.message, ExportPurpose::Save); },
            [&](const t::Rename&) {},
            [&](const t::Surface&) {},
        },
        target);
}

// The swipe is cleared before acting, so activate and refresh run with no swipe in progress.
void ChatApp::finish_swipe() {
    if (!m_state.swipe) return;
    Swipe done = *m_state.swipe;
    m_state.swipe.reset();
    // The offset from press to release alone picks the outcome.
    switch (swipe_outcome(done.offset())) {
        case SwipeOutcome::Activate:
            // An Activate outcome behaves like a click on the row at the release point.
            activate(Target{target::Channel{done.channel}}, done.current);
            break;
        case SwipeOutcome::Delete:
            // Transient UI is cleared even when a view-only user's delete is refused.
            clear_transient();
            if (!m_state.may_write()) break;
            dispatch({ChatAction::DeleteChannel{done.channel}});
            refresh();
            break;
        case SwipeOutcome::Nothing:
            break;
    }
}

std::optional<kivo_ui::EventResult> ChatApp::take_desktop_input(const kivo_ui::Event& event,
                                                                kivo_ui::EventContext& ctx) {
    using kivo_ui::EventKind;
    using kivo_ui::EventResult;
    switch (event.kind) {
        case EventKind::FileDropped:
            // A dropped file counts as handled only when its import was accepted.
            return share_dropped_file(event.text) ? EventResult::Handled : EventResult::Ignored;
        case EventKind::NotificationActivated:
            // A notification click is always reported as handled, even when its channel no longer
            // exists.
            open_notified_channel(event.text);
            return EventResult::Handled;
        case EventKind::KeyDown: {
            // Ctrl+V with no text to paste shares the clipboard's picture;
            // text goes to the field as always.
            bool paste = event.key == kivo_ui::Key::Character && event.character == 'v' &&
                         event.modifiers.ctrl && !event.modifiers.shift && !event.modifiers.alt;
            // Ctrl+V is left to the focused field while the palette, a message edit, a rename or
            // the thread composer is active.
            if (!paste || m_state.palette.open || m_state.editing_message || m_state.rename_target ||
                m_state.thread_focus)
                return std::nullopt;
            // The window's own clipboard stands in when the context supplies none.
            kivo_ui::Clipboard& clipboard = ctx.clipboard ? *ctx.clipboard : m_services.own_clipboard;
            if (!clipboard.text().empty()) return std::nullopt;
            // A refused picture yields nullopt rather than Ignored, so the event continues down
            // the normal input path.
            return paste_picture() ? std::optional(EventResult::Handled) : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// The order is fixed: a call-card drag first, then desktop input, then route_input, and only then
// the pointer, wheel and key handling below.
kivo_ui::EventResult ChatApp::handle_event(const kivo_ui::Event& event, kivo_ui::EventContext& ctx) {
    m_thread.check();
    using kivo_ui::EventKind;
    using kivo_ui::EventResult;
    // Hover follows the pointer from the next update on, over what the last
    // frame drew.
    if (event.kind == EventKind::PointerMove || event.kind == EventKind::PointerDown ||
        event.kind == EventKind::PointerUp)
        m_services.last_frame.pointer = event.position;
    else if (event.kind == EventKind::PointerLeave)
        m_services.last_frame.pointer.reset();
    if (std::optional<EventResult> dragged = handle_call_drag(event, ctx)) return *dragged;
    if (std::optional<EventResult> picture = take_desktop_input(event, ctx)) return *picture;
    if (std::optional<EventResult> routed = route_input(*this, event, ctx)) return *routed;
    switch (event.kind) {
        case EventKind::PointerDown: {
            // Only primary presses over a region the last frame recorded can activate anything.
            if (event.button != kivo_ui::MouseButton::Primary || !ctx.regions) return EventResult::Ignored;
            const kivo_ui::HitRegion* hit = kivo_ui::hit_test(*ctx.regions, event.position);
            if (!hit) return EventResult::Ignored;
            std::optional<Target> target = parse_target(hit->target);
            if (!target) return EventResult::Ignored;
            // A press on a live channel row of the current workspace only starts a swipe, and
            // finish_swipe decides on release.
            if (const auto* channel = std::get_if<target::Channel>(&*target)) {
                // Rows of the current workspace's live channels can be swiped away;
                // the decision waits for the release.
                std::size_t index = 0;
                // The index counts only those live rows, so the third live row gets index 2; a
                // channel not found among them falls through to an immediate activate.
                for (const ChannelRow& row : m_state.channels) {
                    if (row.info.workspace != m_state.current_workspace || row.info.archived) continue;
                    if (row.info.id == channel->id) {
                        m_state.swipe =
                            Swipe{event.position, event.position, row.info.id, index, !m_state.inbox_mode};
                        return EventResult::Handled;
                    }
                    ++index;
                }
            }
            activate(*target, event.position);
            return EventResult::Handled;
        }
        case EventKind::PointerMove:
            if (m_state.swipe) {
                m_state.swipe->current = event.position;
                return EventResult::Handled;
            }
            return EventResult::Ignored;
        case EventKind::PointerUp:
            if (!m_state.swipe) return EventResult::Ignored;
            m_state.swipe->current = event.position;
            finish_swipe();
            return EventResult::Handled;
        case EventKind::Wheel: {
            // Each wheel line moves the list by 44 pixels times the layout scale; for example, 2
            // lines at scale 1.5 add 132 to scroll_offset.
            double lines = event.wheel_y;
            if (lines == 0) return EventResult::Ignored;
            m_state.scroll.scroll_offset += lines * 44 * m_layout.scale;
            // Scrolling with positive lines stops following the latest message, while negative
            // lines leave follow_latest unchanged.
            if (lines > 0) m_state.scroll.follow_latest = false;
            return EventResult::Handled;
        }
        case EventKind::KeyDown:
            if (event.key == kivo_ui::Key::End && event.modifiers.ctrl) {
                scroll_to_latest();
                return EventResult::Handled;
            }
            // Escape is taken only while the history popup is open; otherwise the key is ignored.
            if (event.key == kivo_ui::Key::Escape && m_state.history_popup) {
                m_state.history_popup.reset();
                return EventResult::Handled;
            }
            return EventResult::Ignored;
        default:
            return EventResult::Ignored;
    }
}

}  // namespace chat::app
