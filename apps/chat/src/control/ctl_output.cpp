/*
 * Renders answers from the running instance as text for a person. Because the JSON comes from
 * another process, fields are read defensively: text_of and list_of fall back to an empty string
 * or array when a key is missing or has the wrong type, so such answers print blanks there.
 * print_result picks the layout by verb. Resource trees recurse through print_resource, and
 * messages go through print_message.
 */
#include "apps/chat/src/control/ctl_output.h"

#include <ctime>
#include <string>

namespace chat::control {

namespace {

std::string text_of(const Json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The array under `key`, or an empty one: the answer comes from another process.
const Json& list_of(const Json& value, const char* key) {
    // The static empty array lets the fallback still return a reference, so callers can iterate
    // without copying.
    static const Json empty = Json::array();
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? *it : empty;
}

void print_resource(std::FILE* out, const Json& r, int depth) {
    // Two spaces per level: a child of a top-level resource is indented by 2, a grandchild by 4.
    std::string const indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::fprintf(out, "%s%s  %s\n", indent.c_str(), text_of(r, "label").c_str(),
                 text_of(r, "address").c_str());
    auto actions = r.find("actions");
    if (actions != r.end() && actions->is_array() && !actions->empty()) {
        std::string names;
        for (auto const& a : *actions) {
            if (!names.empty()) names += ", ";
            names += text_of(a, "name");
            // Actions that take a parameter get the suffix " TEXT", matching invoke's optional
            // TEXT argument; post with a parameter and pin without one print as "post TEXT, pin".
            if (a.contains("parameter") && !a["parameter"].is_null()) names += " TEXT";
        }
        std::fprintf(out, "%s  actions: %s\n", indent.c_str(), names.c_str());
    }
    auto children = r.find("children");
    if (children != r.end() && children->is_array())
        for (auto const& child : *children) print_resource(out, child, depth + 1);
}

std::string time_text(std::int64_t seconds) {
    std::time_t const t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Times are broken down in UTC; if that fails, the raw number of seconds is printed instead.
    if (!::gmtime_r(&t, &parts)) return std::to_string(seconds);
    char text[32];
    // A time of 0 prints as "1970-01-01 00:00"; the 32-byte buffer holds the 16 characters this
    // format gives for a four-digit year.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

void print_message(std::FILE* out, const Json& m) {
    std::int64_t const time = m.value("time", std::int64_t{0});
    std::fprintf(out, "%s  %s  %s%s\n", time_text(time).c_str(), text_of(m, "author").c_str(),
                 text_of(m, "id").c_str(), m.value("edited", false) ? "  (edited)" : "");
    if (m.contains("parent") && m["parent"].is_string())
        std::fprintf(out, "  ↳ reply to %s\n", m["parent"].get<std::string>().c_str());
    std::string const text = text_of(m, "text");
    if (!text.empty()) std::fprintf(out, "  %s\n", text.c_str());
    if (m.contains("attachment") && m["attachment"].is_object()) {
        std::string name;
        // Each object-valued entry overwrites name, so only the last one is shown, as its key
        // followed by its "name"; with no such entry the line is "[]".
        for (auto const& [kind, fields] : m["attachment"].items())
            if (fields.is_object()) name = kind + " " + text_of(fields, "name");
        std::fprintf(out, "  [%s]\n", name.c_str());
    }
    if (m.contains("reactions") && m["reactions"].is_array() && !m["reactions"].empty()) {
        std::string line;
        for (auto const& g : m["reactions"]) {
            if (!line.empty()) line += "  ";
            // Each group shows its emoji and the size of its "users" value, so an emoji with two
            // users prints as the emoji followed by " 2".
            line += text_of(g, "emoji") + " " + std::to_string(g.contains("users") ? g["users"].size() : 0);
        }
        std::fprintf(out, "  %s\n", line.c_str());
    }
    if (m.contains("work") && m["work"].is_object()) {
        auto const& work = m["work"];
        // The state text is nested one level down, under work.state.state.
        std::string state = work.contains("state") ? text_of(work["state"], "state") : "";
        std::size_t const steps = work.contains("trace") ? work["trace"].size() : 0;
        // One trace entry prints "1 step"; any other count, including 0, uses "steps".
        std::fprintf(out, "  agent work: %s, %zu step%s\n", state.c_str(), steps, steps == 1 ? "" : "s");
    }
}

}  // namespace

void print_result(std::FILE* out, Verb verb, const Json& result) {
    switch (verb) {
        case Verb::Resources:
            for (auto const& r : list_of(result, "resources")) print_resource(out, r, 0);
            return;
        case Verb::Resource:
            print_resource(out, result, 0);
            return;
        case Verb::Invoke:
        case Verb::Dispatch:
        case Verb::Operation:
            // Verbs that change things report only whether something was dispatched; text_of
            // leaves the name empty if "dispatched" is not a string.
            if (result.contains("dispatched"))
                std::fprintf(out, "dispatched: %s\n", text_of(result, "dispatched").c_str());
            else
                std::fprintf(out, "handled\n");
            return;
        case Verb::Search: {
            for (auto const& hit : list_of(result, "hits")) {
                std::string subtitle = text_of(hit, "subtitle");
                // The group column is padded to 13 characters so titles line up, and the " — "
                // separator appears only when there is a subtitle.
                std::fprintf(out, "%-13s %s%s%s  %s\n", text_of(hit, "group").c_str(),
                             text_of(hit, "title").c_str(), subtitle.empty() ? "" : " — ", subtitle.c_str(),
                             text_of(hit, "address").c_str());
            }
            // The count printed is the answer's "total", not the number of hits on this page, so
            // it can exceed the lines above.
            std::size_t const total = result.value("total", std::size_t{0});
            std::fprintf(out, "%zu result%s\n", total, total == 1 ? "" : "s");
            // A "next" token means more pages exist; it is printed as the --cursor option to pass
            // back for the next page.
            if (result.contains("next") && result["next"].is_string())
                std::fprintf(out, "more: --cursor %s\n", result["next"].get<std::string>().c_str());
            return;
        }
        case Verb::Read:
            for (auto const& m : list_of(result, "messages")) print_message(out, m);
            return;
        case Verb::Subscribe:
            std::fprintf(out, "watching for changes\n");
            return;
        case Verb::Raise:
            std::fprintf(out, "raised\n");
            return;
        case Verb::CallExport:
            // The record alone, compact, as another instance's resume takes it.
            std::fprintf(out, "%s\n", result.value("continuation", Json()).dump().c_str());
            return;
        case Verb::CallResume:
            std::fprintf(out, "resumed\n");
            return;
        case Verb::Invite:
            std::fprintf(out, "%s\n", text_of(result, "code").c_str());
            return;
    }
}

void print_event(std::FILE* out, const Json& event) {
    std::string names;
    if (event.contains("changed") && event["changed"].is_array())
        for (auto const& name : event["changed"]) {
            if (!names.empty()) names += ", ";
            // Non-string names are printed as their JSON text. The flush below lets output piped
            // to another program show each change as soon as it is printed.
            names += name.is_string() ? name.get<std::string>() : name.dump();
        }
    std::fprintf(out, "changed: %s\n", names.c_str());
    std::fflush(out);
}

}  // namespace chat::control
