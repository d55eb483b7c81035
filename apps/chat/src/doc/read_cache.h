#pragma once

// Query results remembered per document version. The refresh of the
// application reads the same channels every frame while the document rarely
// changes; this keeps the answers until the document's heads move, so every
// answer is exactly what a fresh query would return.
//
// Asking for the heads commits the document's open transaction, so use the
// cache where a commit is due anyway (the per-frame refresh, after the
// frame's actions). Thread-bound like the document itself (debug builds
// check it).

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "platform/base/owning_thread.h"

namespace chat {

class ReadCache {
public:
    const std::vector<WorkspaceInfo>& workspaces(Document& doc);
    const std::vector<CategoryInfo>& categories(Document& doc);
    const std::vector<ChannelInfo>& channels(Document& doc);
    const std::vector<PersonInfo>& people(Document& doc);
    const std::vector<MessageInfo>& messages(Document& doc, std::string_view channel);
    const std::vector<CallParticipant>& presence(Document& doc, std::string_view channel);
    std::uint32_t unread(Document& doc, std::string_view channel, std::string_view person);

    // Forgets everything (the next query reads afresh).
    void clear();

private:
    // Drops every remembered answer when the document moved on.
    void sync(Document& doc);

    std::vector<crdt::Hash> m_heads;
    bool m_valid = false;
    std::optional<std::vector<WorkspaceInfo>> m_workspaces;
    std::optional<std::vector<CategoryInfo>> m_categories;
    std::optional<std::vector<ChannelInfo>> m_channels;
    std::optional<std::vector<PersonInfo>> m_people;
    std::map<std::string, std::vector<MessageInfo>, std::less<>> m_messages;
    std::map<std::string, std::vector<CallParticipant>, std::less<>> m_presence;
    std::map<std::pair<std::string, std::string>, std::uint32_t> m_unread;
    kivo::OwningThread m_thread;
};

}  // namespace chat
