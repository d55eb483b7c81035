/*
 * Turns a parsed control request into the result member of an answer, or into the text of an
 * error. execute switches on the verb to one private handler, which reads its members strictly
 * through the protocol readers and reaches the application only through ExecutorPorts. Actions
 * from invoke and dispatch end in run_action, and operations from invoke and operation end in
 * run_operation. run_action refuses every action under a view-only context, run_operation refuses
 * Effect operations, and invite and resume_call make the same check before calling their ports.
 * Read handlers use the document and local user directly and never check permissions.
 */
#include "apps/chat/src/control/request_executor.h"

#include <iterator>

#include "apps/chat/src/actions/dispatch.h"
#include "apps/chat/src/actions/resource_actions.h"
#include "apps/chat/src/actions/resource_tree.h"
#include "apps/chat/src/control/resource_json.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/read_model_json.h"
#include "apps/chat/src/doc/search_catalog.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/actions/action_address.h"

namespace chat::control {

namespace {

using kivo_actions::EncodedAction;
using kivo_actions::OperationType;

// An absent "type" gives an empty optional, so the encoded operation keeps its own type; a
// non-text type fails in optional_text; any other name is refused, e.g. "sideways" answers
// "unknown operation type `sideways`, expected ...".
kivo::Result<std::optional<OperationType>> operation_type_named(const Json& params) {
    auto name = optional_text(params, "type");
    if (!name) return kivo::fail(name.error().message);
    if (!*name) return std::optional<OperationType>{};
    if (**name == "view") return std::optional<OperationType>(OperationType::View);
    if (**name == "effect") return std::optional<OperationType>(OperationType::Effect);
    if (**name == "query") return std::optional<OperationType>(OperationType::Query);
    return kivo::fail("unknown operation type `" + **name + "`, expected `view`, `effect` or `query`");
}

}  // namespace

RequestExecutor::RequestExecutor(ExecutorPorts ports) : m_ports(std::move(ports)) {}

// Subscribe only answers an acknowledgement here, and Raise fails when the raise port is empty
// rather than calling it.
kivo::Result<Json> RequestExecutor::execute(const Request& request) const {
    switch (request.verb) {
        case Verb::Resources:
            return resources();
        case Verb::Resource:
            return resource(request.params);
        case Verb::Invoke:
            return invoke(request.params);
        case Verb::Dispatch:
            return dispatch(request.params);
        case Verb::Operation:
            return operation(request.params);
        case Verb::Search:
            return search(request.params);
        case Verb::Read:
            return read(request.params);
        case Verb::Subscribe:
            return Json{{"subscribed", true}};
        case Verb::Raise:
            if (!m_ports.raise) return kivo::fail("this instance has no window");
            m_ports.raise();
            return Json{{"raised", true}};
        case Verb::CallExport:
            return export_call();
        case Verb::CallResume:
            return resume_call(request.params);
        case Verb::Invite:
            return invite();
    }
    // Reached only for a Verb value outside the enumerators, since every case returns.
    return kivo::fail("unknown verb");
}

// Whoever holds a join code becomes a member with full access, so a
// view-only instance does not hand one out.
kivo::Result<Json> RequestExecutor::invite() const {
    // The permission check comes first, so a view-only instance answers view_only_error even when
    // it does not sync, and the invite port is never called.
    if (!m_ports.permissions.can_write()) return kivo::fail(std::string(view_only_error));
    if (!m_ports.invite) return kivo::fail("this instance does not sync with other machines");
    kivo::Result<std::string> code = m_ports.invite();
    // The port's own reason is passed on unchanged as the error text.
    if (!code) return kivo::fail(code.error().message);
    return Json{{"code", std::move(*code)}};
}

kivo::Result<Json> RequestExecutor::resources() const {
    Json list = Json::array();
    // The list is built afresh from the document for the local user on every request, in the order
    // all_resources gives.
    for (auto const& r : all_resources(m_ports.doc, m_ports.local_user)) list.push_back(resource_json(r));
    return Json{{"resources", std::move(list)}};
}

kivo::Result<Json> RequestExecutor::resource(const Json& params) const {
    auto address = required_text(params, "address");
    if (!address) return kivo::fail(address.error().message);
    // A missing or non-text "address" has already failed above with "\"address\" must be a text".
    auto found = resource_at(m_ports.doc, m_ports.local_user, *address);
    if (!found) return kivo::fail("no resource at " + *address);
    return resource_json(*found);
}

kivo::Result<Json> RequestExecutor::invoke(const Json& params) const {
    auto address = required_text(params, "address");
    if (!address) return kivo::fail(address.error().message);
    auto name = required_text(params, "action");
    if (!name) return kivo::fail(name.error().message);
    auto text = optional_text(params, "text");
    if (!text) return kivo::fail(text.error().message);
    // Hold the pair to the framework's address rules before looking it up.
    auto parsed = kivo_actions::ActionAddress::parse(kivo_actions::ActionAddress{*address, *name}.encode());
    if (!parsed) return kivo::fail(parsed.error().message);

    auto found = resource_at(m_ports.doc, m_ports.local_user, parsed->resource);
    if (!found) return kivo::fail("no resource at " + parsed->resource);
    const kivo_actions::ActionSpec* spec = found->action(parsed->action);
    if (!spec) return kivo::fail("no action `" + parsed->action + "` at " + parsed->resource);
    // Without "text" the action gets empty ActionArgs; with it, the text is the value, e.g. "post"
    // with "hello".
    auto args = *text ? kivo_actions::ActionArgs::value(**text) : kivo_actions::ActionArgs{};
    auto encoded = spec->invoke(args);
    if (!encoded) return kivo::fail(encoded.error().message);

    // The kind the spec encodes picks the path: a chat action is decoded and goes through the
    // write check in run_action, an operation goes to the operation handler (e.g. "open"
    // navigates), and any other kind is refused.
    if (encoded->kind == action_kind) {
        auto action = decode_action(encoded->payload);
        if (!action) return kivo::fail(action.error().message);
        return run_action(*action);
    }
    if (encoded->kind == operation_kind) return run_operation(*encoded);
    return kivo::fail("action kind " + encoded->kind + " is not handled");
}

kivo::Result<Json> RequestExecutor::dispatch(const Json& params) const {
    auto value = required_member(params, "action");
    if (!value) return kivo::fail(value.error().message);
    ChatAction action;
    // A payload that is not a valid ChatAction fails here, e.g. "missing field `msg`", before
    // anything is dispatched.
    if (auto status = read_json(**value, action); !status) return kivo::fail(status.error().message);
    return run_action(action);
}

kivo::Result<Json> RequestExecutor::operation(const Json& params) const {
    auto value = required_member(params, "operation");
    if (!value) return kivo::fail(value.error().message);
    ChatOperation operation;
    if (auto status = read_json(**value, operation); !status) return kivo::fail(status.error().message);
    auto type = operation_type_named(params);
    if (!type) return kivo::fail(type.error().message);
    EncodedAction encoded = encode_chat_operation(operation);
    // An explicit type replaces the one encode_chat_operation set, so both the Effect check and
    // the handler judge the operation under the announced type.
    if (*type) encoded.operation_type = **type;
    return run_operation(encoded);
}

kivo::Result<Json> RequestExecutor::run_action(const ChatAction& action) const {
    // Dispatch returns nothing, so this check is the only gate on writes; the answer names the
    // action's label and echoes the action as JSON.
    if (!m_ports.permissions.can_write()) return kivo::fail(std::string(view_only_error));
    m_ports.dispatch(action);
    return Json{{"dispatched", action_context_for(action).label}, {"action", Json(action)}};
}

kivo::Result<Json> RequestExecutor::run_operation(const EncodedAction& operation) const {
    // An Effect reaches outside the view (an import writes the document).
    if (operation.operation_type == OperationType::Effect && !m_ports.permissions.can_write())
        return kivo::fail(std::string(view_only_error));
    // The handler's status decides success; the payload is parsed only for the answer, and one
    // that does not parse answers with a null operation.
    if (auto status = m_ports.perform_operation(operation); !status)
        return kivo::fail(status.error().message);
    auto payload = parse_json(operation.payload);
    return Json{{"handled", true}, {"operation", payload ? *payload : Json(nullptr)}};
}

kivo::Result<Json> RequestExecutor::search(const Json& params) const {
    auto query = required_text(params, "query");
    if (!query) return kivo::fail(query.error().message);
    auto token = optional_text(params, "cursor");
    if (!token) return kivo::fail(token.error().message);
    // A malformed token fails here with decode_cursor's message; a well-formed token is left for
    // the provider to judge.
    std::optional<kivo_search::SearchCursor> cursor;
    if (*token) {
        auto decoded = decode_cursor(**token, *query);
        if (!decoded) return kivo::fail(decoded.error().message);
        cursor = *decoded;
    }
    // A provider comes from the search port when it is set; otherwise one over the whole document
    // is built for this request alone.
    auto provider =
        m_ports.search ? m_ports.search() : document_search_provider(m_ports.doc, m_ports.local_user);
    if (!provider) return kivo::fail("search is not available");
    return search_page_json(provider->query_page(*query, cursor));
}

kivo::Result<Json> RequestExecutor::read(const Json& params) const {
    auto channel = required_text(params, "channel");
    if (!channel) return kivo::fail(channel.error().message);
    auto last = optional_count(params, "last");
    if (!last) return kivo::fail(last.error().message);
    const Document& doc = m_ports.doc;
    // A channel exists only if its map sits under the root "channels" map; if either is missing
    // the answer is "no channel <id>".
    auto const channels = get_map(doc, ObjId::root(), "channels");
    if (!channels || !get_map(doc, *channels, *channel)) return kivo::fail("no channel " + *channel);
    Json list = Json::array();
    // A channel with no message list yet answers an empty array rather than an error.
    if (auto const messages = message_list(doc, *channel)) {
        // The list is walked for its message objects only; just the ones
        // asked for are read, so the last few of a long channel cost a few.
        auto const maps = list_maps(doc, *messages);
        std::size_t first = 0;
        // Only a count below the list size trims it: with 10 messages and last 2, first is 8 and
        // messages 8 and 9 are read; last 0 makes first 10 and reads none; an absent or larger
        // count reads all.
        if (*last && **last < maps.size()) first = maps.size() - static_cast<std::size_t>(**last);
        for (std::size_t i = first; i < maps.size(); ++i)
            list.push_back(read_message(doc, *channel, maps[i]));
    }
    return Json{{"channel", *channel}, {"messages", std::move(list)}};
}

std::unique_ptr<kivo_search::SearchProvider> document_search_provider(const Document& doc,
                                                                      std::string_view local_user) {
    // The document is read into lists once, here; every channel's messages are concatenated in
    // channel order. The resource callback keeps its own copy of the user name and a reference to
    // doc, so doc must outlive the provider.
    auto const workspaces = list_workspaces(doc);
    auto const channels = list_channels(doc);
    auto const categories = list_categories(doc);
    auto const people = list_people(doc);
    std::vector<MessageInfo> messages;
    for (auto const& channel : channels) {
        auto some = list_messages(doc, channel.id);
        messages.insert(messages.end(), std::make_move_iterator(some.begin()),
                        std::make_move_iterator(some.end()));
    }
    std::string const user(local_user);
    return build_search_catalog({workspaces, channels, categories, messages, people},
                                [&doc, user] { return all_resources(doc, user); });
}

kivo::Result<Json> RequestExecutor::export_call() const {
    if (!m_ports.export_call) return kivo::fail("this instance holds no calls");
    std::optional<CallPayload> payload = m_ports.export_call();
    if (!payload) return kivo::fail("not in a call");
    // Parsing without exceptions turns bytes that are not JSON into this error instead of a throw.
    Json record = Json::parse(payload->bytes, nullptr, false);
    if (record.is_discarded()) return kivo::fail("the call could not be written as a continuation");
    return Json{{"continuation", std::move(record)}, {"kind", payload->kind}};
}

kivo::Result<Json> RequestExecutor::resume_call(const Json& params) const {
    // The port is checked before permissions, so an instance without calls answers that first,
    // even when it is view-only.
    if (!m_ports.resume_call) return kivo::fail("this instance holds no calls");
    // Resuming publishes the call's ticket and state into the document.
    if (!m_ports.permissions.can_write()) return kivo::fail(std::string(view_only_error));
    auto record = required_member(params, "continuation");
    if (!record) return kivo::fail(record.error().message);
    auto kind = optional_count(params, "kind");
    if (!kind) return kivo::fail(kind.error().message);
    CallPayload payload;
    // The record itself, or its bytes exactly as another instance exported them.
    payload.bytes = (*record)->is_string() ? (*record)->get<std::string>() : (*record)->dump();
    // An absent kind becomes 1, and a larger count is clamped to UINT32_MAX, e.g. 5000000000
    // becomes 4294967295.
    payload.kind = std::uint32_t(std::min<std::uint64_t>(kind->value_or(1), UINT32_MAX));
    // The port answers only true or false, so every refusal gets this same message.
    if (!m_ports.resume_call(payload))
        return kivo::fail(
            "the continuation was refused: it is not a valid call in a voice channel of its workspace");
    return Json{{"resumed", true}};
}

}  // namespace chat::control
