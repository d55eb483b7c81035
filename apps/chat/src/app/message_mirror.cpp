#include "apps/chat/src/app/message_mirror.h"

#include <algorithm>

namespace chat::app {

namespace {

ShownChange take_all(ChatState& state, const std::vector<MessageInfo>& fresh) {
    state.messages = fresh;
    state.shown.clear();
    state.replies.clear();
    for (std::size_t i = 0; i < state.messages.size(); ++i) {
        const MessageInfo& m = state.messages[i];
        if (m.parent)
            state.replies[*m.parent].push_back(i);
        else
            state.shown.push_back(i);
    }
    return {};
}

// Whether only messages past the held ones are new and the re-read ones
// kept their place in the threads, so that the indices held stay right.
bool fits(const ChatState& state, const std::vector<MessageInfo>& fresh,
          const ReadCache::MessagesDelta& delta) {
    std::size_t const held = state.messages.size();
    if (delta.first_changed != held || fresh.size() < held) return false;
    return std::all_of(delta.rewritten.begin(), delta.rewritten.end(), [&](std::size_t at) {
        return at < held && state.messages[at].id == fresh[at].id &&
               state.messages[at].parent == fresh[at].parent;
    });
}

}  // namespace

ShownChange take_messages(ChatState& state, const std::vector<MessageInfo>& fresh,
                          const ReadCache::MessagesDelta* delta) {
    if (!delta || !fits(state, fresh, *delta)) return take_all(state, fresh);
    ShownChange change{false, {}};
    for (std::size_t at : delta->rewritten) {
        state.messages[at] = fresh[at];
        // A reply's row is its thread's, which shows only that it has replies.
        if (!fresh[at].parent) change.messages.insert(fresh[at].id);
    }
    for (std::size_t i = state.messages.size(); i < fresh.size(); ++i) {
        state.messages.push_back(fresh[i]);
        const MessageInfo& m = state.messages.back();
        if (m.parent) {
            state.replies[*m.parent].push_back(i);
            change.messages.insert(*m.parent);
        } else {
            state.shown.push_back(i);
        }
    }
    return change;
}

}  // namespace chat::app
