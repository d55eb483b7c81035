#include <gtest/gtest.h>

#include <thread>

#include "apps/chat/src/app/chat_app.h"

namespace chat::app {
namespace {

// The application lives on the thread that built it; debug builds stop a
// call from any other thread at once, before it can touch the state.
#ifndef NDEBUG
TEST(ChatAppDeathTest, DebugBuildsStopACallFromAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChatApp app;
    EXPECT_DEATH(std::thread([&] { app.refresh(); }).join(), "used from another thread");
    EXPECT_DEATH(std::thread([&] { (void)app.accessibility_tree(); }).join(), "used from another thread");
    EXPECT_DEATH(std::thread([&] { app.activate("chat.inbox"); }).join(), "used from another thread");
}
#endif
}  // namespace
}  // namespace chat::app
