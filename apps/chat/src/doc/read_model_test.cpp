/*
 * Tests how the read-model readers interpret stored forms the current writers would not produce:
 * values written straight through the low-level field writers, some out of range, malformed or of
 * the wrong type. The StoredForm fixture creates map entries under root keys and appends message
 * maps to a channel's list. Each test then calls one reader and checks the defaults, clamping,
 * sorting and skipping it applies.
 */
#include "apps/chat/src/doc/read_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "apps/chat/src/doc/doc_test_support.h"

namespace chat {
namespace {

// Stored forms written straight through the field writers, as an older or
// foreign writer might have left them.
class StoredForm : public ::testing::Test {
protected:
    // Returns the map at root[root][id], creating either level when missing, so repeated calls
    // with the same id reach the same entry.
    ObjId entry(std::string_view root, std::string_view id) {
        return ensure_map(doc, ensure_map(doc, ObjId::root(), root), id);
    }
    // Appends a new map to the channel's list under root "messages" and sets only its id; each
    // call adds another message, even for a repeated id.
    ObjId message(std::string_view channel, std::string_view id) {
        ObjId list = ensure_list(doc, ensure_map(doc, ObjId::root(), "messages"), channel);
        ObjId map = append_object(doc, list);
        put_string(doc, map, "id", id);
        return map;
    }
    Document doc{test::actor(1)};
};

// Worked order: "a" and "b" share order 0 and sort by id. "0_wrapped" sorts before them by id, but
// its order 2^32+1 reads as 1, which puts it third. "v" has order 2 and comes last. The
// capitalised kind "Voice" is not recognised and reads as Text, while "voice" reads as Voice.
TEST_F(StoredForm, ListsSortByOrderThenIdWithDefaults) {
    put_integer(doc, entry("channels", "b"), "order", 0);
    put_integer(doc, entry("channels", "a"), "order", 0);
    ObjId wrapped = entry("channels", "0_wrapped");
    put_integer(doc, wrapped, "order", 4294967297);  // low 32 bits: 1
    put_string(doc, wrapped, "kind", "Voice");
    ObjId voice = entry("channels", "v");
    put_string(doc, voice, "kind", "voice");
    put_integer(doc, voice, "order", 2);
    (void)doc.put(entry("workspaces", "w_float"), "order", 2.9);
    (void)doc.put(entry("workspaces", "w_nan"), "order", std::nan(""));
    put_string(doc, entry("users", "u_b"), "status", "busy");
    put_string(doc, entry("users", "u_a"), "status", "dnd");

    std::vector<std::string> channel_ids;
    for (const auto& c : list_channels(doc)) channel_ids.push_back(c.id);
    EXPECT_EQ(channel_ids, (std::vector<std::string>{"a", "b", "0_wrapped", "v"}));
    EXPECT_EQ(list_channels(doc)[2].kind, ChannelKind::Text);
    EXPECT_EQ(list_channels(doc)[2].order, 1u);
    EXPECT_EQ(list_channels(doc)[3].kind, ChannelKind::Voice);
    EXPECT_EQ(list_channels(doc)[0], (ChannelInfo{"a", "", "", "", "", 0, ChannelKind::Text, false}));

    // The NaN order sorts its workspace first, and 2.9 reads back as order 2.
    auto workspaces = list_workspaces(doc);
    ASSERT_EQ(workspaces.size(), 2u);
    EXPECT_EQ(workspaces[0].id, "w_nan");
    EXPECT_EQ(workspaces[1].order, 2u);

    // The unknown status "busy" falls back to Online and "dnd" parses to Dnd; with no orders
    // stored, u_a precedes u_b by id.
    auto people = list_people(doc);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].status, PersonStatus::Dnd);
    EXPECT_EQ(people[1].status, PersonStatus::Online);
}

// Entries group by emoji in first-seen order. The repeated (👍, a) pair counts once, and the entry
// with an empty emoji is dropped.
TEST_F(StoredForm, ReactionsGroupByEmojiAndCount) {
    ObjId m = message("c", "m");
    ObjId reactions = ensure_list(doc, m, "reactions");
    const std::pair<const char*, const char*> entries[] = {{"👍", "a"}, {"🎉", "b"}, {"👍", "c"},
                                                           {"👍", "a"}, {"", "z"},  {"🔥", "d"}};
    for (auto [emoji, user] : entries) {
        ObjId e = append_object(doc, reactions, crdt::ObjType::Map, "rxentry");
        put_string(doc, e, "emoji", emoji);
        put_string(doc, e, "user", user);
    }
    EXPECT_EQ(list_messages(doc, "c")[0].reactions,
              (std::vector<ReactionGroup>{{"👍", {"a", "c"}}, {"🎉", {"b"}}, {"🔥", {"d"}}}));
}

