#include "apps/chat/src/doc/read_cache.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace chat
