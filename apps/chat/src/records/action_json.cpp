/*
 * Converts chat actions, operations and the records they carry to and from JSON. Each record type
 * has one `fields` template naming its members as required, optional or defaulted. write_struct
 * and read_struct use it in both directions. A variant is written as a one-member object keyed by
 * the entry of a name table at the held alternative's index. Reading finds the name in that table
 * and decodes the alternative at the same index. So each table must follow its variant's
 * alternative order, and the unit-enum tables must follow the enumerators' order from zero.
 */
#include "apps/chat/src/records/action_json.h"

#include <array>
#include <utility>

#include "apps/chat/src/agents/agent_work_json.h"

namespace chat {

using A = ChatAction;
using O = ChatOperation;

// Field lists, in declaration order. Each serves both directions. They sit
// in the namespace itself so that the readers and writers find them.

template <typename V, FieldsOf<Span> M>
void fields(V& v, M& m) {
    v.required("start", m.start);
    v.required("end", m.end);
    v.required("unit", m.unit);
}
template <typename V, FieldsOf<ResourceRef> M>
void fields(V& v, M& m) {
    v.required("kind", m.kind);
    v.required("id", m.id);
    v.required("label", m.label);
    // The span may be absent; when written, an absent one becomes null.
    v.optional("span", m.span);
}
template <typename V, FieldsOf<Mention> M>
void fields(V& v, M& m) {
    v.required("user", m.user);
    v.required("start", m.start);
    v.required("len", m.len);
    v.required("is_agent", m.is_agent);
}
namespace attachment {

template <typename V, FieldsOf<Attachment::Image> M>
void fields(V& v, M& m) {
    v.required("name", m.name);
    v.required("blob", m.blob);
    v.required("w", m.w);
    v.required("h", m.h);
}
template <typename V, FieldsOf<Attachment::Video> M>
void fields(V& v, M& m) {
    v.required("name", m.name);
    v.required("blob", m.blob);
    v.required("w", m.w);
    v.required("h", m.h);
    v.required("size", m.size);
}
template <typename V, FieldsOf<Attachment::File> M>
void fields(V& v, M& m) {
    v.required("name", m.name);
    v.required("blob", m.blob);
    v.required("size", m.size);
}

}  // namespace attachment

namespace action {

template <typename V, FieldsOf<A::SendMessage> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("id", m.id);
    v.required("author", m.author);
    v.required("ts", m.ts);
    v.required("text", m.text);
    v.optional("parent", m.parent);
    v.optional("attachment", m.attachment);
    // Mentions are defaulted, not optional: they are always written as an array, even an empty
    // one.
    v.defaulted("mentions", m.mentions);
    v.optional("reference", m.reference);
}
template <typename V, FieldsOf<A::EditMessage> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("id", m.id);
    v.required("text", m.text);
    v.required("ts", m.ts);
}
template <typename V, FieldsOf<A::DeleteMessage> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("id", m.id);
}
// One template serves both reaction actions, whose fields are identical. The variant tag, taken
// from action_names, still tells them apart.
template <typename V, typename M>
requires FieldsOf<M, A::AddReaction> || FieldsOf<M, A::RemoveReaction>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("msg", m.msg);
    v.required("emoji", m.emoji);
    v.required("user", m.user);
}
template <typename V, FieldsOf<A::PinMessage> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("msg", m.msg);
    v.required("pinned", m.pinned);
}
template <typename V, FieldsOf<A::CreateChannel> M>
void fields(V& v, M& m) {
    v.required("workspace", m.workspace);
    v.required("category", m.category);
    v.required("id", m.id);
    v.required("name", m.name);
    v.required("kind", m.kind);
}
template <typename V, FieldsOf<A::CreateCategory> M>
void fields(V& v, M& m) {
    v.required("workspace", m.workspace);
    v.required("id", m.id);
    v.required("name", m.name);
}
// One template serves both renames; the tag decides whether a category or a channel is meant.
template <typename V, typename M>
requires FieldsOf<M, A::RenameCategory> || FieldsOf<M, A::RenameChannel>
void fields(V& v, M& m) {
    v.required("id", m.id);
    v.required("name", m.name);
}
// One template serves both deletes; both carry only the id.
template <typename V, typename M>
requires FieldsOf<M, A::DeleteCategory> || FieldsOf<M, A::DeleteChannel>
void fields(V& v, M& m) {
    v.required("id", m.id);
}
template <typename V, FieldsOf<A::SetCategoryCollapsed> M>
void fields(V& v, M& m) {
    v.required("id", m.id);
    v.required("collapsed", m.collapsed);
}
template <typename V, FieldsOf<A::ReorderChannel> M>
void fields(V& v, M& m) {
    v.required("id", m.id);
    v.required("up", m.up);
}
template <typename V, FieldsOf<A::ArchiveChannel> M>
void fields(V& v, M& m) {
    v.required("id", m.id);
    v.required("archived", m.archived);
}
template <typename V, FieldsOf<A::MarkRead> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("user", m.user);
    v.required("count", m.count);
}
template <typename V, FieldsOf<A::SetAgentWork> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("msg", m.msg);
    v.required("work", m.work);
    v.optional("say", m.say);
}
template <typename V, typename M>
requires FieldsOf<M, A::JoinCall> || FieldsOf<M, A::LeaveCall>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("user", m.user);
}
template <typename V, FieldsOf<A::SetCallState> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("user", m.user);
    v.required("talking", m.talking);
    v.required("muted", m.muted);
    v.required("deafened", m.deafened);
    v.required("audio_only", m.audio_only);
}
template <typename V, FieldsOf<A::SetScreenShare> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("user", m.user);
    v.required("sharing", m.sharing);
}
template <typename V, FieldsOf<A::SetCallTicket> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("user", m.user);
    v.required("ticket", m.ticket);
}

}  // namespace action

