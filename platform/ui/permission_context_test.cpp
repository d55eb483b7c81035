/*
 * Checks what each context allows and how the KIVO_CHAT_ACCESS value is parsed, including unset,
 * blank-padded and near-miss values.
 */
#include "platform/ui/permission_context.h"

#include <gtest/gtest.h>

using kivo_ui::Permission;
using kivo_ui::PermissionContext;

TEST(PermissionContext, PermissiveAllowsEverythingViewOnlyOnlyReads) {
    auto const full = PermissionContext::permissive();
    EXPECT_TRUE(full.check({Permission::Read, "kivo-blob://x"}));
    EXPECT_TRUE(full.check({Permission::Write, "chat.channel:c_1"}));

    auto const view = PermissionContext::view_only();
    EXPECT_TRUE(view.check({Permission::Read, "kivo-blob://x"}));
    EXPECT_FALSE(view.check({Permission::Write, "chat.channel:c_1"}));
    EXPECT_FALSE(view.can_write());
}

TEST(PermissionContext, AccessSettingRead) {
    struct Case {
        const char* value;
        bool writable;
    };
    // Only "read" after trimming and lowering turns writing off: "reader" and "re ad" stay
    // writable, as does the empty string.
    Case const cases[] = {
        {nullptr, true}, {"", true},         {"write", true},  {"read", false},
        {"READ", false}, {" read\n", false}, {"reader", true}, {"re ad", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(PermissionContext::from_access_setting(c.value).can_write(), c.writable)
            << (c.value ? c.value : "(unset)");
}

TEST(PermissionContext, FromEnvironment) {
    ::setenv("KIVO_CHAT_ACCESS", "read", 1);
    EXPECT_EQ(PermissionContext::from_environment().mode(), PermissionContext::Mode::ViewOnly);
    ::unsetenv("KIVO_CHAT_ACCESS");
    EXPECT_EQ(PermissionContext::from_environment().mode(), PermissionContext::Mode::Full);
}
