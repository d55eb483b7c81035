/*
 * Checks that the non-copying map and list views read the same as the copying reads (keys, get,
 * values), on conflicting, deleted and reloaded data, and that failed reads leave the output
 * empty. expect_views_match walks every map and list reachable from an object, turning each view
 * into a Value with copy_of and comparing it to the copying result. It then recurses into each
 * nested object. The tests build a document, fork it, make concurrent edits, merge, and check the
 * views both before and after a save and load.
 */
#include <gtest/gtest.h>

#include "platform/crdt/document.h"

namespace crdt {
namespace {

// Copies the scalar only for non-objects, because a view of an object holds an id and no scalar to
// dereference.
Value copy_of(const ValueView& v) {
    Value out;
    out.object = v.object;
    if (v.is_object())
        out.id = v.id;
    else
        out.scalar = *v.scalar;
    return out;
}

// Every map and list reachable from `obj` reads the same through the views
// as through the copying reads.
void expect_views_match(const Document& doc, const ObjId& obj) {
    auto type = doc.object_type(obj);
    ASSERT_TRUE(type.has_value());
    if (*type == ObjType::Map) {
        std::vector<EntryView> entries;
        ASSERT_TRUE(doc.map_views(obj, entries).has_value());
        auto keys = doc.keys(obj).value();
        ASSERT_EQ(entries.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(entries[i].key, keys[i]);
            auto value = doc.get(obj, keys[i])->value();
            EXPECT_EQ(copy_of(entries[i].value), value) << keys[i];
            // Recursing checks nested maps and lists too, such as the map inserted into the log.
            if (value.is_object()) expect_views_match(doc, value.id);
        }
    } else if (*type == ObjType::List) {
        std::vector<ValueView> items;
        ASSERT_TRUE(doc.list_views(obj, items).has_value());
        auto values = doc.values(obj).value();
        ASSERT_EQ(items.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(copy_of(items[i]), values[i]);
            if (values[i].is_object()) expect_views_match(doc, values[i].id);
        }
    }
}

TEST(DocumentViews, AgreeWithCopyingReadsThroughConflictsDeletionsAndReload) {
    Document a(ActorId{1});
    auto people = *a.put_object(ObjId::root(), "people", ObjType::Map);
    auto log = *a.put_object(ObjId::root(), "log", ObjType::List);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(a.insert(log, static_cast<std::size_t>(i), std::int64_t{i}).has_value());
    ASSERT_TRUE(a.put(people, "zoe", std::string("away")).has_value());
    a.commit();
    // b starts from a's committed state, so the edits below are concurrent with a's.
    Document b = a.fork(ActorId{2});
    // Concurrent writes to one key: the views show the winner only.
    ASSERT_TRUE(a.put(people, "ann", std::string("here")).has_value());
    ASSERT_TRUE(b.put(people, "ann", true).has_value());
    auto card = *b.insert_object(log, 2, ObjType::Map);
    ASSERT_TRUE(b.put(card, "title", std::string("caf\u00e9")).has_value());
    (void)*b.put_object(card, "body", ObjType::Text);
    // A deletion on a's side while b inserts into the same list, so list_views must skip deleted
    // nodes after the merge.
    ASSERT_TRUE(a.delete_at(log, 1, 2).has_value());
    ASSERT_TRUE(a.delete_key(people, "zoe").has_value());
    a.commit();
    b.commit();
    ASSERT_TRUE(a.merge(b).has_value());
    // Both concurrent values of "ann" survive the merge, yet map_views must give just one entry
    // for it.
    ASSERT_EQ(a.get_all(people, "ann")->size(), 2u);

    expect_views_match(a, ObjId::root());
    // The loaded document rebuilds its state from bytes, so the views are checked on a fresh
    // layout as well.
    auto loaded = Document::load(a.save());
    ASSERT_TRUE(loaded.has_value());
    expect_views_match(*loaded, ObjId::root());
}

TEST(DocumentViews, WrongKindsAndMissingObjectsAreErrorsThatLeaveNothingBehind) {
    Document doc(ActorId{1});
    auto list = *doc.put_object(ObjId::root(), "list", ObjType::List);
    ASSERT_TRUE(doc.insert(list, 0, std::string("x")).has_value());
    // Prefilled outputs show that a failing call clears them rather than leaving stale items.
    std::vector<EntryView> entries{{"stale", {}}};
    std::vector<ValueView> items(3);
    EXPECT_FALSE(doc.map_views(list, entries).has_value());
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(doc.list_views(ObjId::root(), items).has_value());
    EXPECT_TRUE(items.empty());
    // An id that no operation created, so both reads must fail on lookup.
    ObjId missing{999, ActorId{7}};
    EXPECT_FALSE(doc.map_views(missing, entries).has_value());
    EXPECT_FALSE(doc.list_views(missing, items).has_value());
}

}  // namespace
}  // namespace crdt
