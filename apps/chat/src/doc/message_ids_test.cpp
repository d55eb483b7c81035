#include "apps/chat/src/doc/message_ids.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/chat/src/doc/doc_test_support.h"
#include "apps/chat/src/doc/seed.h"

namespace chat {
namespace {

using A = ChatAction;

// Every id ever sent, deleted or not, and some never sent.
std::vector<std::string> ids_to_ask(const Document& doc, const std::vector<std::string>& sent) {
    std::vector<std::string> out = sent;
    for (const ChannelInfo& c : list_channels(doc))
        for (const MessageInfo& m : list_messages(doc, c.id)) out.push_back(m.id);
    out.insert(out.end(), {"m_never", "", "m_r"});
    return out;
}

// The messages of every list of the root's message lists, as the index
// should count them: a deleted message no longer counts.
std::size_t messages_in_lists(const Document& doc) {
    std::size_t count = 0;
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return 0;
    for (const std::string& key : doc.keys(*messages).value_or(std::vector<std::string>{}))
        if (auto list = get_list(doc, *messages, key)) count += list_maps(doc, *list).size();
    return count;
}

// A deleted message's id is free again; the same id sent in two channels by
// two replicas stays taken until both are deleted; a send through the index
// refuses a taken id as the plain send does.
TEST(MessageIds, FollowsDeletesAndDuplicatesFromReplicas) {
    Document doc(test::actor(1));
    seed_demo(doc);
    MessageIds ids;
    EXPECT_TRUE(ids.contains(doc, "m_concept"));
    EXPECT_FALSE(ids.contains(doc, "m_twin"));

    Document other = doc.fork(test::actor(2));
    test::apply(doc, {test::send("c_crit", "m_twin", "here")});
    test::apply(other, {test::send("c_frontend", "m_twin", "there")});
    EXPECT_TRUE(ids.contains(doc, "m_twin"));
    ASSERT_TRUE(doc.merge(other));
    EXPECT_TRUE(ids.contains(doc, "m_twin"));
    test::apply(doc, {{A::DeleteMessage{"c_crit", "m_twin"}}});
    EXPECT_TRUE(ids.contains(doc, "m_twin"));
    test::apply(doc, {{A::DeleteMessage{"c_frontend", "m_twin"}}});
    EXPECT_FALSE(ids.contains(doc, "m_twin"));
    EXPECT_EQ(ids.size(), messages_in_lists(doc));

    auto before = test::changes(doc);
    ASSERT_TRUE(apply_chat_action(doc, test::send("c_crit", "m_concept", "again"), ids));
    EXPECT_EQ(test::changes(doc), before);
    ASSERT_TRUE(apply_chat_action(doc, test::send("c_crit", "m_twin", "back"), ids));
    EXPECT_TRUE(ids.contains(doc, "m_twin"));
    EXPECT_EQ(list_messages(doc, "c_crit").back().id, "m_twin");
}

// After seeded random runs of every action kind, several per look, some
// made on a replica and merged, the index answers as reading every message
// does, for every id ever sent, and holds exactly the messages in lists.
TEST(MessageIds, AnswersAsAFullReadAfterRandomActions) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        Document doc(test::actor(1));
        seed_demo(doc);
        MessageIds ids;
        std::vector<std::string> sent;
        for (int step = 0; step < 80; ++step) {
            int actions = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < actions; ++i) {
                ChatAction action = test::random_action(doc, rng, step * 10 + i);
                if (auto* send = std::get_if<A::SendMessage>(&action.value)) {
                    // Now and then a taken id, which must be refused.
                    if (rng() % 5 == 0 && !sent.empty()) send->id = sent[rng() % sent.size()];
                    sent.push_back(send->id);
                }
                if (rng() % 2 == 0)
                    (void)apply_chat_action(doc, action, ids);
                else
                    test::apply(doc, {action});
            }
            if (rng() % 8 == 0) {
                Document other = doc.fork(test::actor(2));
                test::apply(other, {test::random_action(other, rng, step * 10 + 5),
                                    test::random_action(other, rng, step * 10 + 6)});
                ASSERT_TRUE(doc.merge(other));
            }
            for (const std::string& id : ids_to_ask(doc, sent))
                ASSERT_EQ(ids.contains(doc, id), message_exists_anywhere(doc, id)) << id << " step " << step;
            // A taken id is confirmed by reading, so only the count shows
            // a deleted message the index failed to drop.
            ASSERT_EQ(ids.size(), messages_in_lists(doc)) << "step " << step;
        }
        EXPECT_GT(ids.size(), 0u);
    }
}

}  // namespace
}  // namespace chat
