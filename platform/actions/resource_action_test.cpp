/*
 * Tests the action layer. It checks how humanize_identifier splits identifiers into words and how
 * an ActionSpec's operation type overrides what its fixed action or builder yields. It also checks
 * how a Resource tree keeps insertion order and spreads a destructive flag, and how ActionContext
 * merges a caller's fields with a host's.
 */
#include "platform/actions/resource_action.h"

#include <gtest/gtest.h>

#include "platform/actions/action_context.h"
#include "platform/actions/humanize.h"
#include "platform/actions/resource.h"

using namespace kivo_actions;

TEST(HumanizeIdentifier, SplitsWordsAndCapitalisesTheFirst) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // The cases show the rules: a capital, an underscore or a hyphen starts a word; a run of
    // capitals such as HTTP stays one word; digits form their own word; only the first letter is
    // upper case; and separators alone give an empty string.
    Case const cases[] = {
        {"SendMessage", "Send message"},
        {"SetCallTicket", "Set call ticket"},
        {"mark_read", "Mark read"},
        {"new-channel", "New channel"},
        {"HTTPRequest", "Http request"},
        {"Update", "Update"},
        {"openH264Stream", "Open h 264 stream"},
        {"", ""},
        {"__", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(humanize_identifier(c.input), c.expected) << c.input;
}

TEST(ActionSpec, FixedAndBuiltActionsCarryTheSpecsOperationType) {
    auto fixed = ActionSpec::fixed("open", "Open", EncodedAction{"demo.op", "{}", {}})
                     .with_operation_type(OperationType::View);
    // invoke on a fixed spec ignores its arguments, so empty ones suffice.
    auto invoked = fixed.invoke({});
    ASSERT_TRUE(invoked.has_value());
    EXPECT_EQ(invoked->operation_type, OperationType::View);
    EXPECT_EQ(fixed.fixed_action()->operation_type, OperationType::View);
    EXPECT_FALSE(fixed.parameter().has_value());

    auto built = ActionSpec::with_parameter("rename", "Rename", {"Name", "name…"},
                                            [](const ActionArgs& args) -> kivo::Result<EncodedAction> {
                                                // The builder fails without a value argument;
                                                // otherwise it puts the text in the payload, tagged
                                                // View.
                                                auto text = args.text("value");
                                                if (!text) return kivo::fail("no value");
                                                return EncodedAction{"demo.op", *text, OperationType::View};
                                            })
                     .with_operation_type(OperationType::Effect);
    EXPECT_FALSE(built.fixed_action().has_value());
    EXPECT_EQ(built.parameter()->placeholder, "name…");
    auto with_value = built.invoke(ActionArgs::value("x"));
    ASSERT_TRUE(with_value.has_value());
    EXPECT_EQ(with_value->payload, "x");
    EXPECT_EQ(with_value->operation_type, OperationType::Effect);  // the ActionSpec's type wins
    // Without a value argument, the builder's own failure comes back unchanged.
    EXPECT_EQ(built.invoke({}).error().message, "no value");

    EXPECT_FALSE(fixed.is_destructive());
    // destructive() flags a copy, and fixed itself stays unflagged.
    EXPECT_TRUE(fixed.destructive().is_destructive());
    // enforce_operation_type replaces a type that is already present, so View becomes Effect.
    EXPECT_EQ(enforce_operation_type(EncodedAction{"k", "p", OperationType::View}, OperationType::Effect)
                  .operation_type,
              OperationType::Effect);
}

TEST(Resource, KeepsInsertionOrderAndMarksDeleteDestructiveThroughout) {
    auto leaf = [](std::string address) {
        return Resource{address, "demo.leaf", address, {}, {}}
            .with_action(ActionSpec::fixed("open", "Open", {"k", "1", {}}))
            .with_action(ActionSpec::fixed("delete", "Delete", {"k", "2", {}}));
    };
    // Children are added b before a, so the order checked below is insertion order, not sorted
    // order.
    auto root = Resource{"demo.root", "demo.root", "Root", {}, {}}
                    .with_action(ActionSpec::fixed("delete", "Delete all", {"k", "0", {}}))
                    .with_child(leaf("demo.leaf:b"))
                    .with_child(leaf("demo.leaf:a").with_child(leaf("demo.leaf:a1")));
    // One call on the root reaches a1, two levels down.
    root.mark_destructive("delete");

    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].address, "demo.leaf:b");
    EXPECT_EQ(root.children[1].address, "demo.leaf:a");
    EXPECT_TRUE(root.action("delete")->is_destructive());
    auto const* deep = root.find("demo.leaf:a1");
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(deep->action("delete")->is_destructive());
    // Only actions named delete change.
    EXPECT_FALSE(deep->action("open")->is_destructive());
    EXPECT_EQ(root.find("demo.leaf:zz"), nullptr);
    EXPECT_EQ(root.action("missing"), nullptr);
}

TEST(ActionContext, CallerFieldsWinHostFillsTheGaps) {
    ActionContext caller;
    caller.app_id = "app.caller";
    caller.label = "Send message";
    caller.attributes = {{"a", "caller"}};
    ActionContext host;
    host.app_id = "app.host";
    host.app_name = "Host";
    host.host = "ui";
    host.target = TargetResource{"chat.channel", "chat.channel:c_1", "c_1"};
    host.attributes = {{"a", "host"}, {"b", "host"}};

    // enriched_by keeps each field the caller set and takes the others from host. Attributes merge
    // by key, and the caller's value wins on a.
    auto merged = caller.enriched_by(host);
    EXPECT_EQ(merged.app_id, "app.caller");
    EXPECT_EQ(merged.app_name, "Host");
    EXPECT_EQ(merged.label, "Send message");
    EXPECT_EQ(merged.host, "ui");
    EXPECT_EQ(merged.target, host.target);
    EXPECT_EQ(merged.attributes, (std::map<std::string, std::string>{{"a", "caller"}, {"b", "host"}}));

    EXPECT_EQ(ActionArgs{}.text("value"), std::nullopt);
    // An empty value still counts as present: text gives an empty string, not nullopt.
    EXPECT_EQ(ActionArgs::value("").text("value"), "");
}
