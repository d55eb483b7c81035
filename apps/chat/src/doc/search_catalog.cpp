/*
 * Turns the application's workspace, channel, category, message and person lists into search
 * entries, and wraps a catalog in a search provider. Every entry goes through add, which keys it
 * as "kind:id", gives it an "open" action on that key and indexes a chosen text.
 * fill_search_catalog builds a whole catalog. add_named_entries and add_message_entry update an
 * index kept elsewhere piece by piece, with the same entry shapes. ChatSearchProvider either owns
 * its catalog or borrows one, and gives empty answers when it has none.
 */
#include "apps/chat/src/doc/search_catalog.h"

#include <algorithm>

#include "apps/chat/src/records/text.h"

namespace chat {

namespace {

constexpr std::size_t message_title_chars = 96;

// Linear scan returning the first item whose id matches, or null; with duplicate ids the first one
// wins.
template <class T>
const T* by_id(std::span<const T> list, std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// An id that matches no workspace yields the placeholder "Workspace", so a channel whose workspace
// is gone still gets a subtitle.
std::string workspace_name(const SearchInputs& in, std::string_view id) {
    auto const* w = by_id(in.workspaces, id);
    return w ? w->name : "Workspace";
}

std::string channel_prefix(const ChannelInfo& c) {
    return c.kind == ChannelKind::Voice ? "🔊" : "#";
}

void add(kivo_search::SearchCatalog& catalog, std::string_view kind, std::string_view id, std::string group,
         std::string title, std::string subtitle, std::string kind_label, std::uint8_t priority,
         std::optional<std::int64_t> recency, std::string_view indexed) {
    kivo_search::SearchResult entry;
    // Example: kind "chat.channel" and id "c_general" give the key "chat.channel:c_general", which
    // is also the target of the open action.
    entry.key = std::string(kind) + ":" + std::string(id);
    entry.group = std::move(group);
    entry.title = std::move(title);
    entry.subtitle = std::move(subtitle);
    entry.kind_label = std::move(kind_label);
    entry.action = kivo_actions::ActionAddress{entry.key, "open"};
    entry.priority = priority;
    entry.recency = recency;
    // A refused entry (an id the catalog cannot key) is simply not findable.
    (void)catalog.add(std::move(entry), indexed);
}

}  // namespace

void add_message_entry(kivo_search::SearchCatalog& catalog, const SearchInputs& in, const MessageInfo& m) {
    auto const* channel = by_id(in.channels, m.channel);
    if (!channel) return;
    auto const* author = by_id(in.people, m.author);
    auto const author_name = author ? author->name : m.author;
    std::string const attachment_name = m.attachment ? m.attachment->name() : "";
    std::string title;
    // Title choice: text with any non-whitespace is cut to its first 96 characters. Otherwise the
    // attachment's name is used (empty if the name is empty), and with no attachment the word
    // "Attachment".
    if (!trim_text(m.text).empty())
        title = first_characters(m.text, message_title_chars);
    else
        title = m.attachment ? attachment_name : "Attachment";
    // Takes the form "author · #channel · workspace", with the speaker icon in place of # for
    // voice channels.
    auto subtitle = author_name + " · " + channel_prefix(*channel) + channel->name + " · " +
                    workspace_name(in, channel->workspace);
    // Recency is the message time. The indexed text joins the author name, body and attachment
    // name, so a match on any of them finds the message.
    add(catalog, "chat.message", m.id, "Messages", std::move(title), std::move(subtitle), "",
        conversation_priority, m.time, author_name + " " + m.text + " " + attachment_name);
}

void add_named_entries(kivo_search::SearchCatalog& catalog, const SearchInputs& in) {
    constexpr auto normal = kivo_search::SearchResult::default_priority;
    for (auto const& w : in.workspaces)
        add(catalog, "chat.workspace", w.id, "Workspaces", w.name, "", "Workspace", normal, std::nullopt,
            w.name);

    for (auto const& c : in.channels) {
        auto const ws = workspace_name(in, c.workspace);
        auto const topic = trim_text(c.topic);
        // A topic of only whitespace trims to empty, so the subtitle is just the workspace name.
        auto subtitle = topic.empty() ? ws : ws + " · " + std::string(topic);
        auto indexed = c.name + " " + std::string(topic) + " " + ws;
        add(catalog, "chat.channel", c.id, "Conversations", channel_prefix(c) + c.name, std::move(subtitle),
            "", conversation_priority, std::nullopt, indexed);
    }

    for (auto const& c : in.categories) {
        auto const ws = workspace_name(in, c.workspace);
        add(catalog, "chat.category", c.id, "Categories", c.name,
            ws + " · " + (c.collapsed ? "collapsed" : "expanded"), "", normal, std::nullopt,
            c.name + " " + ws);
    }

    // People also index their id, so searching a user id finds the person.
    for (auto const& p : in.people)
        add(catalog, "chat.person", p.id, "People", p.name, "", p.agent ? "Agent" : "Person", normal,
            std::nullopt, p.name + " " + p.id);
}

kivo_search::SearchCatalog fill_search_catalog(const SearchInputs& in) {
    kivo_search::SearchCatalog catalog("Chat");
    catalog.reserve(in.workspaces.size() + in.channels.size() + in.categories.size() + in.messages.size() +
                    in.people.size());
    // Named entries are added in two passes around the messages: the first pass has the people
    // cleared and the second has only the people. This gives the group order Workspaces,
    // Conversations, Categories, Messages, People.
    SearchInputs named = in;
    named.people = {};
    add_named_entries(catalog, named);
    for (auto const& m : in.messages) add_message_entry(catalog, in, m);
    SearchInputs people_only;
    people_only.people = in.people;
    add_named_entries(catalog, people_only);
    return catalog;
}

// m_owned is declared before m_catalog, so it is initialised first and m_catalog can point into
// it. Because of this self-pointer the provider must not be copied.
ChatSearchProvider::ChatSearchProvider(std::optional<kivo_search::SearchCatalog> catalog,
                                       ResourceLister resources)
    : m_owned(std::move(catalog)),
      m_catalog(m_owned ? &*m_owned : nullptr),
      m_resources(std::move(resources)) {}

ChatSearchProvider::ChatSearchProvider(const kivo_search::SearchCatalog& catalog, ResourceLister resources)
    : m_catalog(&catalog), m_resources(std::move(resources)) {}

kivo_search::SearchPage ChatSearchProvider::query_page(
    std::string_view query, const std::optional<kivo_search::SearchCursor>& cursor) const {
    // A provider without a catalog answers every query with an empty page.
    if (!m_catalog) return {};
    return m_catalog->query_page(query, cursor);
}

kivo_search::SearchStats ChatSearchProvider::stats() const {
    return m_catalog ? m_catalog->stats() : kivo_search::SearchStats{};
}

bool ChatSearchProvider::cursor_is_current(const kivo_search::SearchCursor& cursor) const {
    return m_catalog && m_catalog->cursor_is_current(cursor);
}

std::vector<kivo_actions::Resource> ChatSearchProvider::resources() const {
    // The lister runs again on each call, so the list reflects the application's state at that
    // moment; with no lister the list is empty.
    return m_resources ? m_resources() : std::vector<kivo_actions::Resource>{};
}

std::unique_ptr<ChatSearchProvider> build_search_catalog(const SearchInputs& inputs,
                                                         ChatSearchProvider::ResourceLister resources) {
    // Named as an owned catalog: a bare temporary would bind to the
    // borrowing constructor and leave the provider pointing at it.
    return std::make_unique<ChatSearchProvider>(
        std::optional<kivo_search::SearchCatalog>(fill_search_catalog(inputs)), std::move(resources));
}

}  // namespace chat
