#pragma once

// The host side of dispatch: merges the host's context into the caller's,
// applies the action through the executor, logs what fails and, when asked
// to keep a journal, records the action (encoded) against the document
// history. Callers learn nothing of the
// outcome; a failure is logged as the warning "action dispatch failed" with
// the error and otherwise dropped (no state is rolled back).
//
// Thread-bound: a host lives on the thread that owns the document (debug
// builds check it).

#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/actions/bound_dispatch.h"
#include "platform/actions/executor.h"
#include "platform/base/owning_thread.h"

namespace kivo_actions {

class ActionHost {
public:
    // Receives each warning: the message ("action dispatch failed") and the
    // error's display text.
    using LogSink = std::function<void(std::string_view message, std::string_view detail)>;

    static constexpr std::size_t journal_limit = 256;

    // Whether completed dispatches are kept for journal(). Off unless asked:
    // keeping one encodes every typed action, which nothing else needs.
    enum class Journal { Off, Keep };

    ActionHost() = default;  // no context of its own; warnings go to standard error
    explicit ActionHost(ActionContext context) : m_context(std::move(context)) {}

    const std::optional<ActionContext>& context() const { return m_context; }
    void set_log_sink(LogSink sink) { m_log = std::move(sink); }
    void set_journal(Journal journal) { m_journal_mode = journal; }

    template <BoundAction A>
    void dispatch_with_context(crdt::Document& doc, std::string_view kind, const A& action,
                               const ActionContext& context) {
        m_thread.check();
        EncodedAction encoded{std::string(kind), {}, std::nullopt};
        if (m_journal_mode == Journal::Keep) encoded.payload = ActionBinding<A>::encode(action);
        auto merged = m_context ? context.enriched_by(*m_context) : context;
        auto pending = bound_dispatch::typed_action_before(doc, std::move(encoded), merged);
        note_first_heads(pending.heads_before);
        auto const actor = doc.actor();
        auto result = executor::dispatch_by_with_context(action, doc, actor, merged);
        finish(doc, std::move(pending), result);
    }

    // The same for an action that arrives encoded, through the registry.
    void dispatch_encoded(const ActionRegistry& registry, crdt::Document& doc, const EncodedAction& action,
                          const ActionContext& context);

    // Completed dispatches, oldest first, the last `journal_limit` kept;
    // empty unless the journal is kept.
    const std::deque<bound_dispatch::RecordedAction>& journal() const { return m_journal; }

    // The heads noted before the first dispatch, handed out once.
    std::optional<Heads> take_initial_heads();

private:
    void note_first_heads(const Heads& heads);
    void finish(crdt::Document& doc, bound_dispatch::PendingAction pending, const DispatchResult& result);
    void warn(std::string_view message, std::string_view detail) const;

    std::optional<ActionContext> m_context;
    LogSink m_log;
    Journal m_journal_mode = Journal::Off;
    std::deque<bound_dispatch::RecordedAction> m_journal;
    std::optional<Heads> m_initial_heads;
    bool m_initial_taken = false;
    kivo::OwningThread m_thread;
};

}  // namespace kivo_actions
