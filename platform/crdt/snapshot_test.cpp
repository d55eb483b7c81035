#include <gtest/gtest.h>
#include <zstd.h>

#include "platform/crdt/document.h"

namespace crdt {
namespace {

ActorId actor_n(std::uint8_t n) {
    ActorId a{};
    a[0] = n;
    return a;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string value_text(const Document& doc, const ObjId& map, const char* key) {
    auto v = doc.get(map, key);
    if (!v || !*v) return "<none>";
    if (auto s = (*v)->as_string()) return *s;
    if ((*v)->is_object(ObjType::Text)) return *doc.text((*v)->id);
    return "<other>";
}

// A snapshot in the first format (the history alone): two actors, a merge,
// a deletion in a list and a replaced character in a text.
constexpr std::string_view first_format =
    "0128b52ffd20c8bd040042092025a0291dff07b6806bbcf83d5f9770d2b9257371b6ba5bd5530bda2554fb6cd6de2db7944906ff3522996"
    "416e30e27592aca79ce55aa2760c8377657664edc2fda2dac33688b434b06c03b6f08f79a1edcd0b26ba89770445c0a44e6cae71b5bb60cf"
    "7aac7a6ca34ffe33eaa95597a7a397a2a682e094a83618ba847544d7c0607002ea9f5702a9d7611ee3806af30b363327003";

TEST(Snapshot, TheFirstFormatStillLoadsWithItsHistory) {
    auto doc = Document::load(from_hex(first_format));
    ASSERT_TRUE(doc) << doc.error().message;
    auto root = ObjId::root();
    EXPECT_EQ(value_text(*doc, root, "title"), "Notes");
    EXPECT_EQ(value_text(*doc, root, "text"), "Héllo👋wörld");
    auto items = doc->get(root, "items")->value().id;
    auto values = doc->values(items).value();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].scalar, Scalar(std::int64_t{2}));
    std::vector<Hash> heads = {*hash_from_hex("784c2d229f219bca27b129ba84a6a902aa1f157e5b4a816d059f32eec4803efe"),
                               *hash_from_hex("ff45489abd4492ab1740c42a34a5df22556f0d1d12f5a68b4dcae2fb0de72083")};
    EXPECT_EQ(doc->heads(), heads);
    // Saved again in the current format, it keeps content and history.
    auto again = Document::load(doc->save());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(value_text(*again, root, "text"), "Héllo👋wörld");
    EXPECT_EQ(again->heads(), heads);
    EXPECT_EQ(again->changes_since(std::vector<Hash>{}), doc->changes_since(std::vector<Hash>{}));
}

// Edits made to a loaded document before its history is unpacked must
// join that history in the right place.
TEST(Snapshot, EditsBeforeTheHistoryIsUnpackedJoinIt) {
    Document a(actor_n(1));
    auto text = *a.put_object(ObjId::root(), "t", ObjType::Text);
    ASSERT_TRUE(a.splice_text(text, 0, 0, "one two"));
    a.commit();
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("v")));
    a.commit();
    auto loaded = Document::load(a.save());
    ASSERT_TRUE(loaded) << loaded.error().message;
    loaded->set_actor(actor_n(2));
    ASSERT_TRUE(loaded->splice_text(text, 3, 0, " and"));
    loaded->commit();
    EXPECT_EQ(loaded->change_count(), 3u);
    auto newest = loaded->change_at(2);
    ASSERT_TRUE(newest) << newest.error().message;
    EXPECT_EQ(newest->deps, a.heads());

    ASSERT_TRUE(a.merge(*loaded));
    EXPECT_EQ(value_text(a, ObjId::root(), "t"), "one and two");
    EXPECT_EQ(a.heads(), loaded->heads());
    auto reloaded = Document::load(loaded->save());
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(reloaded->heads(), a.heads());
    EXPECT_EQ(reloaded->changes_since(std::vector<Hash>{}), a.changes_since(std::vector<Hash>{}));
}

// The history half is decoded only on demand; when it turns out damaged,
// the calls that need it fail as values and the state stays readable.
TEST(Snapshot, ADamagedHistoryFailsWhereItIsNeeded) {
    Document a(actor_n(1));
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("v")));
    a.commit();
    auto bytes = a.save();
    // Format byte, the state half's length (a varint), the state half; the
    // rest is the history half. Replace it with compressed garbage.
    ASSERT_EQ(bytes[0], 4);
    std::size_t at = 1, length = 0;
    for (int shift = 0;; shift += 7) {
        length |= std::size_t{bytes[at] & 0x7fu} << shift;
        if (!(bytes[at++] & 0x80)) break;
    }
    bytes.resize(at + length);
    std::vector<std::uint8_t> junk(40, 0xAB), packed(ZSTD_compressBound(junk.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), junk.data(), junk.size(), 1));
    bytes.insert(bytes.end(), packed.begin(), packed.end());

    auto doc = Document::load(bytes);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(value_text(*doc, ObjId::root(), "k"), "v");
    EXPECT_FALSE(doc->check_whole()) << "a file is never rewritten from it";
    EXPECT_FALSE(doc->change_at(0));
    EXPECT_TRUE(doc->changes_since(std::vector<Hash>{}).empty());
    Document b(actor_n(2));
    ASSERT_TRUE(b.put(ObjId::root(), "x", std::int64_t{1}));
    EXPECT_FALSE(doc->merge(b));
    EXPECT_EQ(value_text(*doc, ObjId::root(), "k"), "v");
    EXPECT_TRUE(Document::load(doc->save()));
}

}  // namespace
}  // namespace crdt
