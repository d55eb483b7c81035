/*
 * Checks ChangeTracker against real chat actions on a seeded demo document. The first test applies
 * one action per case, commits it, and expects exactly the section or entry touched, followed by
 * an empty second take. The second test merges a forked document's reply with local writes that
 * create objects in the same batch. It also shows that skip forgets the index, so the following
 * take rebuilds it and names only the new edit.
 */
#include "apps/chat/src/control/change_tracker.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/doc_test_support.h"
#include "apps/chat/src/doc/seed.h"

namespace chat::control {
namespace {

using Names = std::vector<std::string>;

TEST(ChangeTracker, NamesWhatEachActionChanged) {
    Document doc(test::actor(1));
    seed_demo(doc);
    ChangeTracker tracker(doc);
    // No changes have happened since construction, so take returns before building any index.
    EXPECT_EQ(tracker.take(doc), Names{});

    struct Case {
        const char* name;
        ChatAction action;
        Names expected;
    };
    // The reaction sits several levels inside the message, yet still resolves to the channel's
    // messages entry, because deeper keys keep their ancestor's place.
    const Case cases[] = {
        {"a new message", test::send("c_crit", "m_new", "hi"), {"messages:c_crit"}},
        {"an edit of its text",
         {ChatAction::EditMessage{"c_crit", "m_new", "hello", 200}},
         {"messages:c_crit"}},
        {"a reaction deep inside it",
         {ChatAction::AddReaction{"c_crit", "m_new", "👍", "u_me"}},
         {"messages:c_crit"}},
        {"a rename", {ChatAction::RenameChannel{"c_crit", "crit"}}, {"channels:c_crit"}},
        {"a read marker", {ChatAction::MarkRead{"c_crit", "u_me", 3}}, {"read:u_me"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        (void)apply_chat_action(doc, c.action);
        doc.commit();
        EXPECT_EQ(tracker.take(doc), c.expected);
        // take advances the seen count, so a second look without new changes is empty.
        EXPECT_EQ(tracker.take(doc), Names{});
    }
}

TEST(ChangeTracker, NamesMergedChangesAndObjectsMadeSinceTheLastLook) {
    Document doc(test::actor(1));
    seed_demo(doc);
    Document other = doc.fork(test::actor(2));
    ChangeTracker tracker(doc);
    (void)tracker.take(doc);  // builds the index on the first change only; nothing yet

    // A channel list created and written in one batch, then a merged reply.
    test::small_workspace(doc);
    (void)apply_chat_action(doc, test::send("c", "m_1", "one"));
    doc.commit();
    (void)apply_chat_action(other, test::send("c_crit", "m_far", "from afar"));
    other.commit();
    ASSERT_TRUE(doc.merge(other));
    // Names are searched for rather than compared as a whole, since the workspace setup also
    // touches other sections.
    auto names = tracker.take(doc);
    for (auto const* expected : {"messages:c", "messages:c_crit", "channels:c", "workspaces:ws"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

    // Skipping forgets the index; the next look rebuilds it.
    (void)apply_chat_action(doc, test::send("c", "m_2", "two"));
    doc.commit();
    tracker.skip(doc);
    // skip already consumed the send of m_2, so nothing is named.
    EXPECT_EQ(tracker.take(doc), Names{});
    (void)apply_chat_action(doc, {ChatAction::EditMessage{"c", "m_2", "deux", 300}});
    doc.commit();
    // The index is rebuilt from the current tree, and only the edit is named.
    EXPECT_EQ(tracker.take(doc), Names{"messages:c"});
}

}  // namespace
}  // namespace chat::control
