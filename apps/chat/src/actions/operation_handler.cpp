/*
 * Handles "chat" operations by decoding the payload and then taking one of two paths. An
 * attachment import needs an Effect operation, an existing channel and a starter that accepts it.
 * Navigation needs a View operation and runs on a copy of the NavigationState, which is committed
 * only if it succeeds. After a committed OpenChannel on a voice channel, the optional join
 * callback is invoked. Kinds or types the handler does not own return NotHandled, so other
 * handlers can try them.
 */
#include "apps/chat/src/actions/operation_handler.h"

#include <algorithm>

#include "apps/chat/src/actions/resource_actions.h"
#include "apps/chat/src/records/action_json.h"

namespace chat {

using kivo_actions::OperationType;

namespace {

using Outcome = kivo::Result<OperationAnswer>;

// The channel must match both id and workspace. The result points into `loaded.channels`, or is
// null when no channel matches.
const ChannelInfo* loaded_channel(const LoadedState& loaded, std::string_view workspace,
                                  std::string_view channel) {
    auto it = std::find_if(loaded.channels.begin(), loaded.channels.end(),
                           [&](const ChannelInfo& c) { return c.id == channel && c.workspace == workspace; });
    return it == loaded.channels.end() ? nullptr : &*it;
}

// Unlike loaded_channel, this matches the id in any workspace.
bool has_channel(const LoadedState& loaded, std::string_view channel) {
    return std::any_of(loaded.channels.begin(), loaded.channels.end(),
                       [&](const ChannelInfo& c) { return c.id == channel; });
}

template <class T>
bool contains_id(std::span<const T> list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
}

// A person is involved as the author, as a mentioned user, or as any reaction's user.
bool involves(const MessageInfo& m, std::string_view person) {
    if (m.author == person) return true;
    if (std::any_of(m.mentions.begin(), m.mentions.end(), [&](const Mention& x) { return x.user == person; }))
        return true;
    return std::any_of(m.reactions.begin(), m.reactions.end(), [&](const ReactionGroup& g) {
        return std::find(g.users.begin(), g.users.end(), person) != g.users.end();
    });
}

// Moving the selection also moves the rail's context workspace.
void select(NavigationState& nav, std::string_view workspace, std::string_view channel) {
    nav.current_workspace = workspace;
    nav.context_workspace = workspace;
    nav.current_channel = channel;
}

// Returns NotHandled for any operation not listed here. It fails, leaving the copy to be
// discarded, when the target no longer exists in `loaded`.
Outcome navigate(NavigationState& nav, const LoadedState& loaded, const ChatOperation& operation) {
    using O = ChatOperation;
    if (auto const* open = std::get_if<O::OpenWorkspace>(&operation.value)) {
        if (!contains_id(loaded.workspaces, open->workspace)) return kivo::fail("workspace no longer exists");
        // A workspace opens with no channel selected.
        select(nav, open->workspace, "");
        reset_conversation_view(nav);
        return OperationAnswer::Handled;
    }
    if (auto const* open = std::get_if<O::OpenChannel>(&operation.value)) {
        if (!loaded_channel(loaded, open->workspace, open->channel))
            return kivo::fail("conversation no longer exists");
        select(nav, open->workspace, open->channel);
        reset_conversation_view(nav);
        return OperationAnswer::Handled;
    }
    if (auto const* open = std::get_if<O::OpenCategory>(&operation.value)) {
        bool const exists = std::any_of(
            loaded.categories.begin(), loaded.categories.end(),
            [&](const CategoryInfo& c) { return c.id == open->category && c.workspace == open->workspace; });
        if (!exists) return kivo::fail("category no longer exists");
        // The category's first channel in loaded order is selected; an empty category selects no
        // channel.
        auto first = std::find_if(loaded.channels.begin(), loaded.channels.end(), [&](const ChannelInfo& c) {
            return c.workspace == open->workspace && c.category == open->category;
        });
        select(nav, open->workspace,
               first == loaded.channels.end() ? std::string_view() : std::string_view(first->id));
        reset_conversation_view(nav);
        return OperationAnswer::Handled;
    }
    if (auto const* reveal = std::get_if<O::RevealMessage>(&operation.value)) {
        if (!loaded_channel(loaded, reveal->workspace, reveal->channel))
            return kivo::fail("conversation no longer exists");
        if (!find_message(loaded.doc, reveal->channel, reveal->message))
            return kivo::fail("message no longer exists");
        // This does not call reset_conversation_view. The scroll offset is kept, following the
        // newest message stops so the jump can land, and a message with a parent opens its thread
        // with focus and forces the right panel.
        nav.inbox_mode = false;
        select(nav, reveal->workspace, reveal->channel);
        nav.open_thread = reveal->parent;
        nav.jump_target = reveal->message;
        nav.jump_pending = true;
        nav.shown_person.reset();
        nav.content_height = 0;
        nav.follow_latest = false;
        nav.thread_focus = reveal->parent.has_value();
        if (reveal->parent) nav.right_panel_forced = true;
        return OperationAnswer::Handled;
    }
    if (auto const* open = std::get_if<O::OpenPerson>(&operation.value)) {
        if (!contains_id(loaded.people, open->user)) return kivo::fail("person no longer exists");
        // For a person outside the current workspace's people, the first channel in loaded order
        // with a message involving them is selected. This may list every channel's messages. If
        // none match, the selection stays as it was.
        if (!contains_id(loaded.workspace_people, open->user)) {
            for (auto const& channel : loaded.channels) {
                auto const messages = list_messages(loaded.doc, channel.id);
                if (std::any_of(messages.begin(), messages.end(),
                                [&](const MessageInfo& m) { return involves(m, open->user); })) {
                    select(nav, channel.workspace, channel.id);
                    break;
                }
            }
        }
        nav.inbox_mode = false;
        nav.open_thread.reset();
        nav.jump_target.reset();
        nav.thread_focus = false;
        nav.shown_person = open->user;
        nav.right_panel_forced = true;
        return OperationAnswer::Handled;
    }
    return OperationAnswer::NotHandled;
}

}  // namespace

// Clears the per-conversation view. `right_panel_forced` and the selection are left unchanged.
void reset_conversation_view(NavigationState& nav) {
    nav.inbox_mode = false;
    nav.open_thread.reset();
    nav.jump_target.reset();
    nav.jump_pending = false;
    nav.shown_person.reset();
    nav.scroll_offset = 0;
    nav.content_height = 0;
    nav.thread_focus = false;
    nav.follow_latest = true;
}

kivo::Result<OperationAnswer> handle_operation(NavigationState& nav, const LoadedState& loaded,
                                               std::string_view kind, std::string_view payload,
                                               std::optional<kivo_actions::OperationType> type,
                                               const ImportStarter& start_import,
                                               const CallJoiner& join_call) {
    if (kind != operation_kind) return OperationAnswer::NotHandled;
    auto decoded = decode_operation(payload);
    // The decoder's message is passed on as the failure.
    if (!decoded) return kivo::fail(decoded.error().message);

    if (auto const* import = std::get_if<ChatOperation::ImportAttachment>(&decoded->value)) {
        // Import is checked before the general type rules, so an import with no type or a View
        // type fails rather than returning NotHandled.
        if (type != OperationType::Effect)
            return kivo::fail("attachment import requires an Effect operation");
        if (import->path.empty()) return kivo::fail("attachment path is empty");
        if (!has_channel(loaded, import->channel)) return kivo::fail("conversation no longer exists");
        // A missing starter fails the same way as a starter that refuses.
        if (!start_import || !start_import(import->channel, import->path))
            return kivo::fail("attachment import was not accepted");
        return OperationAnswer::Handled;
    }

    if (type == OperationType::Effect) return kivo::fail("Chat navigation requires a View operation");
    // An operation with no type, or any type other than View, is left to other handlers.
    if (type != OperationType::View) return OperationAnswer::NotHandled;

    // Work on a copy so that a failure leaves the state untouched.
    NavigationState next = nav;
    auto outcome = navigate(next, loaded, *decoded);
    // A failure or NotHandled returns here, before `nav` is touched.
    if (!outcome || *outcome != OperationAnswer::Handled) return outcome;
    nav = std::move(next);
    // The call is joined only after the navigation is committed, only for Voice channels, and only
    // when a joiner was given.
    if (auto const* open = std::get_if<ChatOperation::OpenChannel>(&decoded->value); open && join_call) {
        const ChannelInfo* channel = loaded_channel(loaded, open->workspace, open->channel);
        if (channel && channel->kind == ChannelKind::Voice) join_call(open->channel);
    }
    return outcome;
}

}  // namespace chat
