/*
 * Builds the two stages of a journal record. A pending record holds the action, its context and
 * the heads before it runs; a completed record moves those in and adds the heads after.
 */
#include "platform/actions/bound_dispatch.h"

namespace kivo_actions::bound_dispatch {

PendingAction typed_action_before(crdt::Document& doc, EncodedAction action, ActionContext context) {
    return PendingAction{std::move(action), std::move(context), doc.heads()};
}

RecordedAction report_typed_action(PendingAction pending, Heads heads_after) {
    return RecordedAction{std::move(pending.action), std::move(pending.context),
                          std::move(pending.heads_before), std::move(heads_after)};
}

}  // namespace kivo_actions::bound_dispatch
