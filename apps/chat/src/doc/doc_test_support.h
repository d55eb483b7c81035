#pragma once

// Small helpers shared by the document tests.

#include <string>
#include <vector>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/chat_action.h"

namespace chat::test {

inline crdt::ActorId actor(std::uint8_t n) {
    crdt::ActorId id{};
    id[15] = n;
    return id;
}

// Applies each action in turn.
inline void apply(Document& doc, const std::vector<ChatAction>& actions) {
    for (const auto& action : actions) (void)apply_chat_action(doc, action);
}

// The number of changes after committing anything pending: an action that
// changed nothing leaves it as it was.
inline std::size_t changes(Document& doc) {
    return doc.change_count();
}

inline ChatAction send(std::string channel, std::string id, std::string text, std::int64_t ts = 100,
                       std::optional<std::string> parent = std::nullopt) {
    return {ChatAction::SendMessage{std::move(channel),
                                    std::move(id),
                                    "u_me",
                                    ts,
                                    std::move(text),
                                    std::move(parent),
                                    std::nullopt,
                                    {},
                                    std::nullopt}};
}

// A workspace with one category and one text channel "c".
inline void small_workspace(Document& doc) {
    write_workspace(doc, {"ws", "Workspace", "WS", 0, 0});
    write_category(doc, {"cat", "ws", "Channels", 0, false});
    write_channel(doc, {"c", "ws", "cat", "general", "", 0, ChannelKind::Text, false});
    doc.commit();
}

}  // namespace chat::test