namespace operation {

template <typename V, FieldsOf<O::OpenWorkspace> M>
void fields(V& v, M& m) {
    v.required("workspace", m.workspace);
}
template <typename V, FieldsOf<O::OpenChannel> M>
void fields(V& v, M& m) {
    v.required("workspace", m.workspace);
    v.required("channel", m.channel);
}
template <typename V, FieldsOf<O::OpenCategory> M>
void fields(V& v, M& m) {
    v.required("workspace", m.workspace);
    v.required("category", m.category);
}
template <typename V, FieldsOf<O::RevealMessage> M>
void fields(V& v, M& m) {
    v.required("workspace", m.workspace);
    v.required("channel", m.channel);
    v.required("message", m.message);
    v.optional("parent", m.parent);
}
template <typename V, FieldsOf<O::OpenPerson> M>
void fields(V& v, M& m) {
    v.required("user", m.user);
}
template <typename V, FieldsOf<O::ImportAttachment> M>
void fields(V& v, M& m) {
    v.required("channel", m.channel);
    v.required("path", m.path);
}

}  // namespace operation

namespace {

constexpr std::array<std::string_view, 22> action_names = {
    "SendMessage",    "EditMessage",          "DeleteMessage",
    "AddReaction",    "RemoveReaction",       "PinMessage",
    "CreateChannel",  "CreateCategory",       "RenameCategory",
    "DeleteCategory", "SetCategoryCollapsed", "ReorderChannel",
    "RenameChannel",  "DeleteChannel",        "ArchiveChannel",
    "MarkRead",       "SetAgentWork",         "JoinCall",
    "LeaveCall",      "SetCallState",         "SetScreenShare",
    "SetCallTicket"};
constexpr std::array<std::string_view, 6> operation_names = {
    "OpenWorkspace", "OpenChannel", "OpenCategory", "RevealMessage", "OpenPerson", "ImportAttachment"};
// Same rule as above: the order must match Attachment's alternatives.
constexpr std::array<std::string_view, 3> attachment_names = {"Image", "Video", "File"};

// {"Variant": {fields}} for the alternative held by `value`.
template <typename Variant, std::size_t N>
Json write_tagged(const Variant& value, const std::array<std::string_view, N>& names) {
    // For example, a DeleteMessage, at index 2, is written as {"DeleteMessage": {"channel": ...,
    // "id": ...}}.
    Json out = Json::object();
    std::visit(
        [&](const auto& alternative) { out[std::string(names[value.index()])] = write_struct(alternative); },
        value);
    return out;
}

// Decodes alternative I of Variant when its name matches.
template <typename Variant, std::size_t I>
kivo::Status read_alternative(const Json& fields_value, std::string_view enum_name, std::string_view name,
                              Variant& out) {
    // Decoding goes into a fresh value, so `out` keeps its previous contents when the fields fail
    // to read.
    std::variant_alternative_t<I, Variant> alternative{};
    // Names the expected shape in read errors, for example "struct variant
    // ChatAction::EditMessage".
    std::string expecting = "struct variant " + std::string(enum_name) + "::" + std::string(name);
    if (auto status = read_struct(fields_value, expecting, alternative); !status) return status;
    out = std::move(alternative);
    return {};
}

template <typename Variant, std::size_t N, std::size_t... I>
kivo::Status read_tagged_variant(const Json& value, std::string_view enum_name,
                                 const std::array<std::string_view, N>& names, Variant& out,
                                 std::index_sequence<I...>) {
    // read_tagged yields the variant name and, if present, its fields value; its own error text is
    // passed on unchanged.
    auto tagged = read_tagged(value, enum_name);
    if (!tagged) return kivo::fail(tagged.error().message);
    for (std::size_t index = 0; index < N; ++index) {
        if (names[index] != tagged->name) continue;
        // A bare name with no fields is refused for these struct variants, and the error names the
        // variant.
        if (!tagged->fields) {
            return kivo::fail("invalid type: unit variant, expected struct variant " +
                              std::string(enum_name) + "::" + tagged->name);
        }
        kivo::Status status;
        ((I == index ? (status = read_alternative<Variant, I>(*tagged->fields, enum_name, names[I], out), 0)
                     : 0),
         ...);
        return status;
    }
    // A name found in no table entry fails, with an error built from that name and the table.
    return kivo::fail(unknown_variant(tagged->name, std::span<const std::string_view>(names)).message);
}

template <typename Variant, std::size_t N>
kivo::Status read_tagged_variant(const Json& value, std::string_view enum_name,
                                 const std::array<std::string_view, N>& names, Variant& out) {
    return read_tagged_variant(value, enum_name, names, out, std::make_index_sequence<N>{});
}

// A unit-only enumeration written as its bare variant name.
template <typename Enum, std::size_t N>
kivo::Status read_unit_enum(const Json& value, std::string_view enum_name,
                            const std::array<std::string_view, N>& names, Enum& out) {
    // Accepts the bare name, and also a fields value that is present but null. Any other fields
    // value is a type error against "unit variant".
    auto tagged = read_tagged(value, enum_name);
    if (!tagged) return kivo::fail(tagged.error().message);
    for (std::size_t index = 0; index < N; ++index) {
        if (names[index] != tagged->name) continue;
        if (tagged->fields && !tagged->fields->is_null()) {
            return kivo::fail(type_error(*tagged->fields, "unit variant").message);
        }
        // The table position becomes the enumerator, so "Voice", at position 1, reads as
        // ChannelKind value 1.
        out = static_cast<Enum>(index);
        return {};
    }
    return kivo::fail(unknown_variant(tagged->name, std::span<const std::string_view>(names)).message);
}

constexpr std::array<std::string_view, 2> channel_kind_names = {"Text", "Voice"};
constexpr std::array<std::string_view, 2> span_unit_names = {"Chars", "Bytes"};

}  // namespace

