/*
 * Turns action-catalog resources and search pages into the JSON the control protocol sends, and
 * turns search cursors to and from text tokens. resource_json builds each node with
 * resource_line_json and adds its children by recursion, so the JSON nesting follows the resource
 * tree. search_page_json writes the next cursor through encode_cursor, and a client hands that
 * token back with its query to decode_cursor, which rebuilds the cursor with the query normalized.
 */
#include "apps/chat/src/control/resource_json.h"

#include <charconv>

#include "platform/search/search_text.h"

namespace chat::control {

namespace {

// An absent type and any value outside the three listed cases both give JSON null; the latter
// reaches the return after the switch.
Json operation_type_json(const std::optional<kivo_actions::OperationType>& type) {
    if (!type) return nullptr;
    switch (*type) {
        case kivo_actions::OperationType::View:
            return "view";
        case kivo_actions::OperationType::Effect:
            return "effect";
        case kivo_actions::OperationType::Query:
            return "query";
    }
    return nullptr;
}

}  // namespace

Json resource_line_json(const kivo_actions::Resource& resource) {
    Json actions = Json::array();
    for (auto const& a : resource.actions) {
        // An action without a parameter still sends the key, as "parameter": null.
        Json parameter = nullptr;
        if (a.parameter())
            parameter = {{"label", a.parameter()->label}, {"placeholder", a.parameter()->placeholder}};
        actions.push_back({{"name", a.name()},
                           {"label", a.label()},
                           {"parameter", parameter},
                           {"destructive", a.is_destructive()},
                           {"operation_type", operation_type_json(a.operation_type())}});
    }
    return {{"address", resource.address},
            {"kind", resource.kind},
            {"label", resource.label},
            {"actions", std::move(actions)}};
}

Json resource_json(const kivo_actions::Resource& resource) {
    Json children = Json::array();
    // Children are converted first, depth first, then attached under "children" to this resource's
    // own line object.
    for (auto const& child : resource.children) children.push_back(resource_json(child));
    Json json = resource_line_json(resource);
    json["children"] = std::move(children);
    return json;
}

Json search_page_json(const kivo_search::SearchPage& page) {
    Json hits = Json::array();
    for (auto const& hit : page.hits) {
        auto const& r = hit.result;
        hits.push_back({{"group", r.group},
                        {"title", r.title},
                        {"subtitle", r.subtitle},
                        {"kind_label", r.kind_label},
                        {"address", r.action ? Json(r.action->encode()) : Json(nullptr)},
                        {"score", hit.score}});
    }
    return {{"hits", std::move(hits)},
            {"total", page.total},
            {"next", page.next ? Json(encode_cursor(*page.next)) : Json(nullptr)},
            {"restarted", page.restarted}};
}

std::string encode_cursor(const kivo_search::SearchCursor& cursor) {
    char revision[17];
    // Revision in base 16 with no prefix or padding. Example: offset 40 and revision 255 give
    // "40.ff".
    auto end = std::to_chars(revision, revision + sizeof revision, cursor.revision, 16).ptr;
    return std::to_string(cursor.offset) + "." + std::string(revision, end);
}

kivo::Result<kivo_search::SearchCursor> decode_cursor(std::string_view token, std::string_view query) {
    auto const bad = [&] { return kivo::fail("malformed search cursor `" + std::string(token) + "`"); };
    auto const dot = token.find('.');
    // Rejects a token with no dot, a dot first or a dot last, such as "40ff", ".ff" or "40.".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == token.size()) return bad();
    kivo_search::SearchCursor cursor;
    auto const* offset_end = token.data() + dot;
    auto [p1, e1] = std::from_chars(token.data(), offset_end, cursor.offset);
    // Each part must be parsed to its very end, so "4x.ff" fails here and "40.f.f" fails below,
    // where the second dot stops the hex parse early.
    if (e1 != std::errc() || p1 != offset_end) return bad();
    auto const* revision_end = token.data() + token.size();
    auto [p2, e2] = std::from_chars(offset_end + 1, revision_end, cursor.revision, 16);
    if (e2 != std::errc() || p2 != revision_end) return bad();
    cursor.query = kivo_search::normalize_search_text(query);
    return cursor;
}

}  // namespace chat::control
