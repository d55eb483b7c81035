// Saving and loading a whole document.

#include "platform/crdt/document.h"
#include "platform/crdt/document_state.h"

namespace crdt {

std::vector<std::uint8_t> Document::save() {
    commit();
    m_state->ensure_hashes();
    std::vector<Change> all;
    for (const auto& rec : m_state->history) all.push_back(rec.change);
    return encode_changes(all);
}

kivo::Result<Document> Document::load(std::span<const std::uint8_t> bytes) {
    auto changes = decode_changes(bytes);
    if (!changes) return kivo::fail(changes.error().message);
    Document doc;
    auto st = doc.apply_changes(std::move(*changes));
    if (!st) return kivo::fail(st.error().message);
    if (!doc.m_state->buffered.empty()) return kivo::fail("changes with missing dependencies");
    return doc;
}

}  // namespace crdt
