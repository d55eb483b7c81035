/*
 * Tests the chat search catalog against the seeded demo workspace. Lists seeds a document and
 * reads its lists once, and inputs() returns spans over those vectors, so a Lists must outlive any
 * fill that reads them. Tests append extra channels, messages and people to reach edge cases. They
 * then check single entries' fields, how queries rank, how a provider with no catalog answers, and
 * that paging across catalogs rebuilt from the same inputs neither skips nor repeats results.
 */
#include "apps/chat/src/doc/search_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/seed.h"

using namespace chat;

namespace {

// The demo workspace's lists as the application holds them, with the
// messages of "c_crit" loaded.
struct Lists {
    crdt::Document doc;
    std::vector<WorkspaceInfo> workspaces;
    std::vector<ChannelInfo> channels;
    std::vector<CategoryInfo> categories;
    std::vector<MessageInfo> messages;
    std::vector<PersonInfo> people;

    Lists() {
        seed_demo(doc);
        workspaces = list_workspaces(doc);
        channels = list_channels(doc);
        categories = list_categories(doc);
        // Only one channel's messages are loaded, so message entries exist only for it unless a
        // test adds more.
        messages = list_messages(doc, "c_crit");
        people = list_people(doc);
    }
    SearchInputs inputs() const { return {workspaces, channels, categories, messages, people}; }
};

// Builds a message with a fixed author and only the fields given; everything else keeps
// MessageInfo's defaults.
MessageInfo message(std::string id, std::string channel, std::string text,
                    std::optional<Attachment> attachment = std::nullopt) {
    MessageInfo m;
    m.id = std::move(id);
    m.channel = std::move(channel);
    m.author = "u_lena";
    m.text = std::move(text);
    m.attachment = std::move(attachment);
    return m;
}

std::vector<std::string> keys(const kivo_search::SearchPage& page) {
    std::vector<std::string> out;
    for (auto const& hit : page.hits) out.push_back(hit.result.key);
    return out;
}

// Returns the top hit's key, or "(none)" so that a failed expectation prints something readable.
std::string first_key(const kivo_search::SearchPage& page) {
    return page.hits.empty() ? "(none)" : page.hits.front().result.key;
}

}  // namespace

TEST(ChatSearchCatalog, EntriesOfEachGroup) {
    Lists lists;
    // The three-space topic checks that a whitespace-only topic adds nothing to the subtitle; the
    // orphan's workspace id matches no workspace.
    ChannelInfo spaces{"c_spaces", "ws_acme", "", "quiet", "   ", 9, ChannelKind::Text, false};
    ChannelInfo orphan{"c_orphan", "ws_gone", "", "lost", "", 9, ChannelKind::Text, false};
    lists.channels.push_back(spaces);
    lists.channels.push_back(orphan);
    // A 200-character body checks the cut to 96 characters.
    std::string const long_text(200, 'x');
    lists.messages.push_back(message("m_long", "c_crit", long_text));
    lists.messages.push_back(
        message("m_image", "c_crit", "  ", Attachment{Attachment::Image{"sketch.png", "b", 1, 1}}));
    lists.messages.push_back(message("m_empty", "c_crit", ""));
    // Its channel is not among the channels, so the catalog must leave this message out.
    lists.messages.push_back(message("m_elsewhere", "c_not_loaded", "hidden words"));
    lists.people.push_back(PersonInfo{"u_bot", "Builder", "BU", 0, PersonStatus::Online, true});

    auto const catalog = fill_search_catalog(lists.inputs());
    EXPECT_EQ(catalog.name(), "Chat");
    // Looks up one key. When the key is absent it records a failure naming the key and returns an
    // empty result, so later checks fail rather than crash.
    auto entry = [&](std::string_view key) {
        auto const found = catalog.find(key);
        EXPECT_NE(found, std::nullopt) << key;
        return found ? *found : kivo_search::SearchResult{};
    };

    auto const acme = entry("chat.workspace:ws_acme");
    EXPECT_EQ(acme.group, "Workspaces");
    EXPECT_EQ(acme.title, "Acme Design");
    EXPECT_EQ(acme.kind_label, "Workspace");
    EXPECT_EQ(acme.action, (kivo_actions::ActionAddress{"chat.workspace:ws_acme", "open"}));
    EXPECT_EQ(acme.priority, kivo_search::SearchResult::default_priority);

    auto const general = entry("chat.channel:c_general");
    EXPECT_EQ(general.group, "Conversations");
    EXPECT_EQ(general.title, "#general");
    EXPECT_EQ(general.subtitle, "Acme Design · Company-wide announcements");
    EXPECT_EQ(general.kind_label, "");
    EXPECT_EQ(general.priority, 83);
    EXPECT_EQ(entry("chat.channel:c_huddle").title, "🔊Design Huddle");
    // The whitespace topic leaves only the workspace name; the unknown workspace falls back to
    // "Workspace".
    EXPECT_EQ(entry("chat.channel:c_spaces").subtitle, "Acme Design");
    EXPECT_EQ(entry("chat.channel:c_orphan").subtitle, "Workspace");

    auto const main = entry("chat.category:cat_acme_main");
    EXPECT_EQ(main.group, "Categories");
    EXPECT_EQ(main.subtitle, "Acme Design · expanded");

    auto const open = entry("chat.message:m_open");
    EXPECT_EQ(open.group, "Messages");
    EXPECT_EQ(open.subtitle, "Lena Hart · #design-crit · Acme Design");
    // The demo text is cut after its 96th character, in the middle of a word.
    EXPECT_EQ(open.title, std::string("Morning! Pushed the new call overlay mock — pulling tiles into a 2x2 "
                                      "grid reads way calmer than "));
    EXPECT_EQ(open.priority, 83);
    EXPECT_EQ(open.recency, 1782471840);
    // The 200 x's are cut to 96. The image message has only whitespace text, so it takes the
    // attachment name. The empty message has neither text nor attachment, so it gets "Attachment".
    EXPECT_EQ(entry("chat.message:m_long").title, std::string(96, 'x'));
    EXPECT_EQ(entry("chat.message:m_image").title, "sketch.png");
    EXPECT_EQ(entry("chat.message:m_empty").title, "Attachment");
    EXPECT_EQ(catalog.find("chat.message:m_elsewhere"), std::nullopt);

    EXPECT_EQ(entry("chat.person:u_bot").kind_label, "Agent");
    EXPECT_EQ(entry("chat.person:u_lena").kind_label, "Person");
    EXPECT_EQ(entry("chat.person:u_lena").group, "People");
}

