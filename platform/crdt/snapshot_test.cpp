#include <gtest/gtest.h>
#include <zstd.h>

#include <random>

#include "platform/crdt/document.h"
#include "platform/crdt/encoding.h"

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
    "0128b52ffd20c8bd040042092025a0291dff07b6806bbcf83d5f9770d2b9257371b6ba5bd5530bda2554fb6cd6de2db7944906ff"
    "3522996"
    "416e30e27592aca79ce55aa2760c8377657664edc2fda2dac33688b434b06c03b6f08f79a1edcd0b26ba89770445c0a44e6cae71"
    "b5bb60cf"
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
    std::vector<Hash> heads = {
        *hash_from_hex("784c2d229f219bca27b129ba84a6a902aa1f157e5b4a816d059f32eec4803efe"),
        *hash_from_hex("ff45489abd4492ab1740c42a34a5df22556f0d1d12f5a68b4dcae2fb0de72083")};
    EXPECT_EQ(doc->heads(), heads);
    // Saved again in the current format, it keeps content and history.
    auto again = Document::load(doc->save());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(value_text(*again, root, "text"), "Héllo👋wörld");
    EXPECT_EQ(again->heads(), heads);
    EXPECT_EQ(again->changes_since(std::vector<Hash>{}), doc->changes_since(std::vector<Hash>{}));
}

// A snapshot in format 4, as files on disk hold it: two actors typing
// concurrently, a replaced word, multi-byte characters, a list deletion.
constexpr std::string_view fourth_format =
    "04c5015628b52ffd20616d020044040201000208190e051903150107018d403c8b0e0982d87c6a0190315191e603e2c2b9fa58bf"
    "ea211e54"
    "a9b61ab674030474657874056974656d73057469746c650301036e0200333b21832128b52ffd20782d03003206151ca01b3aba0a"
    "04d580a5"
    "751a499fb7aa7031e7be9eabc8e12fb74c2905f7fdb6f729f5c5c8844986942c94c571149e542ea8f16703309e41033da0d4a371"
    "919088b9"
    "3f72351077a88513ccadbdb673b3bab5ddb505004e0820541420141c18b2541928b52ffd20cbd5040042091f2490391def0e829e"
    "a47d3d7a"
    "006b5b610bae02ac672236234c18c337acda15ecb6e5de29a5b6eddbc9b4955496254a30f114d2d4a02003b42eca35219e81ff08"
    "529096ff"
    "33a1f0e7b669a114a3980e068c51c6078c4dd0961d00d09ff7fba4abcb74e91873faf9d99fdb991b68df7651a92e918953a6716a"
    "bb6ddf0b"
    "0b0072d0289830e40c6739f0ab662d6b28eb021c9c0575cee25590";

TEST(Snapshot, TheFourthFormatStillLoadsAndSavesAgainUnchanged) {
    auto doc = Document::load(from_hex(fourth_format));
    ASSERT_TRUE(doc) << doc.error().message;
    auto root = ObjId::root();
    EXPECT_EQ(value_text(*doc, root, "text"), "¡grüße, Welt!!");
    EXPECT_EQ(value_text(*doc, root, "title"), "Notes");
    auto items = doc->get(root, "items")->value().id;
    auto values = doc->values(items).value();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].scalar, Scalar(std::string("zwei")));
    std::vector<Hash> heads = {
        *hash_from_hex("8d403c8b0e0982d87c6a0190315191e603e2c2b9fa58bfea211e54a9b61ab674")};
    EXPECT_EQ(doc->heads(), heads);
    auto history = doc->changes_since(std::vector<Hash>{});
    ASSERT_EQ(history.size(), 8u);
    auto again = Document::load(doc->save());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(value_text(*again, root, "text"), "¡grüße, Welt!!");
    EXPECT_EQ(again->heads(), heads);
    EXPECT_EQ(again->changes_since(std::vector<Hash>{}), history);
}

// Random concurrent editing of one text and one list by three actors:
// typing on, backspacing, deleting forwards, jumping about, multi-byte
// characters, and typing at places where others typed since, so that many
// references are not the element's final predecessor. A save must give the
// same history back.
TEST(Snapshot, HistoryCodedAgainstTheStateRoundTrips) {
    const char* const pieces[] = {"a", "é", "日本", "👋", "xyz", " "};
    int rounds = std::getenv("KIVO_LONG_TESTS") ? 500 : 20;
    for (int seed = 1; seed <= rounds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<unsigned>(seed));
        Document base(actor_n(1));
        auto text = *base.put_object(ObjId::root(), "t", ObjType::Text);
        auto list = *base.put_object(ObjId::root(), "l", ObjType::List);
        base.commit();
        std::vector<Document> docs;
        for (std::uint8_t r = 0; r < 3; ++r)
            docs.push_back(base.fork(actor_n(static_cast<std::uint8_t>(10 + r))));
        std::vector<std::size_t> cursor(3, 0);
        for (int step = 0; step < 300; ++step) {
            auto r = rng() % 3;
            Document& d = docs[r];
            auto len = *d.length(text);
            if (rng() % 8 == 0) cursor[r] = rng() % (len + 1);
            cursor[r] = std::min<std::size_t>(cursor[r], len);
            auto& at = cursor[r];
            switch (rng() % 6) {
                case 0:  // backspace
                    if (at > 0) {
                        ASSERT_TRUE(d.splice_text(text, --at, 1, ""));
                    }
                    break;
                case 1:  // forward delete, sometimes a few characters
                    if (at < len) {
                        ASSERT_TRUE(
                            d.splice_text(text, at, std::min<std::size_t>(len - at, 1 + rng() % 2), ""));
                    }
                    break;
                case 2: {
                    auto n = *d.length(list);
                    if (n > 0 && rng() % 2)
                        ASSERT_TRUE(d.delete_at(list, rng() % n));
                    else
                        ASSERT_TRUE(d.insert(list, rng() % (n + 1), static_cast<std::int64_t>(step)));
                    break;
                }
                default: {
                    std::string piece = pieces[rng() % 6];
                    ASSERT_TRUE(d.splice_text(text, at, 0, piece));
                    at += static_cast<std::size_t>(utf8_length(piece));
                }
            }
            d.commit();
            if (rng() % 10 == 0) {
                auto from = rng() % 3, to = rng() % 3;
                if (from != to) {
                    ASSERT_TRUE(docs[to].merge(docs[from]));
                }
            }
        }
        for (std::size_t i = 1; i < 3; ++i) ASSERT_TRUE(docs[0].merge(docs[i]));
        auto loaded = Document::load(docs[0].save());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(value_text(*loaded, ObjId::root(), "t"), value_text(docs[0], ObjId::root(), "t"));
        // Not EXPECT_EQ: printing both histories would drown the output.
        EXPECT_TRUE(loaded->changes_since(std::vector<Hash>{}) == docs[0].changes_since(std::vector<Hash>{}));
        EXPECT_EQ(loaded->heads(), docs[0].heads());
    }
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
    ASSERT_EQ(bytes[0], 5);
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