const std::string& Attachment::name() const {
    // Every attachment alternative has a `name` and a `blob`, so the visit returns a reference
    // into whichever alternative is held.
    return std::visit([](const auto& a) -> const std::string& { return a.name; }, value);
}

const std::string& Attachment::blob() const {
    return std::visit([](const auto& a) -> const std::string& { return a.blob; }, value);
}

std::string_view variant_name(const ChatAction& action) {
    // The name comes from the same table that writing uses, so it matches the JSON tag.
    return action_names[action.value.index()];
}
std::string_view variant_name(const ChatOperation& operation) {
    return operation_names[operation.value.index()];
}

bool is_destructive(const ChatAction& action) {
    // Only the three delete actions count as destructive; archiving and every other action do not.
    return std::holds_alternative<A::DeleteMessage>(action.value) ||
           std::holds_alternative<A::DeleteCategory>(action.value) ||
           std::holds_alternative<A::DeleteChannel>(action.value);
}

void to_json(Json& out, const ChannelKind& kind) {
    // The enumerator's value indexes the name table, the reverse of read_unit_enum.
    out = std::string(channel_kind_names[static_cast<int>(kind)]);
}
void to_json(Json& out, const SpanUnit& unit) {
    out = std::string(span_unit_names[static_cast<int>(unit)]);
}
void to_json(Json& out, const Span& span) {
    out = write_struct(span);
}
void to_json(Json& out, const ResourceRef& reference) {
    out = write_struct(reference);
}
void to_json(Json& out, const Mention& mention) {
    out = write_struct(mention);
}
void to_json(Json& out, const Attachment& attachment) {
    // Attachments use the same tagged form as actions, for example {"Image": {"name": ..., "blob":
    // ..., "w": ..., "h": ...}}.
    out = write_tagged(attachment.value, attachment_names);
}
void to_json(Json& out, const ChatAction& action) {
    out = write_tagged(action.value, action_names);
}
void to_json(Json& out, const ChatOperation& operation) {
    out = write_tagged(operation.value, operation_names);
}