TEST(ChatSearchCatalog, QueriesFindAndRankTheRightThings) {
    Lists lists;
    auto const provider = build_search_catalog(lists.inputs());
    EXPECT_EQ(provider->name(), "Chat");
    EXPECT_FALSE(provider->descriptor().has_value());

    // A title match (the channel) outranks body matches (topic words elsewhere).
    EXPECT_EQ(first_key(provider->query_page("huddle", std::nullopt)), "chat.channel:c_huddle");
    // The person named Lena comes before the messages she wrote.
    auto const lena = keys(provider->query_page("lena", std::nullopt));
    ASSERT_GE(lena.size(), 2u);
    EXPECT_EQ(lena.front(), "chat.person:u_lena");
    // Misspelt and accented queries still find their words.
    EXPECT_EQ(first_key(provider->query_page("whoever presnts", std::nullopt)), "chat.message:m_nadia");
    EXPECT_EQ(first_key(provider->query_page("DÉSIGN CRIT", std::nullopt)), "chat.channel:c_crit");
    // The person's id is indexed with the name.
    EXPECT_EQ(keys(provider->query_page("u_maya", std::nullopt)),
              std::vector<std::string>{"chat.person:u_maya"});
    EXPECT_TRUE(provider->query_page("zzzqqq", std::nullopt).hits.empty());
}

TEST(ChatSearchCatalog, ProviderWithoutCatalogAnswersEmpty) {
    // With neither a catalog nor a lister, queries, cursor checks, stats and resources all return
    // their empty forms.
    ChatSearchProvider const empty(std::nullopt, {});
    EXPECT_TRUE(empty.query_page("general", std::nullopt).hits.empty());
    EXPECT_FALSE(empty.cursor_is_current(kivo_search::SearchCursor{}));
    EXPECT_EQ(empty.stats(), kivo_search::SearchStats{});
    EXPECT_TRUE(empty.resources().empty());

    Lists lists;
    int asked = 0;
    auto const provider = build_search_catalog(lists.inputs(), [&] {
        ++asked;
        return std::vector<kivo_actions::Resource>{
            kivo_actions::Resource{"chat.people", "chat.people", "People", {}, {}}};
    });
    EXPECT_EQ(provider->resources().size(), 1u);
    // The lister is called once per resources() call, not while the provider is built.
    EXPECT_EQ(asked, 1);
    // The seeded demo lists alone give more than 30 entries across all groups.
    EXPECT_GT(provider->stats().entries, 30u);
}

TEST(ChatSearchCatalog, RebuildsKeepCursorsAndPagesHaveNoGapsOrDuplicates) {
    Lists lists;
    // Adds enough messages matching "notes" that the answer can run over several pages.
    for (int i = 0; i < 55; ++i)
        lists.messages.push_back(
            message("m_gen" + std::to_string(i), "c_general", "standup notes part " + std::to_string(i)));
    auto const first = build_search_catalog(lists.inputs());
    std::set<std::string> seen;
    std::optional<kivo_search::SearchCursor> cursor;
    std::size_t total = 0;
    bool fresh = true;
    do {
        // Each page comes from a freshly built catalog, as each search request does.
        auto const provider = fresh ? nullptr : build_search_catalog(lists.inputs());
        auto const& answering = provider ? *provider : *first;
        fresh = false;
        auto const page = answering.query_page("notes", cursor);
        EXPECT_FALSE(page.restarted);
        total = page.total;
        // insert fails on a key already seen, which catches a result repeated across pages.
        for (auto const& key : keys(page)) EXPECT_TRUE(seen.insert(key).second) << key;
        cursor = page.next;
        if (cursor) {
            EXPECT_TRUE(answering.cursor_is_current(*cursor));
        }
    } while (cursor);
    EXPECT_EQ(total, 56u);  // the 55 added and the demo's "transport notes"
    // The count of distinct keys matches the total, so no result was skipped either.
    EXPECT_EQ(seen.size(), total);
}
