#pragma once

// What an application contributes to the global search: a named provider
// that answers pages of results, statistics, cursor checks and the
// resources its results open.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/resource.h"
#include "platform/search/search_catalog.h"

namespace kivo_search {

class SearchProvider {
public:
    virtual ~SearchProvider() = default;

    virtual std::string_view name() const = 0;
    // A further line describing the provider, for hosts that show one.
    virtual std::optional<std::string> descriptor() const { return std::nullopt; }
    virtual SearchPage query_page(std::string_view query,
                                  const std::optional<SearchCursor>& cursor) const = 0;
    virtual SearchStats stats() const = 0;
    virtual bool cursor_is_current(const SearchCursor& cursor) const = 0;
    virtual std::vector<kivo_actions::Resource> resources() const = 0;
};

}  // namespace kivo_search
