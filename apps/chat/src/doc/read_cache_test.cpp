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
    test::apply(doc, {test::send("c_crit", "m_new", "fresh"),
                      {A::MarkRead{"c_crit", "u_me", 3}},
                      {A::LeaveCall{"c_huddle", "u_otto"}}});
    agree();
    EXPECT_EQ(cache.messages(doc, "c_crit").back().id, "m_new");

    upsert_person(doc, "u_me", "Me Myself", "MM", 2, PersonStatus::Idle);  // left uncommitted
    agree();
    EXPECT_EQ(cache.people(doc)[3].name, "Me Myself");

    Document other = doc.fork(test::actor(2));
    test::apply(other, {{A::RenameChannel{"c_crit", "critique"}},
                        {A::AddReaction{"c_crit", "m_new", "🔥", "u_lena"}}});
    ASSERT_TRUE(doc.merge(other).has_value());
    agree();
}

// A random action of any kind, aimed mostly at what exists so that it
// takes effect.
ChatAction random_action(const Document& doc, std::mt19937_64& rng, int step) {
    auto pick = [&](const auto& items) -> const auto& {
        return items[rng() % items.size()];
    };
    static const std::vector<std::string> users = {"u_me", "u_lena", "u_otto", "u_nadia"};
    static const std::vector<std::string> emoji = {"👍", "🎉", "🔥"};
    auto channels = list_channels(doc);
    std::string channel = channels.empty() || rng() % 8 == 0 ? "c_crit" : pick(channels).id;
    auto messages = list_messages(doc, channel);
    std::string msg = messages.empty() || rng() % 10 == 0 ? "m_none" : pick(messages).id;
    std::string fresh = "m_r" + std::to_string(step);
    auto user = pick(users);
    bool flag = rng() % 2 == 0;
    switch (rng() % 22) {
        case 0:
        case 1: {
            std::optional<std::string> parent;
            if (!messages.empty() && flag) parent = messages.front().id;
            return test::send(channel, fresh, "text " + fresh, step, parent);
        }
        case 2:
            return {A::EditMessage{channel, msg, "edited " + fresh, step}};
        case 3:
            return {A::DeleteMessage{channel, msg}};
        case 4:
            return {A::AddReaction{channel, msg, pick(emoji), user}};
        case 5:
            return {A::RemoveReaction{channel, msg, pick(emoji), user}};
        case 6:
            return {A::PinMessage{channel, msg, flag}};
        case 7:
            return {A::CreateChannel{"ws_design", "", "c_r" + std::to_string(step), "made " + fresh}};
        case 8:
            return {A::CreateCategory{"ws_design", "cat_r" + std::to_string(step), "cat " + fresh}};
        case 9:
            return {
                A::RenameCategory{list_categories(doc).empty() ? "x" : pick(list_categories(doc)).id, fresh}};
        case 10:
            return {A::DeleteCategory{list_categories(doc).empty() ? "x" : pick(list_categories(doc)).id}};
        case 11:
            return {A::SetCategoryCollapsed{
                list_categories(doc).empty() ? "x" : pick(list_categories(doc)).id, flag}};
        case 12:
            return {A::ReorderChannel{channel, flag}};
        case 13:
            return {A::RenameChannel{channel, "renamed " + fresh}};
        case 14:
            return {A::DeleteChannel{rng() % 4 == 0 ? channel : "c_missing"}};
        case 15:
            return {A::ArchiveChannel{channel, flag}};
        case 16:
            return {A::MarkRead{channel, user, static_cast<std::int64_t>(rng() % 8)}};
        case 17: {
            AgentWork work;
            work.since = step;
            return {A::SetAgentWork{channel, msg, work, std::nullopt}};
        }
        case 18:
            return {A::JoinCall{channel, user}};
        case 19:
            return {A::LeaveCall{channel, user}};
        case 20:
            return {A::SetCallState{channel, user, flag, !flag, false, flag}};
        default:
            return {A::SetCallTicket{channel, user, "ticket-" + fresh}};
    }
}

// After every action of seeded random runs (some made on a replica and
// merged, several per frame), every cached answer equals a fresh read.
TEST(ReadCache, FollowsRandomActionsOfEveryKindExactly) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        Document doc(test::actor(1));
        seed_demo(doc);
        ReadCache cache;
        std::vector<std::string> watched = {"c_crit", "c_huddle"};
        for (int step = 0; step < 80; ++step) {
            int actions = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < actions; ++i) test::apply(doc, {random_action(doc, rng, step * 10 + i)});
            if (rng() % 10 == 0) {
                Document other = doc.fork(test::actor(2));
                test::apply(other, {random_action(other, rng, step * 10 + 5),
                                    random_action(other, rng, step * 10 + 6)});
                ASSERT_TRUE(doc.merge(other));
            }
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
    auto count = cache.messages(doc, "c_crit").size();
    test::apply(doc, {test::send("c_crit", "m_new", "fresh")});
    EXPECT_EQ(cache.messages(doc, "c_crit").size(), count + 1);
    EXPECT_EQ(cache.messages_delta("c_crit"), (ReadCache::MessagesDelta{count, {}}));
    auto first = cache.messages(doc, "c_crit").front().id;
    test::apply(doc, {{A::AddReaction{"c_crit", first, "🔥", "u_lena"}}});
    EXPECT_EQ(cache.messages(doc, "c_crit"), list_messages(doc, "c_crit"));
    EXPECT_EQ(cache.messages_delta("c_crit"), (ReadCache::MessagesDelta{count + 1, {0}}));
}

}  // namespace
}  // namespace chat
