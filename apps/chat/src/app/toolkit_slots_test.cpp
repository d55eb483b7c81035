// The slots the toolkit and other programs reach the application through:
// operations arriving as kind and payload with their type, and the resource
// questions. They are driven through kivo_ui::App, as the toolkit holds the
// application, so a slot that is not overridden or drops an argument fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/actions/resource.h"

namespace chat::app {
namespace {

using kivo_actions::OperationType;
using testing::tick;

TEST(ToolkitOperationSlot, CarriesTheOperationTypeToTheHandler) {
    ChatApp chat;
    tick(chat);
    kivo_ui::App& app = chat;
    std::string const open_kernel =
        encode_operation(ChatOperation{ChatOperation::OpenChannel{"ws_kivo", "c_kernel"}});

    // Navigation tagged as a view moves the selection.
    ASSERT_TRUE(app.handle_operation("chat.operation", open_kernel, OperationType::View));
    EXPECT_EQ(chat.state().current_workspace, "ws_kivo");
    EXPECT_EQ(chat.state().current_channel, "c_kernel");

    struct Case {
        const char* name;
        std::string payload;
        std::optional<OperationType> type;
        const char* error;
    };
    std::string const back_to_crit =
        encode_operation(ChatOperation{ChatOperation::OpenChannel{"ws_acme", "c_crit"}});
    std::string const import =
        encode_operation(ChatOperation{ChatOperation::ImportAttachment{"c_crit", "/nonexistent/file.png"}});
    Case const refused[] = {
        {"navigation as an effect", back_to_crit, OperationType::Effect,
         "Chat navigation requires a View operation"},
        {"untagged navigation", back_to_crit, std::nullopt, "operation kind chat.operation is not handled"},
        {"import as a view", import, OperationType::View, "attachment import requires an Effect operation"},
    };
    for (const Case& c : refused) {
        kivo::Status status = app.handle_operation("chat.operation", c.payload, c.type);
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().message, c.error) << c.name;
        EXPECT_EQ(chat.state().current_channel, "c_kernel") << c.name;
    }

    // An import tagged as an effect reaches the import (which starts a job).
    EXPECT_TRUE(app.handle_operation("chat.operation", import, OperationType::Effect));
    EXPECT_TRUE(chat.state().sharing.pending_import.has_value());
}

TEST(ToolkitResourceSlots, ListTheWorkspacesAndFindAChannelByAddress) {
    ChatApp chat;
    tick(chat);
    const kivo_ui::App& app = chat;

    std::vector<std::string> top;
    app.visit_resources([&](const kivo_actions::Resource& r) { top.push_back(r.address); });
    ASSERT_FALSE(top.empty());
    EXPECT_NE(std::find(top.begin(), top.end(), "chat.workspace:ws_acme"), top.end());

    std::string label;
    EXPECT_TRUE(app.visit_resource_at("chat.channel:c_crit",
                                      [&](const kivo_actions::Resource& r) { label = r.label; }));
    EXPECT_FALSE(label.empty());
    bool visited = false;
    EXPECT_FALSE(
        app.visit_resource_at("chat.channel:c_none", [&](const kivo_actions::Resource&) { visited = true; }));
    EXPECT_FALSE(visited);
}

}  // namespace
}  // namespace chat::app
