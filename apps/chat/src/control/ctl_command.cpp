/*
 * Implements the ctl command line: the words after "ctl" are split into options and positional
 * words, turned into one request of a verb with JSON parameters, sent as a single line over the
 * instance's socket, and the matching answer is printed. Argument mistakes are found before any
 * connection is tried, so they exit with the usage code even when no instance runs. The answer is
 * recognized by the fixed request id, or by a refusal with a null id. For watch, the command keeps
 * reading after the answer and prints each event line until the stream ends.
 */
#include "apps/chat/src/control/ctl_command.h"

#include <charconv>
#include <optional>
#include <vector>

#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/control/ctl_output.h"
#include "apps/chat/src/control/protocol.h"

namespace chat::control {

namespace {

// Long enough for a busy window to get to the request.
constexpr int answer_timeout_ms = 30'000;
// Only one request is sent per run, so a fixed id is enough; answers() compares every incoming
// line against it.
constexpr std::int64_t request_id = 1;

struct CtlRequest {
    Verb verb = Verb::Resources;
    Json params = Json::object();
};

// Result of split_args: the flags, the positional words in order with the verb first, and the raw
// values of the three options that take one. The values stay unparsed until build_request knows
// the verb.
struct CtlArgs {
    bool json = false;
    bool help = false;
    std::vector<std::string_view> words;
    std::optional<std::string_view> last;
    std::optional<std::string_view> type;
    std::optional<std::string_view> cursor;
};

// Scans left to right. Anything not shaped like an option (shorter than two characters or not
// starting with '-') is a word, so a lone "-" is a word, while "-5" fails as an unknown option
// unless it comes after "--". A value-taking option consumes the next argument whatever it looks
// like, so "--last -1" stores "-1" and leaves the number check to build_request.
kivo::Result<CtlArgs> split_args(std::span<const std::string_view> args) {
    CtlArgs out;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view const a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            out.words.push_back(a);
            continue;
        }
        // Advances i past the value so the outer loop does not read it again as a word; an option
        // given as the very last argument fails with "needs a value".
        auto value = [&](std::optional<std::string_view>& slot) -> kivo::Status {
            if (i + 1 >= args.size()) return kivo::fail(std::string(a) + " needs a value");
            slot = args[++i];
            return {};
        };
        kivo::Status status;
        if (a == "--") {
            options_done = true;
        } else if (a == "--json") {
            out.json = true;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--last") {
            status = value(out.last);
        } else if (a == "--type") {
            status = value(out.type);
        } else if (a == "--cursor") {
            status = value(out.cursor);
        } else {
            return kivo::fail("unknown option " + std::string(a));
        }
        // A repeated option is not an error: the later value overwrites the earlier one in its
        // slot.
        if (!status) return kivo::fail(status.error().message);
    }
    return out;
}

// Prefixes the parser's message so the user can tell the JSON argument was the problem.
kivo::Result<Json> json_argument(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return kivo::fail("not valid JSON: " + parsed.error().message);
    return *parsed;
}

