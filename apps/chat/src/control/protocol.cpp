/*
 * Defines the line protocol between ctl and the instance: a request is one JSON object with an id,
 * a verb and its parameters at top level, and a reply is an answer, an error or a changed event
 * carrying an id. The verbs table maps verbs to wire names in both directions. parse_request
 * validates a line in a fixed order, and the required and optional helpers then read typed
 * parameters, returning a message when a type is wrong.
 */
#include "apps/chat/src/control/protocol.h"

#include <array>
#include <utility>

namespace chat::control {

namespace {

// Longest string id accepted, in bytes; integer ids have no such cap.
constexpr std::size_t max_id_bytes = 256;

constexpr std::array<std::pair<Verb, std::string_view>, 12> verbs{{
    {Verb::Resources, "resources"},
    {Verb::Resource, "resource"},
    {Verb::Invoke, "invoke"},
    {Verb::Dispatch, "dispatch"},
    {Verb::Operation, "operation"},
    {Verb::Search, "search"},
    {Verb::Read, "read"},
    {Verb::Subscribe, "subscribe"},
    {Verb::Raise, "raise"},
    {Verb::CallExport, "call.export"},
    {Verb::CallResume, "call.resume"},
    {Verb::Invite, "invite"},
}};

// Returns null both for non-object params and for a missing name, so callers treat the two cases
// alike.
const Json* member(const Json& params, std::string_view name) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(std::string(name));
    return it == params.end() ? nullptr : &*it;
}

}  // namespace

// Linear lookup in the table; a verb missing from it maps to "?".
std::string_view verb_name(Verb verb) {
    for (auto const& [v, name] : verbs)
        if (v == verb) return name;
    return "?";
}

bool may_change(Verb verb) {
    switch (verb) {
        case Verb::Resources:
        case Verb::Resource:
        case Verb::Search:
        case Verb::Read:
        case Verb::Subscribe:
        case Verb::CallExport:
            return false;
        case Verb::Invoke:
        case Verb::Dispatch:
        case Verb::Operation:
        case Verb::Raise:
        case Verb::CallResume:  // enters the call on the next frame
        case Verb::Invite:      // a window that did not sync starts to
            return true;
    }
    // Reached only by a value outside the listed enumerators; such a verb is treated as changing.
    return true;
}

std::optional<Verb> verb_named(std::string_view name) {
    for (auto const& [v, n] : verbs)
        if (n == name) return v;
    return std::nullopt;
}

// The checks run in order: valid JSON, object, id present, id type, verb is text, verb known.
// Errors found before the id is accepted carry a null id, which is what the client's refuses()
// looks for; later errors echo the id. The whole parsed object, including id and verb, is passed
// on in the Request.
kivo::Result<Request, RequestError> parse_request(std::string_view line) {
    auto failure = [](Json id, std::string message) {
        return kivo::Unexpected<RequestError>(RequestError{std::move(id), std::move(message)});
    };
    auto parsed = parse_json(line);
    if (!parsed) return failure(nullptr, "malformed JSON: " + parsed.error().message);
    if (!parsed->is_object()) return failure(nullptr, "a request must be a JSON object");
    Json const* id = member(*parsed, "id");
    if (!id) return failure(nullptr, "a request needs an \"id\"");
    // A string id of 300 bytes is refused, as are floats, booleans, null, arrays and objects.
    bool const id_ok = id->is_number_integer() ||
                       (id->is_string() && id->get_ref<const std::string&>().size() <= max_id_bytes);
    if (!id_ok) return failure(nullptr, "a request id must be an integer or a short string");
    Json const* verb = member(*parsed, "verb");
    if (!verb || !verb->is_string()) return failure(*id, "a request needs a \"verb\" text");
    auto known = verb_named(verb->get_ref<const std::string&>());
    if (!known) return failure(*id, "unknown verb `" + verb->get<std::string>() + "`");
    Json id_copy = *id;
    return Request{std::move(id_copy), *known, std::move(*parsed)};
}

std::string request_line(const Json& id, Verb verb, Json params) {
    Json line = Json::object();
    line["id"] = id;
    line["verb"] = std::string(verb_name(verb));
    // Parameters are copied in after id and verb, giving the flat shape that parse_request reads
    // back.
    for (auto& [key, value] : params.items()) line[key] = value;
    return dump_json(line);
}

std::string answer_line(const Json& id, const Json& result) {
    Json line = Json::object();
    line["id"] = id;
    line["ok"] = true;
    line["result"] = result;
    return dump_json(line);
}

std::string error_line(const Json& id, std::string_view message) {
    Json line = Json::object();
    line["id"] = id;
    line["ok"] = false;
    line["error"] = std::string(message);
    return dump_json(line);
}

// Built by concatenating JSON that is already serialized, so both arguments must be valid JSON
// text: id_json 7 and changed_json ["channels"] give
// {"id":7,"event":"changed","changed":["channels"]}.
std::string event_line(std::string_view id_json, std::string_view changed_json) {
    std::string line = "{\"id\":";
    line.append(id_json);
    line.append(",\"event\":\"changed\",\"changed\":");
    line.append(changed_json);
    line.push_back('}');
    return line;
}

// Only presence is checked; a value of any type, including null, passes.
kivo::Result<const Json*> required_member(const Json& params, std::string_view name) {
    Json const* value = member(params, name);
    if (!value) return kivo::fail("missing \"" + std::string(name) + "\"");
    return value;
}

kivo::Result<std::string> required_text(const Json& params, std::string_view name) {
    Json const* value = member(params, name);
    if (!value || !value->is_string()) return kivo::fail("\"" + std::string(name) + "\" must be a text");
    return value->get<std::string>();
}

kivo::Result<std::optional<std::string>> optional_text(const Json& params, std::string_view name) {
    Json const* value = member(params, name);
    // An explicit null counts as absent, the same as a missing member.
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return kivo::fail("\"" + std::string(name) + "\" must be a text");
    return std::optional<std::string>(value->get<std::string>());
}

kivo::Result<std::optional<std::uint64_t>> optional_count(const Json& params, std::string_view name) {
    Json const* value = member(params, name);
    if (!value || value->is_null()) return std::optional<std::uint64_t>{};
    // Accepts 0 and positive integers; -1, 2.5 and "3" all fail.
    bool const whole =
        value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    if (!whole) return kivo::fail("\"" + std::string(name) + "\" must be a whole number from 0 on");
    return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

}  // namespace chat::control
