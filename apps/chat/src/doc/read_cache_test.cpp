/*
 * Checks the cache against the plain read-model queries on the same document. Each cached answer
 * is compared with its list_ or unread_count counterpart after local actions, after an uncommitted
 * write, after a merge from a fork, and after every step of seeded random runs. Two further tests
 * check what a refresh reports in MessagesDelta after an append and after a reaction. They also
 * check that unread counts follow a raw write that turns a message into a reply.
 */
#include "apps/chat/src/doc/read_cache.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/chat/src/doc/doc_test_support.h"
#include "apps/chat/src/doc/seed.h"

namespace chat {
namespace {

using A = ChatAction;

// Every cached answer equals a fresh query, before and after changes made
// locally, made with writes left uncommitted, and merged from a replica.
TEST(ReadCache, AnswersAreThoseOfAFreshRead) {
    Document doc(test::actor(1));
    seed_demo(doc);
    ReadCache cache;
    // Compares every kind of answer at once; calling it after a change makes each cached query run
    // its refresh against the changed document.
    auto agree = [&] {
        EXPECT_EQ(cache.workspaces(doc), list_workspaces(doc));
        EXPECT_EQ(cache.categories(doc), list_categories(doc));
        EXPECT_EQ(cache.channels(doc), list_channels(doc));
        EXPECT_EQ(cache.people(doc), list_people(doc));
        EXPECT_EQ(cache.messages(doc, "c_crit"), list_messages(doc, "c_crit"));
        EXPECT_EQ(cache.presence(doc, "c_huddle"), list_presence(doc, "c_huddle"));
        EXPECT_EQ(cache.unread(doc, "c_crit", "u_me"), unread_count(doc, "c_crit", "u_me"));
    };
    agree();
    // The three actions touch a message list, the read counts and a call's presence, so one
    // refresh has to pick up changes in three separate places.
    test::apply(doc, {test::send("c_crit", "m_new", "fresh"),
                      {A::MarkRead{"c_crit", "u_me", 3}},
                      {A::LeaveCall{"c_huddle", "u_otto"}}});
    agree();
    // A send appends to the list, so the new message must come out last in the cached rows too.
    EXPECT_EQ(cache.messages(doc, "c_crit").back().id, "m_new");

    // Written without a commit; the cache finds changes through the document's change count, which
    // commits the open transaction, so this edit must still show up.
    upsert_person(doc, "u_me", "Me Myself", "MM", 2, PersonStatus::Idle);  // left uncommitted
    agree();
    EXPECT_EQ(cache.people(doc)[3].name, "Me Myself");

    // The fork shares the document's history, so after the merge doc gains both a rename, which is
    // outside the cached messages, and a reaction on the cached m_new.
    Document other = doc.fork(test::actor(2));
    test::apply(other, {{A::RenameChannel{"c_crit", "critique"}},
                        {A::AddReaction{"c_crit", "m_new", "🔥", "u_lena"}}});
    ASSERT_TRUE(doc.merge(other).has_value());
    agree();
}

// After every action of seeded random runs (some made on a replica and
// merged, several per frame), every cached answer equals a fresh read.
TEST(ReadCache, FollowsRandomActionsOfEveryKindExactly) {
    // Twelve fixed seeds keep the runs repeatable; SCOPED_TRACE prints the seed of a failing run.
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        Document doc(test::actor(1));
        seed_demo(doc);
        ReadCache cache;
        std::vector<std::string> watched = {"c_crit", "c_huddle"};
        for (int step = 0; step < 80; ++step) {
            // One to three actions run before each round of checks, so a single refresh often
            // folds several changes together.
            int actions = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < actions; ++i)
                test::apply(doc, {test::random_action(doc, rng, step * 10 + i)});
            // About one step in ten also merges two actions made on a fork, so changes arrive
            // through merges as well as local writes.
            if (rng() % 10 == 0) {
                Document other = doc.fork(test::actor(2));
                test::apply(other, {test::random_action(other, rng, step * 10 + 5),
                                    test::random_action(other, rng, step * 10 + 6)});
                ASSERT_TRUE(doc.merge(other));
            }
            // About one step in six starts watching one more current channel; entries may repeat,
            // and each one must keep matching fresh reads.
            if (rng() % 6 == 0)
                watched.push_back(list_channels(doc).empty()
                                      ? "c_crit"
                                      : list_channels(doc)[rng() % list_channels(doc).size()].id);
            ASSERT_EQ(cache.workspaces(doc), list_workspaces(doc));
            ASSERT_EQ(cache.categories(doc), list_categories(doc));
            ASSERT_EQ(cache.channels(doc), list_channels(doc));
            ASSERT_EQ(cache.people(doc), list_people(doc));
            for (const auto& c : watched) {
                SCOPED_TRACE(c);
                ASSERT_EQ(cache.messages(doc, c), list_messages(doc, c)) << "step " << step;
                ASSERT_EQ(cache.presence(doc, c), list_presence(doc, c));
            }
            // Every current channel is checked for two people, including channels whose messages
            // were never fetched through the cache.
            for (const auto& c : list_channels(doc)) {
                for (const char* person : {"u_me", "u_lena"})
                    ASSERT_EQ(cache.unread(doc, c.id, person), unread_count(doc, c.id, person)) << c.id;
            }
        }
    }
}