// n counts the words after the verb, and word(i) is the i-th of those, so word(0) is a.words[1].
// Option misuse is checked first for every verb, then the argument count, then the per-verb
// parameters, so an unknown verb is reported only after the option checks pass.
kivo::Result<CtlRequest> build_request(const CtlArgs& a) {
    if (a.words.empty()) return kivo::fail("missing verb");
    std::string_view const verb = a.words[0];
    std::size_t const n = a.words.size() - 1;
    auto word = [&](std::size_t i) { return std::string(a.words[i + 1]); };
    auto count = [&](std::size_t low, std::size_t high) -> kivo::Status {
        if (n < low || n > high)
            return kivo::fail("wrong number of arguments for `" + std::string(verb) + "`");
        return {};
    };
    // Fails when an option was given to a verb it does not belong to; an absent option always
    // passes.
    auto only = [&](bool allowed, const std::optional<std::string_view>& option,
                    const char* name) -> kivo::Status {
        if (option && !allowed)
            return kivo::fail(std::string(name) + " does not apply to `" + std::string(verb) + "`");
        return {};
    };
    // All three checks are evaluated, and the first failure in this order is reported: --last,
    // then --type, then --cursor.
    for (auto status : {only(verb == "read", a.last, "--last"), only(verb == "operation", a.type, "--type"),
                        only(verb == "search", a.cursor, "--cursor")})
        if (!status) return kivo::fail(status.error().message);

    CtlRequest r;
    kivo::Status status;
    if (verb == "resources") {
        status = count(0, 0);
        r.verb = Verb::Resources;
    } else if (verb == "resource") {
        status = count(1, 1);
        r.verb = Verb::Resource;
        if (status) r.params["address"] = word(0);
    } else if (verb == "invoke") {
        status = count(2, 3);
        r.verb = Verb::Invoke;
        if (status) {
            r.params["address"] = word(0);
            r.params["action"] = word(1);
            if (n == 3) r.params["text"] = word(2);
        }
    } else if (verb == "dispatch" || verb == "operation") {
        status = count(1, 1);
        r.verb = verb == "dispatch" ? Verb::Dispatch : Verb::Operation;
        if (status) {
            // The JSON is parsed here on the client, so malformed JSON becomes a usage error (exit
            // 2) and is never sent to the instance.
            auto value = json_argument(a.words[1]);
            if (!value) return kivo::fail(value.error().message);
            r.params[verb == "dispatch" ? "action" : "operation"] = std::move(*value);
            if (a.type) r.params["type"] = std::string(*a.type);
        }
    } else if (verb == "search") {
        status = count(1, 1);
        r.verb = Verb::Search;
        if (status) r.params["query"] = word(0);
        if (a.cursor) r.params["cursor"] = std::string(*a.cursor);
    } else if (verb == "read") {
        status = count(1, 1);
        r.verb = Verb::Read;
        if (status) r.params["channel"] = word(0);
        if (a.last) {
            std::uint64_t last = 0;
            // The whole value must be digits: "20" gives 20, while "20x" (leftover text) or "-1"
            // (invalid for an unsigned parse) fails, as does a number past the 64-bit range.
            auto [end, error] = std::from_chars(a.last->data(), a.last->data() + a.last->size(), last);
            if (error != std::errc() || end != a.last->data() + a.last->size())
                return kivo::fail("--last takes a whole number");
            r.params["last"] = last;
        }
    } else if (verb == "watch") {
        status = count(0, 0);
        // The command-line verb watch maps onto the protocol verb Subscribe, which goes on the
        // wire as "subscribe".
        r.verb = Verb::Subscribe;
    } else {
        return kivo::fail("unknown verb `" + std::string(verb) + "`");
    }
    if (!status) return kivo::fail(status.error().message);
    return r;
}

// Besides the id, an "ok" member is required; event lines built by event_line carry no "ok", so
// they are never mistaken for the answer.
bool answers(const Json& line) {
    auto id = line.find("id");
    return id != line.end() && *id == Json(request_id) && line.contains("ok");
}

// Connection-level refusals carry no id; they answer the request too.
bool refuses(const Json& line) {
    auto id = line.find("id");
    return id != line.end() && id->is_null() && line.value("ok", true) == false;
}

}  // namespace

std::string ctl_help() {
    return "usage: kivo-chat ctl [--json] VERB ...\n"
           "Drives the running kivo-chat of this data directory (KIVO_CHAT_DATA).\n"
           "\n"
           "  resources                        list every resource and its actions\n"
           "      kivo-chat ctl resources\n"
           "  resource ADDRESS                 one resource with its actions and children\n"
           "      kivo-chat ctl resource chat.channel:c_crit\n"
           "  invoke ADDRESS ACTION [TEXT]     run an action of a resource\n"
           "      kivo-chat ctl invoke chat.channel:c_crit post \"hello\"\n"
           "  dispatch JSON                    apply a chat action given as JSON\n"
           "      kivo-chat ctl dispatch "
           "'{\"PinMessage\":{\"channel\":\"c_crit\",\"msg\":\"m_1\",\"pinned\":true}}'\n"
           "  operation JSON [--type view|effect]\n"
           "                                   perform a chat operation given as JSON\n"
           "      kivo-chat ctl operation "
           "'{\"OpenChannel\":{\"workspace\":\"ws_acme\",\"channel\":\"c_crit\"}}'\n"
           "  search QUERY [--cursor TOKEN]    one page of search results\n"
           "      kivo-chat ctl search launch\n"
           "  read CHANNEL_ID [--last N]       a channel's messages\n"
           "      kivo-chat ctl read c_crit --last 20\n"
           "  watch                            a line for every change of the workspace\n"
           "      kivo-chat ctl watch\n"
           "\n"
           "--json prints each answer as one JSON line. Exit status: 0 success, 1 error,\n"
           "2 bad arguments, 3 no running instance.\n";
}

