#include "apps/chat/src/doc/read_cache.h"

namespace chat {

namespace {

template <typename T, typename Query>
const T& remember(std::optional<T>& slot, Query query) {
    if (!slot) slot = query();
    return *slot;
}

template <typename Map, typename Query>
const auto& remember_by(Map& map, std::string_view key, Query query) {
    auto found = map.find(key);
    if (found == map.end()) found = map.emplace(std::string(key), query()).first;
    return found->second;
}

}  // namespace

void ReadCache::sync(Document& doc) {
    m_thread.check();
    auto heads = doc.heads();
    if (m_valid && heads == m_heads) return;
    clear();
    m_heads = std::move(heads);
    m_valid = true;
}

void ReadCache::clear() {
    m_valid = false;
    m_heads.clear();
    m_workspaces.reset();
    m_categories.reset();
    m_channels.reset();
    m_people.reset();
    m_messages.clear();
    m_presence.clear();
    m_unread.clear();
}

const std::vector<WorkspaceInfo>& ReadCache::workspaces(Document& doc) {
    sync(doc);
    return remember(m_workspaces, [&] { return list_workspaces(doc); });
}

const std::vector<CategoryInfo>& ReadCache::categories(Document& doc) {
    sync(doc);
    return remember(m_categories, [&] { return list_categories(doc); });
}

const std::vector<ChannelInfo>& ReadCache::channels(Document& doc) {
    sync(doc);
    return remember(m_channels, [&] { return list_channels(doc); });
}

const std::vector<PersonInfo>& ReadCache::people(Document& doc) {
    sync(doc);
    return remember(m_people, [&] { return list_people(doc); });
}

const std::vector<MessageInfo>& ReadCache::messages(Document& doc, std::string_view channel) {
    sync(doc);
    return remember_by(m_messages, channel, [&] { return list_messages(doc, channel); });
}

const std::vector<CallParticipant>& ReadCache::presence(Document& doc, std::string_view channel) {
    sync(doc);
    return remember_by(m_presence, channel, [&] { return list_presence(doc, channel); });
}

std::uint32_t ReadCache::unread(Document& doc, std::string_view channel, std::string_view person) {
    sync(doc);
    auto key = std::make_pair(std::string(channel), std::string(person));
    auto found = m_unread.find(key);
    if (found == m_unread.end()) found = m_unread.emplace(key, unread_count(doc, channel, person)).first;
    return found->second;
}

}  // namespace chat
