#pragma once

// Applies one ChatAction to the workspace document as one committed change.

#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/doc/message_ids.h"
#include "apps/chat/src/records/chat_action.h"
#include "platform/base/result.h"

namespace chat {

// Always succeeds: an action whose target is missing, or which fails
// validation, changes nothing. Every check runs before the first write, so
// no action leaves a partly written object. Writes pending in the document
// before the call are committed first, as their own change.
kivo::Status apply_chat_action(Document& doc, const ChatAction& action);
// The same, checking a new message's id against `ids` (which follows `doc`)
// instead of reading every message: what callers that apply many actions to
// one document use.
kivo::Status apply_chat_action(Document& doc, const ChatAction& action, MessageIds& ids);

// The checks of SendMessage, exposed for the composer and for tests.
bool is_valid_message_id(std::string_view id);
bool is_valid_attachment(const Attachment& attachment);

}  // namespace chat
