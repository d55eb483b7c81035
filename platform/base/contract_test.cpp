/*
 * Tests what KIVO_VERIFY writes when it aborts, that its message is evaluated lazily, and that
 * OwningThread recognises the thread that built it.
 */
#include "platform/base/contract.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/owning_thread.h"

namespace {

TEST(ContractDeathTest, ABrokenInvariantLogsItsLineAndAborts) {
    // The pattern is anchored at both ends, so the output must be the message and one line feed,
    // nothing else.
    EXPECT_DEATH(KIVO_VERIFY(1 + 1 == 3, "test: arithmetic is broken"), "^test: arithmetic is broken\n$");
}

TEST(Contract, AKeptInvariantDoesNotEvaluateItsMessage) {
    int evaluated = 0;
    auto message = [&] {
        ++evaluated;
        return "unused";
    };
    KIVO_VERIFY(true, message());
    EXPECT_EQ(evaluated, 0);
}

TEST(OwningThread, KnowsTheThreadThatBuiltIt) {
    kivo::OwningThread const owner;
    EXPECT_TRUE(owner.is_current());
    owner.check();
    bool elsewhere = true;
    std::thread([&] { elsewhere = owner.is_current(); }).join();
    EXPECT_FALSE(elsewhere);
}

#ifndef NDEBUG
TEST(OwningThreadDeathTest, DebugBuildsStopAUseFromAnotherThread) {
    kivo::OwningThread const owner;
    // The lambda runs on a new thread, whose id differs from the one owner captured.
    EXPECT_DEATH(std::thread([&] { owner.check(); }).join(), "used from another thread");
}
#endif

}  // namespace
