#pragma once

// Recording of dispatched actions against the document history: before an
// action runs, the host notes what is about to happen and the document's
// heads; after it succeeds, the record is completed with the new heads. A
// recorded action can thus be tied to exactly the change it made.

#include <vector>

#include "platform/actions/action_context.h"
#include "platform/actions/encoded_action.h"
#include "platform/crdt/document.h"

namespace kivo_actions {

using Heads = std::vector<crdt::Hash>;

namespace bound_dispatch {

struct PendingAction {
    EncodedAction action;
    ActionContext context;
    Heads heads_before;

    bool operator==(const PendingAction&) const = default;
};

struct RecordedAction {
    EncodedAction action;
    ActionContext context;
    Heads heads_before;
    Heads heads_after;

    bool operator==(const RecordedAction&) const = default;
};

// Notes `action` as about to be applied to `doc` (commits any open
// transaction, as reading the heads does).
PendingAction typed_action_before(crdt::Document& doc, EncodedAction action, ActionContext context);

// Completes a pending action with the heads after its change.
RecordedAction report_typed_action(PendingAction pending, Heads heads_after);

}  // namespace bound_dispatch

}  // namespace kivo_actions
