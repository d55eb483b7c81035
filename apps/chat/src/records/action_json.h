#pragma once

// The JSON form of actions, operations and the records they carry. It is
// an external interface: other programs and agents send these texts.
//
// A variant is an object with one member named for the variant, holding
// the variant's fields in declaration order; optional fields are written
// as null and `mentions` always as an array. Reading accepts members in
// any order, ignores unknown members, and takes the positional array form.

#include <string>
#include <string_view>

#include "apps/chat/src/agents/record_json.h"
#include "apps/chat/src/records/chat_action.h"
#include "apps/chat/src/records/chat_operation.h"
#include "apps/chat/src/records/records.h"
#include "platform/base/result.h"

namespace chat {

std::string encode_action(const ChatAction& action);
kivo::Result<ChatAction> decode_action(std::string_view text);

std::string encode_operation(const ChatOperation& operation);
kivo::Result<ChatOperation> decode_operation(std::string_view text);

// A message stores its reference as this text.
std::string encode_reference(const ResourceRef& reference);
kivo::Result<ResourceRef> decode_reference(std::string_view text);

void to_json(Json& out, const ChannelKind& kind);
void to_json(Json& out, const SpanUnit& unit);
void to_json(Json& out, const Span& span);
void to_json(Json& out, const ResourceRef& reference);
void to_json(Json& out, const Mention& mention);
void to_json(Json& out, const Attachment& attachment);
void to_json(Json& out, const ChatAction& action);
void to_json(Json& out, const ChatOperation& operation);

kivo::Status read_json(const Json& value, ChannelKind& out);
kivo::Status read_json(const Json& value, SpanUnit& out);
kivo::Status read_json(const Json& value, Span& out);
kivo::Status read_json(const Json& value, ResourceRef& out);
kivo::Status read_json(const Json& value, Mention& out);
kivo::Status read_json(const Json& value, Attachment& out);
kivo::Status read_json(const Json& value, ChatAction& out);
kivo::Status read_json(const Json& value, ChatOperation& out);

}  // namespace chat
