#pragma once

// Resources, search pages and cursors as the control protocol sends them.

#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/src/agents/record_json.h"
#include "platform/actions/resource.h"
#include "platform/base/result.h"
#include "platform/search/search_catalog.h"

namespace chat::control {

// {"address","kind","label","actions":[{"name","label","parameter","destructive","operation_type"}],
//  "children":[...]}
Json resource_json(const kivo_actions::Resource& resource);
// The same without "children": one line of a flat listing.
Json resource_line_json(const kivo_actions::Resource& resource);

// {"hits":[{"group","title","subtitle","kind_label","address","score"}],"total","next","restarted"}
Json search_page_json(const kivo_search::SearchPage& page);

// A cursor travels as an opaque text ("<offset>.<revision in hex>"); the
// query is the one the request repeats.
std::string encode_cursor(const kivo_search::SearchCursor& cursor);
kivo::Result<kivo_search::SearchCursor> decode_cursor(std::string_view token, std::string_view query);

}  // namespace chat::control