// A new message is read alone and appended; a reaction re-reads its message.
TEST(ReadCache, TellsWhichMessagesARefreshRead) {
    Document doc(test::actor(1));
    seed_demo(doc);
    ReadCache cache;
    // count is the size before the send; afterwards first_changed must equal it and rewritten
    // stays empty, since only the appended row is new.
    auto count = cache.messages(doc, "c_crit").size();
    test::apply(doc, {test::send("c_crit", "m_new", "fresh")});
    EXPECT_EQ(cache.messages(doc, "c_crit").size(), count + 1);
    EXPECT_EQ(cache.messages_delta("c_crit"), (ReadCache::MessagesDelta{count, {}}));
    auto first = cache.messages(doc, "c_crit").front().id;
    // A reaction re-reads row 0 and appends nothing, so first_changed equals the size count + 1
    // and rewritten is {0}.
    test::apply(doc, {{A::AddReaction{"c_crit", first, "🔥", "u_lena"}}});
    EXPECT_EQ(cache.messages(doc, "c_crit"), list_messages(doc, "c_crit"));
    EXPECT_EQ(cache.messages_delta("c_crit"), (ReadCache::MessagesDelta{count + 1, {0}}));
}

// Marking a channel read leaves the other channels' counts; a message a
// peer turns into a reply changes its channel's count, cached or not.
TEST(ReadCache, CountsAgainOnlyWhenAMessageMayHaveBecomeAReply) {
    Document doc(test::actor(1));
    seed_demo(doc);
    // The two sends guarantee that c_frontend has at least two messages for the reply edit below.
    test::apply(doc, {test::send("c_frontend", "m_a", "one"), test::send("c_frontend", "m_b", "two")});
    ReadCache cache;
    auto unread_agrees = [&] {
        // Both channels' messages are only counted here, never fetched through cache.messages, for
        // a person id the test never marks read.
        for (const char* channel : {"c_crit", "c_frontend"})
            EXPECT_EQ(cache.unread(doc, channel, "u_nobody"), unread_count(doc, channel, "u_nobody"))
                << channel;
    };
    unread_agrees();
    // This changes only the read counts, not any message list.
    test::apply(doc, {{A::MarkRead{"c_crit", "u_me", 2}}});
    unread_agrees();
    auto maps = list_maps(doc, *message_list(doc, "c_frontend"));
    ASSERT_GE(maps.size(), 2u);
    // Writes parent directly on the last map, as a peer's raw write could; the list keeps its
    // length while the channel's top-level count drops by one.
    put_string(doc, maps.back(), "parent", get_string(doc, maps.front(), "id").value_or(""));
    // The commit puts the write into the change count that the cache reads.
    doc.commit();
    unread_agrees();
}

}  // namespace
}  // namespace chat
