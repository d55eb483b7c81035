/*
 * Carries out encoded dispatch and the bookkeeping shared with typed dispatch. The caller's
 * context is merged with the host's, a pending record captures the document heads before the
 * action, and the first such heads are kept for a single take_initial_heads. After the executor
 * runs, finish either logs the failure or appends a completed record to a journal capped at
 * journal_limit. Warnings go to the log sink when one is set, and otherwise to standard error.
 */
#include "platform/actions/action_host.h"

#include <cstdio>

namespace kivo_actions {

void ActionHost::dispatch_encoded(const ActionRegistry& registry, crdt::Document& doc,
                                  const EncodedAction& action, const ActionContext& context) {
    m_thread.check();
    // A host built without a context passes the caller's context through unchanged.
    auto merged = m_context ? context.enriched_by(*m_context) : context;
    // The pending record gets a copy of the already encoded action, so the journal stores the
    // payload as it arrived.
    auto pending = bound_dispatch::typed_action_before(doc, action, merged);
    // Only the first dispatch's heads are kept, and never again once they have been taken.
    note_first_heads(pending.heads_before);
    auto const actor = doc.actor();
    auto result = executor::dispatch_encoded(registry, action, doc, actor, merged);
    finish(doc, std::move(pending), result);
}

std::optional<Heads> ActionHost::take_initial_heads() {
    // m_initial_taken also blocks note_first_heads, so after one hand-out this always returns
    // nothing.
    if (m_initial_taken || !m_initial_heads) return std::nullopt;
    m_initial_taken = true;
    return std::move(m_initial_heads);
}

void ActionHost::note_first_heads(const Heads& heads) {
    if (!m_initial_heads && !m_initial_taken) m_initial_heads = heads;
}

void ActionHost::finish(crdt::Document& doc, bound_dispatch::PendingAction pending,
                        const DispatchResult& result) {
    // On failure the pending record is dropped: there is no journal entry and no rollback.
    if (!result) {
        warn("action dispatch failed", result.error().display());
        return;
    }
    if (m_journal_mode == Journal::Off) return;
    m_journal.push_back(bound_dispatch::report_typed_action(std::move(pending), doc.heads()));
    // The oldest record is dropped first, so at most 256 records are ever kept.
    if (m_journal.size() > journal_limit) m_journal.pop_front();
}

void ActionHost::warn(std::string_view message, std::string_view detail) const {
    if (m_log) {
        m_log(message, detail);
        return;
    }
    // The precision form %.*s is used because a string_view need not be NUL-terminated.
    std::fprintf(stderr, "warning: %.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(detail.size()), detail.data());
}

}  // namespace kivo_actions
