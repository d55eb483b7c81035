/*
 * ChatState's lookups and the swipe threshold. Each find_* scans its vector in order and returns a
 * pointer to the first match, or null; the pointers, like the indices in `shown` and `replies`,
 * last only until those vectors are rebuilt.
 */
#include "apps/chat/src/app/chat_state.h"

namespace chat::app {

// Worked cases: 5.99 activates, 6 and 87 do nothing, 88 deletes.
SwipeOutcome swipe_outcome(double offset) {
    if (offset < 6) return SwipeOutcome::Activate;
    if (offset >= 88) return SwipeOutcome::Delete;
    return SwipeOutcome::Nothing;
}

const WorkspaceInfo* ChatState::find_workspace(std::string_view id) const {
    for (const WorkspaceInfo& w : workspaces)
        if (w.id == id) return &w;
    return nullptr;
}

const ChannelRow* ChatState::find_channel(std::string_view id) const {
    for (const ChannelRow& c : channels)
        if (c.info.id == id) return &c;
    return nullptr;
}

const PersonInfo* ChatState::find_person(std::string_view id) const {
    for (const PersonInfo& p : people)
        if (p.id == id) return &p;
    return nullptr;
}

const MessageInfo* ChatState::find_message(std::string_view id) const {
    for (const MessageInfo& m : messages)
        if (m.id == id) return &m;
    return nullptr;
}

bool ChatState::local_user_in_workspace() const {
    return std::any_of(workspace_people.begin(), workspace_people.end(),
                       [&](const PersonInfo& p) { return p.id == local_user; });
}

std::vector<const MessageInfo*> ChatState::shown_messages() const {
    std::vector<const MessageInfo*> out;
    out.reserve(shown.size());
    // `shown` holds indices into `messages`, so every index in it must be below messages.size().
    for (std::size_t i : shown) out.push_back(&messages[i]);
    return out;
}

bool ChatState::is_shown(std::string_view message) const {
    return std::any_of(shown.begin(), shown.end(), [&](std::size_t i) { return messages[i].id == message; });
}

std::vector<const MessageInfo*> ChatState::replies_of(std::string_view root) const {
    std::vector<const MessageInfo*> out;
    auto it = replies.find(root);
    // A root with no replies yields an empty list.
    if (it == replies.end()) return out;
    out.reserve(it->second.size());
    for (std::size_t i : it->second) out.push_back(&messages[i]);
    return out;
}

}  // namespace chat::app
