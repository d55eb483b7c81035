#pragma once

// The application's contribution to the global search: a catalog named
// "Chat" listing workspaces, conversations, categories, loaded messages and
// people, each result opening its resource.

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "apps/chat/src/doc/read_model.h"
#include "platform/search/search_provider.h"

namespace chat {

// The application state's lists as of its last refresh.
struct SearchInputs {
    std::span<const WorkspaceInfo> workspaces;
    std::span<const ChannelInfo> channels;
    std::span<const CategoryInfo> categories;
    std::span<const MessageInfo> messages;  // the messages currently loaded
    std::span<const PersonInfo> people;
};

// Priority of conversation and message results among equally good matches.
inline constexpr std::uint8_t conversation_priority = 83;

class ChatSearchProvider final : public kivo_search::SearchProvider {
public:
    using ResourceLister = std::function<std::vector<kivo_actions::Resource>()>;

    ChatSearchProvider(std::optional<kivo_search::SearchCatalog> catalog, ResourceLister resources);
    // Answers from a catalog kept elsewhere (the workspace's index), which
    // must outlive the provider; it may change meanwhile, which makes
    // earlier cursors stale.
    ChatSearchProvider(const kivo_search::SearchCatalog& catalog, ResourceLister resources);
    ChatSearchProvider(const ChatSearchProvider&) = delete;
    ChatSearchProvider& operator=(const ChatSearchProvider&) = delete;

    std::string_view name() const override { return "Chat"; }
    kivo_search::SearchPage query_page(std::string_view query,
                                       const std::optional<kivo_search::SearchCursor>& cursor) const override;
    kivo_search::SearchStats stats() const override;
    bool cursor_is_current(const kivo_search::SearchCursor& cursor) const override;
    std::vector<kivo_actions::Resource> resources() const override;

    const kivo_search::SearchCatalog* catalog() const { return m_catalog; }

private:
    std::optional<kivo_search::SearchCatalog> m_owned;
    const kivo_search::SearchCatalog* m_catalog = nullptr;  // m_owned's, or borrowed
    ResourceLister m_resources;
};

// Fills a fresh catalog from `inputs` (groups in the order Workspaces,
// Conversations, Categories, Messages, People).
kivo_search::SearchCatalog fill_search_catalog(const SearchInputs& inputs);

// Adds (or, under their keys, replaces) the entries of the workspaces,
// conversations, categories and people of `in`, as fill_search_catalog
// makes them; `in`'s messages are not read.
void add_named_entries(kivo_search::SearchCatalog& catalog, const SearchInputs& in);

// Adds (or, under its key, replaces) one message's entry, in the same form
// fill_search_catalog gives it; `in` supplies the channel, author and
// workspace names (its messages are not read). A message whose channel is
// not in `in` is left out. For an index kept up to date message by message.
void add_message_entry(kivo_search::SearchCatalog& catalog, const SearchInputs& in,
                       const MessageInfo& message);

// The provider answering the toolkit's search request; `resources` lists the
// application's resources when asked.
std::unique_ptr<ChatSearchProvider> build_search_catalog(const SearchInputs& inputs,
                                                         ChatSearchProvider::ResourceLister resources = {});

}  // namespace chat
