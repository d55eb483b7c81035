/*
 * Tests the labels and target resources that action contexts carry for a sample of variants. It
 * also checks that dispatch through a host applies a message, records it in the journal and logs
 * nothing. Finally, it checks that a payload that does not decode is reported by validation and by
 * encoded dispatch, and leaves the document heads unchanged.
 */
#include "apps/chat/src/actions/dispatch.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/actions/executor.h"

using namespace chat;
using kivo_actions::ActionError;
using kivo_actions::ActionHost;

TEST(ChatDispatch, ContextLabelsAndTargetsPerVariant) {
    using A = ChatAction;
    struct Case {
        ChatAction action;
        std::string label;
        std::string address;
        std::string title;
    };
    // Each case covers a variant, or a boolean branch of one, whose label or target id field
    // differs from the others.
    Case const cases[] = {
        {{A::SendMessage{"c_1", "m_new", "u_me", 1, "hi", {}, {}, {}, {}}},
         "Send message",
         "chat.message:m_new",
         "Message"},
        {{A::AddReaction{"c_1", "m_1", "👍", "u_me"}}, "Add reaction", "chat.message:m_1", "Message"},
        {{A::PinMessage{"c_1", "m_1", true}}, "Pin message", "chat.message:m_1", "Message"},
        {{A::PinMessage{"c_1", "m_1", false}}, "Unpin message", "chat.message:m_1", "Message"},
        {{A::SetCategoryCollapsed{"cat_1", true}}, "Collapse category", "chat.category:cat_1", "cat_1"},
        {{A::SetCategoryCollapsed{"cat_1", false}}, "Expand category", "chat.category:cat_1", "cat_1"},
        {{A::ReorderChannel{"c_1", false}}, "Move channel down", "chat.channel:c_1", "c_1"},
        {{A::ArchiveChannel{"c_1", false}}, "Unarchive channel", "chat.channel:c_1", "c_1"},
        {{A::MarkRead{"c_1", "u_me", 3}}, "Mark channel read", "chat.channel:c_1", "c_1"},
        {{A::SetScreenShare{"c_v", "u_me", true}}, "Start presenting", "chat.call:c_v", "c_v"},
        {{A::SetScreenShare{"c_v", "u_me", false}}, "Stop presenting", "chat.call:c_v", "c_v"},
        {{A::SetCallTicket{"c_v", "u_me", "t"}}, "Update call connection", "chat.call:c_v", "c_v"},
    };
    for (auto const& c : cases) {
        auto const context = action_context_for(c.action);
        EXPECT_EQ(context.label, c.label);
        ASSERT_TRUE(context.target.has_value());
        EXPECT_EQ(context.target->address, c.address);
        // The target kind must equal the address up to its first colon.
        EXPECT_EQ(context.target->kind, c.address.substr(0, c.address.find(':')));
        EXPECT_EQ(context.target->title, c.title);
        EXPECT_EQ(context.app_name, "Chat");
        EXPECT_TRUE(context.app_id.ends_with(".Chat"));
    }
    // The humanized label follows the variant name, not the context label ("Update call
    // connection") checked above.
    EXPECT_EQ(humanized_label({A::SetCallTicket{"c", "u", "t"}}), "Set call ticket");
    EXPECT_EQ(humanized_label({A::SendMessage{}}), "Send message");
}

TEST(ChatDispatch, HostAppliesAndRecordsAndDecoderReportsReaderErrors) {
    crdt::Document doc;
    seed_demo(doc);
    ActionHost host;
    // Keep makes the host retain each dispatched action, so the journal can be inspected below.
    host.set_journal(ActionHost::Journal::Keep);
    std::vector<std::string> warnings;
    // Each logged entry becomes "message: detail", which is the format the warning expectation at
    // the end relies on.
    host.set_log_sink([&](std::string_view message, std::string_view detail) {
        warnings.push_back(std::string(message) + ": " + std::string(detail));
    });

    auto const before = list_messages(doc, "c_random").size();
    dispatch_chat_action(
        host, doc,
        {ChatAction::SendMessage{
            "c_random", "m_0123456789abcdef0123456789abcdef", "u_me", 10, "hello", {}, {}, {}, {}}});
    EXPECT_EQ(list_messages(doc, "c_random").size(), before + 1);
    ASSERT_EQ(host.journal().size(), 1u);
    EXPECT_EQ(host.journal().back().context.label, "Send message");
    EXPECT_EQ(host.journal().back().action.kind, "chat.action");
    EXPECT_TRUE(warnings.empty());

    kivo_actions::ActionRegistry registry;
    register_chat_actions(registry);
    ASSERT_TRUE(registry.contains("chat.action"));
    // This SendMessage payload leaves out `ts`, so decoding must fail and name that field.
    std::string const bad = R"({"SendMessage":{"channel":"c_random","id":"m_x","author":"u_me","text":"x"}})";
    auto const error = registry.validate({"chat.action", bad, {}});
    // Validation reports a failure as an absent value; error() then carries the code, the kind and
    // the decoder's message.
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), (ActionError{ActionError::Code::Decode, "chat.action", "missing field `ts`"}));

    // The heads are snapshotted so the check below proves the failed dispatch wrote nothing.
    auto const heads = doc.heads();
    // Encoded dispatch does not return the error; it only reaches the log sink.
    host.dispatch_encoded(registry, doc, {"chat.action", bad, {}}, {});
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "action dispatch failed: cannot decode chat.action: missing field `ts`"});
    EXPECT_EQ(doc.heads(), heads);
}