kivo::Status read_json(const Json& value, ChannelKind& out) {
    return read_unit_enum(value, "ChannelKind", channel_kind_names, out);
}
kivo::Status read_json(const Json& value, SpanUnit& out) {
    return read_unit_enum(value, "SpanUnit", span_unit_names, out);
}
kivo::Status read_json(const Json& value, Span& out) {
    return read_struct(value, "struct Span", out);
}
kivo::Status read_json(const Json& value, ResourceRef& out) {
    return read_struct(value, "struct ResourceRef", out);
}
kivo::Status read_json(const Json& value, Mention& out) {
    return read_struct(value, "struct Mention", out);
}
kivo::Status read_json(const Json& value, Attachment& out) {
    // Reads straight into the attachment's variant member, so on failure that member is left as it
    // was.
    return read_tagged_variant(value, "Attachment", attachment_names, out.value);
}
kivo::Status read_json(const Json& value, ChatAction& out) {
    return read_tagged_variant(value, "ChatAction", action_names, out.value);
}
kivo::Status read_json(const Json& value, ChatOperation& out) {
    return read_tagged_variant(value, "ChatOperation", operation_names, out.value);
}

// Action text goes through the generic record encoder, which reaches to_json above for the tagged
// form.
std::string encode_action(const ChatAction& action) {
    return encode_record(action);
}
kivo::Result<ChatAction> decode_action(std::string_view text) {
    return decode_record<ChatAction>(text);
}

std::string encode_operation(const ChatOperation& operation) {
    return encode_record(operation);
}
kivo::Result<ChatOperation> decode_operation(std::string_view text) {
    return decode_record<ChatOperation>(text);
}

// References use the same generic codec as actions, which gives the text form a message keeps.
std::string encode_reference(const ResourceRef& reference) {
    return encode_record(reference);
}
kivo::Result<ResourceRef> decode_reference(std::string_view text) {
    return decode_record<ResourceRef>(text);
}

}  // namespace chat
