#include "platform/crdt/append_log.h"

#include <gtest/gtest.h>

namespace crdt {
namespace {

struct Entry {
    std::uint64_t a = 0;
    std::uint32_t b = 0;
};

// Across the small first chunk into the 2 MB ones, through moves and the
// hand-over from a deque.
TEST(AppendLog, KeepsEveryEntryInOrder) {
    constexpr std::size_t n = 300'000;  // 4.8 MB of entries
    AppendLog<Entry> log;
    for (std::size_t i = 0; i < n; ++i) log.push_back({i * 3, static_cast<std::uint32_t>(i)});
    const Entry* early = &log[10];
    AppendLog<Entry> moved = std::move(log);
    EXPECT_EQ(&moved[10], early);  // entries never move
    ASSERT_EQ(moved.size(), n);
    std::size_t i = 0;
    for (const Entry& e : moved) {
        ASSERT_EQ(e.a, i * 3);
        ASSERT_EQ(e.b, i);
        ++i;
    }
    EXPECT_EQ(i, n);

    // Unpacking a history puts older records before the ones already there.
    AppendLog<Entry> unpacked;
    unpacked.push_back({7, 1});
    unpacked.push_back({8, 2});
    for (const Entry& e : moved) unpacked.push_back(e);
    moved = std::move(unpacked);
    ASSERT_EQ(moved.size(), n + 2);
    EXPECT_EQ(moved[1].a, 8u);
    EXPECT_EQ(moved[n + 1].b, n - 1);
}

}  // namespace
}  // namespace crdt