// Returns the process exit code. usage_error prints the message followed by the full help on the
// error stream; failure prints only the message.
int run_ctl(std::span<const std::string_view> args, const kivo::Result<std::string>& socket,
            CtlStreams streams) {
    auto usage_error = [&](const std::string& message) {
        std::fprintf(streams.err, "kivo-chat ctl: %s\n%s", message.c_str(), ctl_help().c_str());
        return ctl_exit_usage;
    };
    auto failure = [&](const std::string& message, int code) {
        std::fprintf(streams.err, "kivo-chat ctl: %s\n", message.c_str());
        return code;
    };
    auto split = split_args(args);
    if (!split) return usage_error(split.error().message);
    if (split->help) {
        std::fputs(ctl_help().c_str(), streams.out);
        return 0;
    }
    auto request = build_request(*split);
    if (!request) return usage_error(request.error().message);

    // A socket path that could not be determined counts as no running instance (exit 3).
    if (!socket) return failure(socket.error().message, ctl_exit_no_instance);
    auto client = ControlClient::connect(*socket);
    if (!client)
        return failure(client.error().message,
                       client.error().no_instance ? ctl_exit_no_instance : ctl_exit_error);
    // request_line flattens the params into the request object next to id and verb.
    if (auto sent = client->send_line(request_line(request_id, request->verb, request->params)); !sent) {
        // A refused connection is closed after one line saying why; show that line.
        auto said = client->read_line(1000);
        // The read waits at most 1000 ms; a read failure, a missing line or a line that is not a
        // refusal with a string error falls back to the send error.
        if (said && *said) {
            auto parsed = parse_json(**said);
            if (parsed && parsed->is_object() && refuses(*parsed) && (*parsed)["error"].is_string())
                return failure((*parsed)["error"].get<std::string>(), ctl_exit_error);
        }
        return failure(sent.error().message, ctl_exit_error);
    }

    bool const watching = request->verb == Verb::Subscribe;
    bool answered = false;
    for (;;) {
        // Before the answer, the wait is bounded by answer_timeout_ms; once a watch has been
        // answered, -1 is passed instead of that bound.
        auto line = client->read_line(answered ? -1 : answer_timeout_ms);
        // A read error after a watch was answered ends the command with success, because the
        // answer and events have already been printed; before the answer, it is an error.
        if (!line) return answered ? 0 : failure(line.error().message, ctl_exit_error);
        // A read that yields no line is reported as "no answer", in both phases.
        if (!*line) return failure("no answer from the instance", ctl_exit_error);
        auto parsed = parse_json(**line);
        // Lines that are not JSON objects are ignored rather than failing the command.
        if (!parsed || !parsed->is_object()) continue;
        if (answered) {
            if (parsed->contains("event")) {
                if (split->json) {
                    std::fprintf(streams.out, "%s\n", (*line)->c_str());
                    std::fflush(streams.out);
                } else {
                    print_event(streams.out, *parsed);
                }
            }
            continue;
        }
        // Before the answer, only our answer or a connection-level refusal counts; any other line
        // is skipped.
        if (!answers(*parsed) && !refuses(*parsed)) continue;
        // A missing "ok" counts as failure. The error text is shown when it is a string; otherwise
        // the message is just "failed".
        if (!parsed->value("ok", false)) {
            auto error = parsed->find("error");
            return failure(
                error != parsed->end() && error->is_string() ? error->get<std::string>() : "failed",
                ctl_exit_error);
        }
        Json const& result = (*parsed)["result"];
        if (split->json)
            std::fprintf(streams.out, "%s\n", dump_json(result).c_str());
        else
            print_result(streams.out, request->verb, result);
        std::fflush(streams.out);
        // For watch, the answer only confirms the subscription; the loop then prints events until
        // the stream ends.
        if (!watching) return 0;
        answered = true;
    }
}

}  // namespace chat::control