// The first message has an image attachment with only a path and a width of 2^32+7. It reads back
// with "demo:old" in the image's second field and width 7. An unparsable reference and an empty
// parent both read as absent, and the missing text reads as empty. The second message's unknown
// kind "sticker" reads as a File built from its blob and size. The plain string inserted at list
// index 2 is not a map and yields no message, which leaves two.
TEST_F(StoredForm, AttachmentsReferencesAndMissingKeys) {
    ObjId legacy = message("c", "legacy");
    ObjId att = ensure_map(doc, legacy, "attachment");
    put_string(doc, att, "kind", "image");
    put_string(doc, att, "path", "demo:old");
    put_integer(doc, att, "w", 4294967296 + 7);
    put_string(doc, legacy, "reference", "{not json");
    put_string(doc, legacy, "parent", "");

    ObjId other = message("c", "other");
    ObjId file = ensure_map(doc, other, "attachment");
    put_string(doc, file, "kind", "sticker");
    put_string(doc, file, "blob", "b");
    put_string(doc, file, "path", "p");
    put_integer(doc, file, "size", 12);
    put_string(doc, other, "reference", R"({"kind":"chat.channel","id":"c","label":"general","span":null})");
    (void)doc.insert(ensure_list(doc, ensure_map(doc, ObjId::root(), "messages"), "c"), 2,
                     std::string("not a map"));

    auto messages = list_messages(doc, "c");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].attachment, (Attachment{Attachment::Image{"", "demo:old", 7, 0}}));
    EXPECT_FALSE(messages[0].reference.has_value());
    EXPECT_FALSE(messages[0].parent.has_value());
    EXPECT_EQ(messages[0].text, "");
    EXPECT_EQ(messages[1].attachment, (Attachment{Attachment::File{"", "b", 12}}));
    EXPECT_EQ(messages[1].reference, (ResourceRef{"chat.channel", "c", "general", std::nullopt}));
}

// The reply has a parent and is not counted, which gives 5 top-level messages. A read marker of 3
// leaves 5 − 3 = 2 unread. A marker of 7, past the end, gives 0 rather than wrapping, and a
// channel with no list gives 0.
TEST_F(StoredForm, UnreadCountsOnlyTopLevelMessages) {
    for (int i = 0; i < 5; ++i) message("c", "m" + std::to_string(i));
    put_string(doc, message("c", "reply"), "parent", "m0");
    EXPECT_EQ(top_level_count(doc, "c"), 5u);
    EXPECT_EQ(unread_count(doc, "c", "u"), 5u);
    put_integer(doc, entry("read", "u"), "c", 3);
    EXPECT_EQ(unread_count(doc, "c", "u"), 2u);
    put_integer(doc, entry("read", "u"), "c", 7);
    EXPECT_EQ(unread_count(doc, "c", "u"), 0u);
    EXPECT_EQ(unread_count(doc, "nowhere", "u"), 0u);
}

// Expected order: the talkers u_b then u_c, then the others u_a then u_d, each pair by user id.
// u_c stores an explicit empty ticket and u_d stores none, and both read as having no ticket.
TEST_F(StoredForm, PresenceListsTalkersFirstAndDropsEmptyTickets) {
    ObjId call = entry("voice", "v");
    for (auto [user, talking, ticket] : {std::tuple{"u_c", true, ""}, std::tuple{"u_a", false, "t"},
                                         std::tuple{"u_b", true, "x"}, std::tuple{"u_d", false, ""}}) {
        ObjId p = ensure_map(doc, call, user);
        put_boolean(doc, p, "talking", talking);
        if (*ticket || std::string_view(user) == "u_c") put_string(doc, p, "ticket", ticket);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    for (const auto& p : list_presence(doc, "v")) seen.emplace_back(p.user, p.ticket);
    EXPECT_EQ(seen,
              (decltype(seen){{"u_b", "x"}, {"u_c", std::nullopt}, {"u_a", "t"}, {"u_d", std::nullopt}}));
}

// The second draft replaces the first, non-ASCII character included. Clearing a draft and reading
// a never-written channel both give the empty string.
TEST_F(StoredForm, DraftsSpliceAndClear) {
    set_draft(doc, "c", "hello wörld");
    set_draft(doc, "c", "hello world!");
    EXPECT_EQ(read_draft(doc, "c"), "hello world!");
    clear_draft(doc, "c");
    EXPECT_EQ(read_draft(doc, "c"), "");
    EXPECT_EQ(read_draft(doc, "missing"), "");
}

}  // namespace
}  // namespace chat
