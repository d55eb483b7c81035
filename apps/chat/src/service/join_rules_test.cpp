/*
 * Checks has_history_of_its_own on three documents. An empty one and a freshly seeded home both
 * have no history, while a seeded home with one committed SendMessage in c_general has history, so
 * first-start content alone does not block a join.
 */
#include "apps/chat/src/service/join_rules.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/seed.h"

namespace chat::service {
namespace {

TEST(JoinRules, OnlyADocumentWithMessagesHasHistoryOfItsOwn) {
    crdt::Document empty;
    EXPECT_FALSE(has_history_of_its_own(empty));

    crdt::Document first_start;
    seed_home(first_start, "u_me", "Me", "ME");
    EXPECT_FALSE(has_history_of_its_own(first_start));

    crdt::Document used;
    seed_home(used, "u_me", "Me", "ME");
    action::SendMessage m;
    m.channel = "c_general";
    m.id = "m_0123456789abcdef0123456789abcdef";
    m.author = "u_me";
    m.ts = 1782477600;
    m.text = "mine";
    (void)apply_chat_action(used, ChatAction{m});
    // The action is committed before the check.
    used.commit();
    EXPECT_TRUE(has_history_of_its_own(used));
}

}  // namespace
}  // namespace chat::service
