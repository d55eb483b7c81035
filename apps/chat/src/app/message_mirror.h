#pragma once

// The current channel's messages as the state holds them (the messages,
// the shown top-level ones and the replies per thread), brought up to the
// read model's answer. A refresh after a send into a long channel must not
// copy and sort out every message again, so when the read model says what
// changed since the state last took its answer, only that is taken.

#include <set>
#include <string>
#include <vector>

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/doc/read_cache.h"

namespace chat::app {

// The rows of the message list a take changed: all of them, or those of
// `messages` (a message re-read, or a thread root whose replies grew) and
// any row past the old count.
struct ShownChange {
    bool all = true;
    std::set<std::string, std::less<>> messages;
    bool operator==(const ShownChange&) const = default;
};

// Brings the state's messages to `fresh`. `delta`, when given, is what
// changed in `fresh` since the state last took it; a delta that does not fit
// what the state holds (or none) takes everything.
ShownChange take_messages(ChatState& state, const std::vector<MessageInfo>& fresh,
                          const ReadCache::MessagesDelta* delta);

}  // namespace chat::app
