// kivo-doc resources / search: what other programs see of a workspace file.
//
//   kivo-doc resources FILE [ADDRESS]     the resource tree, or one resource, as JSON lines
//   kivo-doc search FILE QUERY [--page N]  one page of search results as JSON lines

#include <charconv>
#include <cstdio>
#include <string>

#include "apps/chat/src/actions/resource_tree.h"
#include "apps/chat/src/agents/record_json.h"
#include "apps/chat/src/control/request_executor.h"
#include "apps/chat/src/control/resource_json.h"
#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace chat {

namespace {

// The local user the state-dependent actions are shown for.
constexpr std::string_view shown_user = "u_me";

// Writes one JSON line per resource, with its parent's address, or null at the top. Children
// follow their parent depth first, so each parent's line comes before its children's lines.
void print_resource(const kivo_actions::Resource& r, std::string_view parent) {
    Json line = control::resource_line_json(r);
    line["parent"] = parent.empty() ? Json(nullptr) : Json(std::string(parent));
    std::printf("%s\n", dump_json(line).c_str());
    for (auto const& child : r.children) print_resource(child, r.address);
}

int resources(const std::vector<std::string_view>& args) {
    if (args.empty() || args.size() > 2) return kivo_doc::failure("usage: kivo-doc resources FILE [ADDRESS]");
    auto loaded = crdt::read_document_file(std::string(args[0]));
    if (!loaded) return kivo_doc::failure(loaded.error().message);
    if (args.size() == 2) {
        // The found resource is printed as a root with a null parent, even when it sits deeper in
        // the tree.
        auto found = resource_at(*loaded, shown_user, args[1]);
        if (!found) return kivo_doc::failure("no resource at " + std::string(args[1]));
        print_resource(*found, "");
        return 0;
    }
    for (auto const& r : all_resources(*loaded, shown_user)) print_resource(r, "");
    return 0;
}

int search(const std::vector<std::string_view>& args) {
    // Page defaults to 1. --page may come anywhere among the words; a trailing "--page" with no
    // value is kept as a positional word.
    std::size_t page = 1;
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--page" && i + 1 < args.size()) {
            auto const text = args[++i];
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
            // The whole text must be a number, and it must not be zero: "2x", "0" and "-1" are all
            // rejected.
            if (error != std::errc() || end != text.data() + text.size() || page == 0)
                return kivo_doc::failure("--page takes a number from 1 on");
        } else {
            positional.push_back(args[i]);
        }
    }
    // After --page and its value are taken out, exactly FILE and QUERY must remain.
    if (positional.size() != 2) return kivo_doc::failure("usage: kivo-doc search FILE QUERY [--page N]");
    auto loaded = crdt::read_document_file(std::string(positional[0]));
    if (!loaded) return kivo_doc::failure(loaded.error().message);
    // The application's catalog, with every channel's messages loaded.
    auto const provider = control::document_search_provider(*loaded, shown_user);

    // An empty cursor asks for the first page.
    std::optional<kivo_search::SearchCursor> cursor;
    kivo_search::SearchPage result = provider->query_page(positional[1], cursor);
    // Follows each next cursor page minus one times, so --page 3 runs three queries. If the
    // results run out first, nothing is printed and the exit status is still 0.
    for (std::size_t p = 1; p < page; ++p) {
        if (!result.next) {
            result.hits.clear();
            break;
        }
        result = provider->query_page(positional[1], result.next);
    }
    for (auto const& hit : result.hits) {
        auto const& r = hit.result;
        // address is an empty string when the result has no action address.
        Json line = {{"group", r.group},
                     {"title", r.title},
                     {"subtitle", r.subtitle},
                     {"kind_label", r.kind_label},
                     {"address", r.action_address() ? r.action_address()->encode() : std::string()}};
        std::printf("%s\n", dump_json(line).c_str());
    }
    return 0;
}

const kivo_doc::Register resources_command{
    {"resources", "resources FILE [ADDRESS]",
     "print the resource tree (or one resource) with its actions as JSON lines", resources}};
const kivo_doc::Register search_command{
    {"search", "search FILE QUERY [--page N]", "print one page of search results as JSON lines", search}};

}  // namespace

}  // namespace chat
