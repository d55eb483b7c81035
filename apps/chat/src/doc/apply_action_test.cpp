/*
 * Tests apply_chat_action against a small workspace: which actions are accepted, which are refused
 * or change nothing, and what the read model shows afterwards. Most checks go through changed_by,
 * which compares the document's change count before and after one action, so a refused or repeated
 * action is one that adds no change. Cases that need a clean document build their own with
 * small_workspace. The last test forks a document, applies different actions on each replica and
 * merges both ways to check that every effect survives.
 */
#include "apps/chat/src/doc/apply_action.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc/doc_test_support.h"

namespace chat {
namespace {

using A = ChatAction;
using test::apply;
using test::changes;
using test::send;

class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override { test::small_workspace(doc); }

    // Ids of the messages listed for a channel, in list_messages order; the default is the
    // fixture's text channel "c".
    std::vector<std::string> ids(std::string_view channel = "c") {
        std::vector<std::string> out;
        for (const auto& m : list_messages(doc, channel)) out.push_back(m.id);
        return out;
    }

    // Applies the action and reports whether the document changed.
    bool changed_by(const ChatAction& action) {
        // An action counts as applied only if the change count moves, so a refused action and an
        // action that writes only values already stored both read as false.
        std::size_t before = changes(doc);
        (void)apply_chat_action(doc, action);
        return changes(doc) != before;
    }

