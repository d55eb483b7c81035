#include "apps/chat/src/app/notification_watch.h"

namespace chat::app {

std::vector<MessageInfo> NotificationWatch::take_arrivals(const crdt::Document& doc,
                                                          const std::vector<ChannelRow>& channels) {
    std::vector<MessageInfo> arrived;
    for (const ChannelRow& row : channels) {
        if (row.info.kind != ChannelKind::Text) continue;
        std::optional<crdt::ObjId> list = message_list(doc, row.info.id);
        kivo::Result<std::size_t> length = list ? doc.length(*list) : kivo::Result<std::size_t>(0);
        std::size_t now = length ? *length : 0;
        auto [seen, fresh] = m_seen.try_emplace(row.info.id, now);
        // A channel created after the start is new to the watch, but its
        // messages are not history.
        std::size_t from = fresh ? (m_started ? 0 : now) : seen->second;
        // A list that shrank lost messages; what remains is not new.
        if (now < from) from = now;
        for (std::size_t i = from; i < now && list; ++i) {
            auto value = doc.get(*list, i);
            if (!value || !*value || !(*value)->is_object(crdt::ObjType::Map)) continue;
            arrived.push_back(read_message(doc, row.info.id, (*value)->id));
        }
        seen->second = now;
    }
    m_started = true;
    return arrived;
}

}  // namespace chat::app
