#pragma once

// The control protocol: line-delimited JSON over a Unix stream socket, one
// request and one answer a line, matched by the id the client chose.
//
//   → {"id":1,"verb":"read","channel":"c_crit","last":50}
//   ← {"id":1,"ok":true,"result":{...}}
//   ← {"id":2,"ok":false,"error":"no channel c_x"}
//   ← {"id":3,"event":"changed","changed":["messages:c_crit"]}   (after "subscribe")
//
// An id is a string or an integer; a line that does not parse far enough
// to show one is answered with the id null.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/agents/record_json.h"
#include "platform/base/result.h"

namespace chat::control {

// Lines longer than this are refused without being parsed.
inline constexpr std::size_t max_line_bytes = 1 << 20;

enum class Verb {
    Resources,   // the resource tree
    Resource,    // "address"
    Invoke,      // "address", "action", optional "text"
    Dispatch,    // "action": a ChatAction
    Operation,   // "operation": a ChatOperation, optional "type": "view", "effect" or "query"
    Search,      // "query", optional "cursor"
    Read,        // "channel", optional "last"
    Subscribe,   // a "changed" event for every frame that changed the document
    Raise,       // brings the instance's window to the front (a second start hands over)
    CallExport,  // "call.export": the running call as a continuation record
    CallResume,  // "call.resume": "continuation" (a record, or its JSON text), optional "kind"
    Invite,      // a join code for another machine, made by the instance that will answer it
};

std::string_view verb_name(Verb verb);
// False for the verbs that only read (resources, resource, search, read,
// subscribe): answering them changes neither the document nor the view.
bool may_change(Verb verb);
std::optional<Verb> verb_named(std::string_view name);

struct Request {
    Json id;  // a string or an integer
    Verb verb = Verb::Resources;
    Json params;  // the whole request object
};

struct RequestError {
    Json id;  // null when the line showed none
    std::string message;
};

kivo::Result<Request, RequestError> parse_request(std::string_view line);

// The request line a client sends.
std::string request_line(const Json& id, Verb verb, Json params = Json::object());

std::string answer_line(const Json& id, const Json& result);
std::string error_line(const Json& id, std::string_view message);
// `changed`: the names of what changed, as a JSON array text.
std::string event_line(std::string_view id_json, std::string_view changed_json);

// The members of a request, read strictly: a member of the wrong type is an
// error, an absent optional member is nothing.
kivo::Result<std::string> required_text(const Json& params, std::string_view name);
kivo::Result<std::optional<std::string>> optional_text(const Json& params, std::string_view name);
kivo::Result<std::optional<std::uint64_t>> optional_count(const Json& params, std::string_view name);
kivo::Result<const Json*> required_member(const Json& params, std::string_view name);

}  // namespace chat::control
