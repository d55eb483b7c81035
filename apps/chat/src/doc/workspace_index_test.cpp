#include "apps/chat/src/doc/workspace_index.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/chat/src/doc/doc_test_support.h"
#include "apps/chat/src/doc/seed.h"

namespace chat {
namespace {

using A = ChatAction;

// A build of a copy of `doc`, as the build's thread makes it.
WorkspaceIndexBuild build_of(Document& doc) {
    std::atomic<bool> cancel{false};
    Document copy = doc.fork(test::actor(9));
    return build_workspace_index(copy, cancel);
}

// The index holds exactly the entries of a catalog filled afresh from every
// channel's messages.
void expect_fresh(const WorkspaceIndex& index, const Document& doc) {
    auto lists = read_indexed_lists(doc);
    std::vector<MessageInfo> all;
    for (const auto& channel : lists.channels) {
        auto messages = list_messages(doc, channel.id);
        all.insert(all.end(), messages.begin(), messages.end());
    }
    auto fresh = fill_search_catalog({lists.workspaces, lists.channels, lists.categories, all, lists.people});
    ASSERT_EQ(index.catalog().size(), fresh.size());
    std::vector<std::string> keys;
    for (const auto& m : all) keys.push_back("chat.message:" + m.id);
    for (const auto& c : lists.channels) keys.push_back("chat.channel:" + c.id);
    for (const auto& p : lists.people) keys.push_back("chat.person:" + p.id);
    for (const auto& c : lists.categories) keys.push_back("chat.category:" + c.id);
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        auto const want = fresh.find(key);
        auto const got = index.catalog().find(key);
        ASSERT_NE(got, std::nullopt);
        ASSERT_EQ(*got, *want);
    }
}

std::vector<std::string> found(const WorkspaceIndex& index, std::string_view query) {
    std::vector<std::string> keys;
    for (const auto& hit : index.catalog().query_page(query, std::nullopt, 100).hits)
        keys.push_back(hit.result.key);
    return keys;
}

// Messages sent, edited and deleted in channels nobody has open, here or by
// another member, are followed; so is what happened between the build's
// copy and its adoption.
TEST(WorkspaceIndex, FollowsMessagesOfEveryChannel) {
    Document doc(test::actor(1));
    seed_demo(doc);
    auto build = build_of(doc);
    test::apply(doc, {test::send("c_general", "m_late", "arrived while the index was built")});

    WorkspaceIndex index;
    ASSERT_EQ(index.adopt(std::move(build), doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::Followed);
    EXPECT_EQ(found(index, "arrived built"), std::vector<std::string>{"chat.message:m_late"});
    expect_fresh(index, doc);

    Document other = doc.fork(test::actor(2));
    test::apply(other, {test::send("c_frontend", "m_far", "quarterly zeppelin review"),
                        {A::EditMessage{"c_general", "m_late", "rewritten entirely", 5}}});
    ASSERT_TRUE(doc.merge(other).has_value());
    ASSERT_EQ(index.follow(doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::Followed);
    EXPECT_EQ(found(index, "zeppelin"), std::vector<std::string>{"chat.message:m_far"});
    EXPECT_TRUE(found(index, "arrived built").empty());
    EXPECT_EQ(found(index, "rewritten"), std::vector<std::string>{"chat.message:m_late"});

    test::apply(doc, {{A::DeleteMessage{"c_frontend", "m_far"}}});
    ASSERT_EQ(index.follow(doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::Followed);
    EXPECT_TRUE(found(index, "zeppelin").empty());
    expect_fresh(index, doc);

    // A renamed channel shows in every one of its messages' subtitles.
    test::apply(doc, {{A::RenameChannel{"c_general", "lobby"}}});
    EXPECT_EQ(index.follow(doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::NeedsRebuild);
}

// After seeded random actions of every kind, some made on a replica and
// merged, the index equals a fresh catalog; a rebuild is asked for only
// when names shown in message entries changed.
TEST(WorkspaceIndex, EqualsAFreshCatalogAfterRandomActions) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        Document doc(test::actor(1));
        seed_demo(doc);
        WorkspaceIndex index;
        int rebuilds = 0;
        auto take = [&](WorkspaceIndex::Follow follow) {
            // What the window does: a new build when following cannot do.
            if (follow != WorkspaceIndex::Follow::NeedsRebuild) return;
            ++rebuilds;
            (void)index.adopt(build_of(doc), doc, read_indexed_lists(doc));
        };
        take(index.adopt(build_of(doc), doc, read_indexed_lists(doc)));
        for (int step = 0; step < 60; ++step) {
            int actions = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < actions; ++i)
                test::apply(doc, {test::random_action(doc, rng, step * 10 + i)});
            if (rng() % 8 == 0) {
                Document other = doc.fork(test::actor(2));
                test::apply(other, {test::random_action(other, rng, step * 10 + 5),
                                    test::random_action(other, rng, step * 10 + 6)});
                ASSERT_TRUE(doc.merge(other).has_value());
            }
            take(index.follow(doc, read_indexed_lists(doc)));
            ASSERT_NO_FATAL_FAILURE(expect_fresh(index, doc)) << "step " << step;
        }
        // Channels created, renamed or deleted (about one step in four
        // here) ask for a build; everything else is followed.
        EXPECT_LT(rebuilds, 30) << "most changes are followed, not rebuilt";
    }
}

// A burst of messages larger than a frame should read (a sync catching up)
// goes to a build instead.
TEST(WorkspaceIndex, LeavesABurstToABuild) {
    Document doc(test::actor(1));
    seed_demo(doc);
    WorkspaceIndex index;
    ASSERT_EQ(index.adopt(build_of(doc), doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::Followed);
    Document other = doc.fork(test::actor(2));
    for (int i = 0; i < 2100; ++i)
        test::apply(other, {test::send("c_general", "m_burst" + std::to_string(i), "burst")});
    ASSERT_TRUE(doc.merge(other).has_value());
    EXPECT_EQ(index.follow(doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::NeedsRebuild);
    ASSERT_EQ(index.adopt(build_of(doc), doc, read_indexed_lists(doc)), WorkspaceIndex::Follow::Followed);
    EXPECT_EQ(index.catalog().query_page("burst", std::nullopt).total, 2100u);
}

// A build gives up when told to.
TEST(WorkspaceIndex, ABuildStopsWhenCancelled) {
    Document doc(test::actor(1));
    seed_demo(doc);
    for (int i = 0; i < 600; ++i)
        test::apply(doc,
                    {test::send("c_general", "m_bulk" + std::to_string(i), "bulk " + std::to_string(i))});
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(build_workspace_index(doc, cancel).cancelled);
}

}  // namespace
}  // namespace chat
