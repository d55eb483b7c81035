/*
 * Tests the field helpers on bare CRDT documents. The cases cover lenient integer reads across
 * every scalar kind, and ensure_* reusing an object of the right kind while replacing anything
 * else. They also cover rewrites of an equal scalar adding no change, splice_text_diffed producing
 * the target text alone and keeping concurrent edits elsewhere after a merge, and failed object
 * creation stopping with its message.
 */
#include "apps/chat/src/doc/fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace chat {
namespace {

using crdt::ObjType;

TEST(Fields, IntegersAreReadLeniently) {
    struct Case {
        const char* name;
        crdt::Scalar stored;
        std::optional<std::int64_t> expected;
    };
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    std::vector<Case> cases = {
        {"signed", std::int64_t{-42}, -42},
        {"unsigned", std::uint64_t{4294967297}, 4294967297},
        {"unsigned past the signed range saturates", ~std::uint64_t{0}, max},
        {"counter", crdt::Counter{7}, 7},
        {"timestamp", crdt::Timestamp{1782477600}, 1782477600},
        {"float truncates", 2.9, 2},
        {"negative float truncates toward zero", -2.9, -2},
        {"NaN", std::nan(""), 0},
        {"huge float saturates", 1e300, max},
        {"tiny float saturates", -1e300, min},
        {"2^63 saturates", 9223372036854775808.0, max},
        {"string", std::string("12"), std::nullopt},
        {"boolean", true, std::nullopt},
        {"null", crdt::Null{}, std::nullopt},
    };
    crdt::Document doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same key "n", so one document serves the whole table.
        ASSERT_TRUE(doc.put(ObjId::root(), "n", c.stored));
        EXPECT_EQ(get_integer(doc, ObjId::root(), "n"), c.expected);
    }
    // Once a map replaces "n", integer reads of it give nothing, as do an absent key and
    // ObjId{12345, {}}, which names no object.
    auto m = ensure_map(doc, ObjId::root(), "n");
    EXPECT_EQ(get_integer(doc, ObjId::root(), "n"), std::nullopt);
    EXPECT_EQ(get_integer(doc, ObjId::root(), "absent"), std::nullopt);
    EXPECT_EQ(get_integer(doc, ObjId{12345, {}}, "n"), std::nullopt);
    EXPECT_EQ(get_string(doc, m, "x"), std::nullopt);
}

TEST(Fields, EnsureKeepsTheRightKindAndReplacesAnythingElse) {
    crdt::Document doc;
    auto root = ObjId::root();
    put_string(doc, root, "k", "a string");
    auto map = ensure_map(doc, root, "k");
    EXPECT_EQ(get_map(doc, root, "k"), map);
    EXPECT_EQ(*doc.length(map), 0u);
    EXPECT_EQ(get_string(doc, root, "k"), std::nullopt);
    // The second call finds the map already there and returns its id.
    EXPECT_EQ(ensure_map(doc, root, "k"), map);  // no new object the second time

    auto list = ensure_list(doc, root, "k");  // a map is the wrong kind: replaced
    EXPECT_NE(list, map);
    EXPECT_EQ(get_map(doc, root, "k"), std::nullopt);
    EXPECT_EQ(get_list(doc, root, "k"), list);

    auto text = ensure_text(doc, root, "t");
    kivo_persist::splice_text_diffed(doc, text, "héllo");
    EXPECT_EQ(get_text_content(doc, root, "t"), "héllo");
    // "k" now holds a list, not text.
    EXPECT_EQ(get_text_content(doc, root, "k"), std::nullopt);

    auto m1 = append_object(doc, list);
    auto m2 = append_object(doc, list);
    EXPECT_EQ(list_length(doc, list), 2u);
    EXPECT_EQ(get_map_at(doc, list, 1), m2);
    EXPECT_EQ(get_map_at(doc, list, 0), m1);
    // Index 2 is past the end of a two-element list.
    EXPECT_EQ(get_map_at(doc, list, 2), std::nullopt);
    EXPECT_EQ(list_length(doc, map), 0u);
}

TEST(Fields, WritingTheSameValueTwiceMakesNoChange) {
    crdt::Document doc;
    auto root = ObjId::root();
    put_string(doc, root, "s", "x");
    put_integer(doc, root, "i", 3);
    put_boolean(doc, root, "b", false);
    doc.commit();
    auto changes = doc.change_count();
    put_string(doc, root, "s", "x");
    put_integer(doc, root, "i", 3);
    put_boolean(doc, root, "b", false);
    // commit returns false when nothing was written, and the change count stays where it was.
    EXPECT_FALSE(doc.commit());
    EXPECT_EQ(doc.change_count(), changes);
    put_integer(doc, root, "s", 3);  // another kind is a change
    EXPECT_TRUE(doc.commit());
    EXPECT_EQ(get_integer(doc, root, "s"), 3);
}

TEST(Fields, SpliceTextDiffedChangesOnlyTheMiddle) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The pairs include empty ends, multi-byte characters and text that does not change.
    std::vector<Case> cases = {
        {"", "hello"},
        {"hello", ""},
        {"hello", "hello world"},
        {"hello world", "world"},
        {"abc", "aXc"},
        {"👋a", "👋b"},
        {"é", "è"},
        {"xé", "xũ"},
        {"aaa", "aa"},
        {"日本語", "日本人語"},
        {"same", "same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        crdt::Document doc;
        auto t = ensure_text(doc, ObjId::root(), "t");
        kivo_persist::splice_text_diffed(doc, t, c.before);
        doc.commit();
        kivo_persist::splice_text_diffed(doc, t, c.after);
        EXPECT_EQ(*doc.text(t), c.after);
    }
}

TEST(Fields, SpliceTextDiffedKeepsConcurrentEditsElsewhere) {
    crdt::Document a;
    auto t = ensure_text(a, ObjId::root(), "t");
    kivo_persist::splice_text_diffed(a, t, "the quick fox");
    a.commit();
    // b starts from a's committed text, so each replica then edits a different span of the same
    // text.
    auto b = a.fork();
    kivo_persist::splice_text_diffed(a, t, "The quick fox");
    kivo_persist::splice_text_diffed(b, t, "the quick brown fox");
    a.commit();
    b.commit();
    ASSERT_TRUE(a.merge(b));
    // a's capital letter and b's inserted "brown " both survive the merge, because each splice
    // touched only the span it changed.
    EXPECT_EQ(*a.text(t), "The quick brown fox");
}

TEST(FieldsDeathTest, FailedCreationStopsWithItsMessage) {
    crdt::Document doc;
    ObjId missing{999, {}};
    // ObjId{999, {}} names no object, so creation fails and the process dies with the message it
    // was given.
    EXPECT_DEATH(ensure_map(doc, missing, "k"), "put map");
    EXPECT_DEATH(ensure_text(doc, missing, "k"), "put text");
    EXPECT_DEATH(append_object(doc, missing, ObjType::Map, "insert msg"), "insert msg");
}

}  // namespace
}  // namespace chat