    // Actor 1 owns the fixture document; documents built inside a test use actor 2.
    Document doc{test::actor(1)};
};

TEST_F(ApplyTest, SendMessageValidatesBeforeWriting) {
    // Sixty-four hex digits, the blob form the cases below treat as valid.
    const std::string hex(64, 'a');
    // Copies a send to "c" with id "m_att" and swaps in the attachment, so the attachment cases
    // differ only in the attachment.
    auto with_attachment = [&](Attachment attachment) {
        auto action = send("c", "m_att", "x");
        std::get<A::SendMessage>(action.value).attachment = std::move(attachment);
        return action;
    };
    struct Case {
        const char* what;
        ChatAction action;
        bool accepted;
    };
    // The limits these cases pin down: ids of 1 to 128 characters with no space and no non-ASCII
    // letter, text of at most 65536 bytes, image width above 0 while a video of width 0 passes,
    // file size from 1 byte up to 32 MiB (33554433 is one byte over), and names under 256 bytes
    // without control characters.
    const Case cases[] = {
        {"unknown channel", send("nowhere", "m_1", "x"), false},
        {"empty id", send("c", "", "x"), false},
        {"id of 128 letters", send("c", std::string(128, 'a'), "x"), true},
        {"id of 129 letters", send("c", std::string(129, 'b'), "x"), false},
        {"id with a space", send("c", "m 1", "x"), false},
        {"id with a non-ASCII letter", send("c", "m_é", "x"), false},
        {"text of 65536 bytes", send("c", "m_big", std::string(65536, 'x')), true},
        {"text of 65537 bytes", send("c", "m_huge", std::string(65537, 'x')), false},
        {"image of width 0", with_attachment({Attachment::Image{"a.png", hex, 0, 10}}), false},
        {"video of width 0", with_attachment({Attachment::Video{"a.webm", hex, 0, 0, 10}}), true},
        {"file of 0 bytes", with_attachment({Attachment::File{"a", hex, 0}}), false},
        {"file over 32 MiB", with_attachment({Attachment::File{"a", hex, 33554433}}), false},
        {"blob that is not 64 hex digits", with_attachment({Attachment::File{"a", "kivo-demo://x", 5}}),
         false},
        {"name with a control character", with_attachment({Attachment::File{"a\x7f", hex, 5}}), false},
        {"name with a C1 control character", with_attachment({Attachment::File{"a\xc2\x85", hex, 5}}), false},
        {"name of 256 bytes", with_attachment({Attachment::File{std::string(256, 'n'), hex, 5}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own document, so a send accepted by an earlier case cannot turn a
        // later id into a duplicate.
        Document fresh(test::actor(2));
        test::small_workspace(fresh);
        std::size_t before = changes(fresh);
        (void)apply_chat_action(fresh, c.action);
        // Acceptance needs both a new change and exactly one message in "c"; a refused send must
        // leave the document untouched.
        EXPECT_EQ(changes(fresh) != before, c.accepted);
        EXPECT_EQ(list_messages(fresh, "c").size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(ApplyTest, ThreadsAreOneLevelDeepAndIdsUnique) {
    apply(doc, {send("c", "root", "r"), send("c", "reply", "a", 101, "root")});
    // A reply to a reply is refused: threads are one level deep.
    EXPECT_FALSE(changed_by(send("c", "deeper", "b", 102, "reply")));
    // A parent that does not exist is accepted; the message keeps that parent id.
    EXPECT_TRUE(changed_by(send("c", "orphan", "b", 103, "not_here")));
    // An id already used in the same channel is refused.
    EXPECT_FALSE(changed_by(send("c", "root", "again")));

    write_channel(doc, {"c2", "ws", "cat", "other", "", 1, ChannelKind::Text, false});
    // Ids are unique across channels too: "root" is refused in "c2" although "c2" has no messages.
    EXPECT_FALSE(changed_by(send("c2", "root", "same id elsewhere")));
    // Messages list in the order they were sent.
    EXPECT_EQ(ids(), (std::vector<std::string>{"root", "reply", "orphan"}));
    EXPECT_EQ(list_messages(doc, "c")[2].parent, "not_here");
}

TEST_F(ApplyTest, EditsKeepHistoryAndSkipUnchangedText) {
    apply(doc, {send("c", "m", "first")});
    // An edit to the text already there adds no change.
    EXPECT_FALSE(changed_by({A::EditMessage{"c", "m", "first", 200}}));
    apply(doc, {{A::EditMessage{"c", "m", "second", 201}}, {A::EditMessage{"c", "m", "third", 202}}});
    auto message = list_messages(doc, "c").at(0);
    EXPECT_EQ(message.text, "third");
    EXPECT_TRUE(message.edited);
    // Each history entry pairs the replaced text with the time of the edit that replaced it: the
    // edit at 201 replaced "first", and the edit at 202 replaced "second".
    EXPECT_EQ(message.history, (std::vector<EditRecord>{{201, "first"}, {202, "second"}}));
    EXPECT_FALSE(changed_by({A::EditMessage{"c", "missing", "x", 1}}));
}

TEST_F(ApplyTest, ReactionsPinsAndDeletion) {
    apply(doc, {send("c", "m", "hi"), send("c", "r", "re", 101, "m")});
    // Reactions form a set per emoji and user: adding twice or removing something absent adds no
    // change.
    EXPECT_TRUE(changed_by({A::AddReaction{"c", "m", "👍", "u_a"}}));
    EXPECT_FALSE(changed_by({A::AddReaction{"c", "m", "👍", "u_a"}}));
    EXPECT_EQ(list_messages(doc, "c")[0].reactions, (std::vector<ReactionGroup>{{"👍", {"u_a"}}}));
    EXPECT_TRUE(changed_by({A::RemoveReaction{"c", "m", "👍", "u_a"}}));
    EXPECT_FALSE(changed_by({A::RemoveReaction{"c", "m", "👍", "u_a"}}));
    EXPECT_TRUE(list_messages(doc, "c")[0].reactions.empty());

    EXPECT_TRUE(changed_by({A::PinMessage{"c", "m", false}}));  // absent is neither true nor false
    EXPECT_FALSE(changed_by({A::PinMessage{"c", "m", false}}));
    EXPECT_TRUE(changed_by({A::PinMessage{"c", "m", true}}));
    EXPECT_TRUE(list_messages(doc, "c")[0].pinned);

    // Deleting a message twice changes nothing the second time.
    EXPECT_TRUE(changed_by({A::DeleteMessage{"c", "m"}}));
    EXPECT_FALSE(changed_by({A::DeleteMessage{"c", "m"}}));
    auto left = list_messages(doc, "c");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].parent, "m");  // replies stay, pointing at the removed root
}

TEST_F(ApplyTest, ChannelsAndCategoriesKeepTheirOrders) {
    apply(doc, {{A::CreateChannel{"ws", "cat", "c_b", "b", ChannelKind::Text}},
                {A::CreateChannel{"ws", "cat", "c_v", "voice", ChannelKind::Voice}},
                {A::CreateCategory{"ws", "cat2", "Second"}}});
    auto orders = [&] {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const auto& c : list_channels(doc)) out.emplace_back(c.id, c.order);
        return out;
    };
    using Orders = std::vector<std::pair<std::string, std::uint32_t>>;
    // New channels in a category take the next order after the ones already there: "c" 0, then
    // "c_b" 1 and "c_v" 2. The new category likewise gets order 1 after "cat".
    EXPECT_EQ(orders(), (Orders{{"c", 0}, {"c_b", 1}, {"c_v", 2}}));
    EXPECT_EQ(list_categories(doc).back(), (CategoryInfo{"cat2", "ws", "Second", 1, false}));
    EXPECT_TRUE(list_presence(doc, "c_v").empty());
    // Creating a voice channel also puts an entry under its id in the root "voice" map, even
    // though nobody has joined.
    EXPECT_TRUE(get_map(doc, *get_map(doc, ObjId::root(), "voice"), "c_v").has_value());

    EXPECT_FALSE(changed_by({A::ReorderChannel{"c", true}}));     // first moving up
    EXPECT_FALSE(changed_by({A::ReorderChannel{"c_v", false}}));  // last moving down
    // Moving "c_v" up swaps it with "c_b": the orders become c 0, c_v 1, c_b 2.
    EXPECT_TRUE(changed_by({A::ReorderChannel{"c_v", true}}));
    EXPECT_EQ(orders(), (Orders{{"c", 0}, {"c_v", 1}, {"c_b", 2}}));

    // A category may be renamed to the empty string, as the check below shows.
    apply(doc, {{A::RenameChannel{"c_b", "bee"}},
                {A::RenameCategory{"cat2", ""}},
                {A::SetCategoryCollapsed{"cat2", true}},
                {A::ArchiveChannel{"c_b", true}}});
    EXPECT_EQ(list_channels(doc).back().name, "bee");
    EXPECT_TRUE(list_channels(doc).back().archived);
    EXPECT_EQ(list_categories(doc).back(), (CategoryInfo{"cat2", "ws", "", 1, true}));
    EXPECT_FALSE(changed_by({A::RenameChannel{"nowhere", "x"}}));
    EXPECT_FALSE(changed_by({A::ArchiveChannel{"c_b", true}}));
}

// "loose" at 4 is the highest uncategorised order in "ws", so the channels of "cat" go to 5 and 6
// in their old order. The channel of "ws2" keeps 9 and is not used as the base, so the base is
// taken per workspace.
TEST_F(ApplyTest, DeletingACategoryMovesItsChannelsAfterTheUncategorised) {
    write_channel(doc, {"loose", "ws", "", "loose", "", 4, ChannelKind::Text, false});
    write_channel(doc, {"c_x", "ws", "cat", "x", "", 1, ChannelKind::Text, false});
    write_channel(doc, {"other_ws", "ws2", "", "y", "", 9, ChannelKind::Text, false});
    apply(doc, {{A::DeleteCategory{"cat"}}});
    std::map<std::string, std::pair<std::string, std::uint32_t>> placed;
    for (const auto& c : list_channels(doc)) placed[c.id] = {c.category, c.order};
    EXPECT_EQ(placed["c"], (std::pair<std::string, std::uint32_t>{"", 5}));
    EXPECT_EQ(placed["c_x"], (std::pair<std::string, std::uint32_t>{"", 6}));
    EXPECT_EQ(placed["other_ws"], (std::pair<std::string, std::uint32_t>{"", 9}));
    EXPECT_TRUE(list_categories(doc).empty());
}

// Deleting a channel removes its messages, its call presence and its own draft. The read count and
// the thread draft, kept under thread_draft_key, stay.
TEST_F(ApplyTest, DeletingAChannelKeepsReadCountsAndThreadDrafts) {
    apply(doc, {send("c", "m", "x"), {A::MarkRead{"c", "u_me", 1}}, {A::JoinCall{"c", "u_me"}}});
    set_draft(doc, "c", "draft");
    set_draft(doc, thread_draft_key("c", "m"), "thread draft");
    apply(doc, {{A::DeleteChannel{"c"}}});
    EXPECT_TRUE(list_channels(doc).empty());
    EXPECT_TRUE(list_messages(doc, "c").empty());
    EXPECT_TRUE(list_presence(doc, "c").empty());
    EXPECT_EQ(read_draft(doc, "c"), "");
    EXPECT_EQ(read_draft(doc, thread_draft_key("c", "m")), "thread draft");
    EXPECT_EQ(read_count(doc, "c", "u_me"), 1);
    EXPECT_FALSE(changed_by({A::DeleteChannel{"c"}}));
}

TEST_F(ApplyTest, CallsKeepFlagsOfPeopleAlreadyPresent) {
    apply(doc, {{A::JoinCall{"v", "u_a"}}, {A::SetCallState{"v", "u_a", false, true, false, false}}});
    // A second join by someone already present adds no change, so the flags set by SetCallState
    // are kept.
    EXPECT_FALSE(changed_by({A::JoinCall{"v", "u_a"}}));
    apply(doc, {{A::SetScreenShare{"v", "u_a", true}}, {A::SetCallTicket{"v", "u_a", "ticket"}}});
    EXPECT_FALSE(changed_by({A::SetCallTicket{"v", "u_a", "ticket"}}));
    // The participant shows the ticket and the flags from both SetCallState and SetScreenShare,
    // all surviving the repeated join.
    EXPECT_EQ(
        list_presence(doc, "v"),
        (std::vector<CallParticipant>{{"u_a", std::string("ticket"), false, true, false, false, true}}));
    EXPECT_TRUE(changed_by({A::LeaveCall{"v", "u_a"}}));
    EXPECT_FALSE(changed_by({A::LeaveCall{"v", "u_a"}}));
    EXPECT_TRUE(list_presence(doc, "v").empty());
}

TEST_F(ApplyTest, MarkReadAndAgentWork) {
    // "m" is sent with empty text, "full" with text.
    apply(doc, {send("c", "m", ""), send("c", "full", "keep me")});
    EXPECT_TRUE(changed_by({A::MarkRead{"c", "u_me", 2}}));
    EXPECT_FALSE(changed_by({A::MarkRead{"c", "u_me", 2}}));

    AgentWork work{{AgentWorkState::Done{"posted"}},
                   5,
                   std::nullopt,
                   {{"s", 1, "chat.channel:c", "Post", {AgentStepOutcome::Applied{}}}}};
    // On a message with empty text, the given text replaces it; repeating the same work and text
    // adds no change.
    EXPECT_TRUE(changed_by({A::SetAgentWork{"c", "m", work, std::string("agent says")}}));
    EXPECT_FALSE(changed_by({A::SetAgentWork{"c", "m", work, std::string("agent says")}}));
    // "full" already has text, so "ignored" is not written; the check below finds "keep me".
    apply(doc, {{A::SetAgentWork{"c", "full", work, std::string("ignored")}}});
    auto messages = list_messages(doc, "c");
    EXPECT_EQ(messages[0].text, "agent says");
    EXPECT_EQ(messages[0].work, work);
    EXPECT_EQ(messages[1].text, "keep me");
    // Work for a message that does not exist changes nothing.
    EXPECT_FALSE(changed_by({A::SetAgentWork{"c", "missing", work, std::nullopt}}));
}

// Two replicas act on the same channel and message at once; after merging
// both see every effect.
TEST(ApplyConcurrency, ReplicasMergeEachOthersActions) {
    Document left(test::actor(1));
    test::small_workspace(left);
    apply(left, {send("c", "m", "hello")});
    Document right = left.fork(test::actor(2));

    apply(left, {{A::AddReaction{"c", "m", "👍", "u_left"}},
                 {A::EditMessage{"c", "m", "hello there", 200}},
                 send("c", "from_left", "L", 300)});
    apply(right, {{A::AddReaction{"c", "m", "🎉", "u_right"}},
                  {A::PinMessage{"c", "m", true}},
                  send("c", "from_right", "R", 301),
                  {A::JoinCall{"c", "u_right"}}});

    // Merging both ways gives each replica the other's changes. Afterwards both show left's edit,
    // right's pin, both reactions, right's call presence and all three messages.
    ASSERT_TRUE(left.merge(right).has_value());
    ASSERT_TRUE(right.merge(left).has_value());
    for (Document* doc : {&left, &right}) {
        auto messages = list_messages(*doc, "c");
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].text, "hello there");
        EXPECT_TRUE(messages[0].pinned);
        EXPECT_EQ(messages[0].reactions.size(), 2u);
        EXPECT_EQ(list_presence(*doc, "c").size(), 1u);
    }
    // Both replicas must list identical messages, not merely the same counts.
    EXPECT_EQ(list_messages(left, "c"), list_messages(right, "c"));
}

}  // namespace
}  // namespace chat
