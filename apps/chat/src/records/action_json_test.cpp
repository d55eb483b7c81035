/*
 * Checks the action and operation codecs against each other and against fixed texts. Each action
 * round trip runs encode, decode and encode again, so it requires both value equality and
 * byte-identical re-encoding. Other cases pin the encoder's member order and null spelling, the
 * decoder's tolerance for reordered, unknown and positional members, and its exact error messages
 * for wrong shapes, types and ranges. Malformed text must come back as an error value with a
 * message, and the last case fixes which actions is_destructive flags.
 */
#include "apps/chat/src/records/action_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace chat {
namespace {

using A = ChatAction;

// Gives every part of the AgentWork a non-default value so the SetAgentWork round trip covers the
// nested records: a Doing state with both strings, a negative since, a reasoning, and one trace
// step with a Refused outcome.
AgentWork sample_work() {
    AgentWork work;
    work.state.value = AgentWorkState::Doing{"read the channel", "the release notes"};
    work.since = -12;
    work.reasoning = AgentReasoning{AgentRoute::Floor, "cheap"};
    work.trace.push_back({"s1", 1, "chat.channel:c_crit", "Read", {AgentStepOutcome::Refused{"no access"}}});
    return work;
}

// One value of every variant, with every optional field both set and unset
// somewhere, and numbers at the edges of their ranges.
std::vector<ChatAction> every_action() {
    // These are the extremes of each integer width the records use. Round-tripping them checks
    // that the codec keeps all 64 bits, since values such as u64_max have no exact double.
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
    // Sets every optional of SendMessage at once: a thread parent, a Video attachment, two
    // mentions, and a reference whose span ends at u64_max. It also uses i64_min as ts and
    // non-ASCII text.
    A::SendMessage full{
        "c_crit",
        "m_1",
        "u_me",
        i64_min,
        "hi @Lena 👋",
        std::string("m_root"),
        Attachment{Attachment::Video{"clip.webm", "ab", u32_max, 0, u64_max}},
        {{"u_lena", 3, 5, false}, {"u_bot", u64_max, 0, true}},
        ResourceRef{"chat.channel", "c_crit", "design-crit", Span{0, u64_max, SpanUnit::Bytes}}};
    // Alternates set and unset optionals across the SendMessage entries and uses each remaining
    // variant at least once. SetAgentWork appears twice, once with full work and once with a bare
    // Refused work and no say.
    return {
        {full},
        {A::SendMessage{"c", "m_2", "u", i64_max, "", std::nullopt, std::nullopt, {}, std::nullopt}},
        {A::SendMessage{"c",
                        "m_3",
                        "u",
                        0,
                        "x",
                        std::nullopt,
                        Attachment{Attachment::Image{"a.png", "b", 1, 2}},
                        {},
                        ResourceRef{"k", "i", "l", std::nullopt}}},
        {A::SendMessage{"c",
                        "m_4",
                        "u",
                        0,
                        "x",
                        std::nullopt,
                        Attachment{Attachment::File{"f", "b", 7}},
                        {},
                        std::nullopt}},
        {A::EditMessage{"c", "m", "new", -1}},
        {A::DeleteMessage{"c", "m"}},
        {A::AddReaction{"c", "m", "🎉", "u"}},
        {A::RemoveReaction{"c", "m", "🎉", "u"}},
        {A::PinMessage{"c", "m", true}},
        {A::CreateChannel{"ws", "cat", "c_new", "new", ChannelKind::Voice}},
        {A::CreateCategory{"ws", "cat", "Cat"}},
        {A::RenameCategory{"cat", "Renamed"}},
        {A::DeleteCategory{"cat"}},
        {A::SetCategoryCollapsed{"cat", true}},
        {A::ReorderChannel{"c", false}},
        {A::RenameChannel{"c", "x"}},
        {A::DeleteChannel{"c"}},
        {A::ArchiveChannel{"c", true}},
        {A::MarkRead{"c", "u", i64_min}},
        {A::SetAgentWork{"c", "m", sample_work(), std::string("done")}},
        {A::SetAgentWork{"c", "m", AgentWork{{AgentWorkState::Refused{}}, 0, std::nullopt, {}},
                         std::nullopt}},
        {A::JoinCall{"c", "u"}},
        {A::LeaveCall{"c", "u"}},
        {A::SetCallState{"c", "u", true, false, true, false}},
        {A::SetScreenShare{"c", "u", true}},
        {A::SetCallTicket{"c", "u", "{\"ticket\":1}"}},
    };
}

// seen collects each action's variant index. Comparing its size with 22, the number of ChatAction
// alternatives, fails the test as soon as every_action stops covering a variant.
TEST(ActionJson, EveryVariantRoundTrips) {
    std::set<std::size_t> seen;
    for (const auto& action : every_action()) {
        std::string text = encode_action(action);
        SCOPED_TRACE(text);
        seen.insert(action.value.index());
        auto decoded = decode_action(text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(*decoded, action);
        // Re-encoding the decoded value must give the same bytes, so encoding has to be
        // deterministic and decoding must lose nothing.
        EXPECT_EQ(encode_action(*decoded), text);
    }
    EXPECT_EQ(seen.size(), 22u);
}

TEST(ActionJson, EncodingWritesFieldsInOrderWithNulls) {
    // Unset optionals are written as null and empty mentions as [], never left out, with members
    // in the struct's declaration order.
    A::SendMessage bare{"c", "m", "u", 5, "t", std::nullopt, std::nullopt, {}, std::nullopt};
    EXPECT_EQ(encode_action({bare}),
              R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":5,"text":"t","parent":null,)"
              R"("attachment":null,"mentions":[],"reference":null}})");
    // An enum member is written as its variant name in a string, and an empty string member is
    // still written.
    EXPECT_EQ(encode_action({A::CreateChannel{"w", "", "c", "n", ChannelKind::Text}}),
              R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Text"}})");
    // A nested enum record such as Attachment is written externally tagged, as an object whose
    // single key is the variant name.
    EXPECT_EQ(
        encode_action({A::SendMessage{"c",
                                      "m",
                                      "u",
                                      1,
                                      "",
                                      std::nullopt,
                                      Attachment{Attachment::Image{"a", "b", 3, 4}},
                                      {},
                                      std::nullopt}}),
        R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"","parent":null,)"
        R"("attachment":{"Image":{"name":"a","blob":"b","w":3,"h":4}},"mentions":[],"reference":null}})");
}

// The object form may list members in any order and carry unknown members with any nested value.
// It may also leave out optional and vector members, which decode as unset and empty.
TEST(ActionJson, DecodingIsLenientAboutOrderUnknownMembersAndOptionals) {
    auto decoded = decode_action(
        R"({"SendMessage":{"text":"t","extra":[1,{"deep":true}],"ts":5,"author":"u","id":"m","channel":"c","parent":null}})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(
        *decoded,
        (ChatAction{A::SendMessage{"c", "m", "u", 5, "t", std::nullopt, std::nullopt, {}, std::nullopt}}));

    // The positional form, also for nested records.
    auto positional = decode_action(
        R"({"SendMessage":["c","m","u",5,"t",null,{"File":["f","b",9]},[["u",1,2,true]],["k","i","l",[0,4,"Chars"]]]})");
    ASSERT_TRUE(positional.has_value()) << positional.error().message;
    auto& send = std::get<A::SendMessage>(positional->value);
    EXPECT_EQ(send.attachment, (Attachment{Attachment::File{"f", "b", 9}}));
    EXPECT_EQ(send.mentions, (std::vector<Mention>{{"u", 1, 2, true}}));
    EXPECT_EQ(send.reference, (ResourceRef{"k", "i", "l", Span{0, 4, SpanUnit::Chars}}));

    // A member repeated outside the fields is ignored like any unknown member.
    EXPECT_TRUE(decode_action(R"({"DeleteChannel":{"id":"c","x":1,"x":2}})").has_value());
}

// Each bad input must fail with exactly this text, so changing any decoder message means updating
// these strings.
TEST(ActionJson, FailuresCarryTheDecoderTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Several cases contrast with each other. A repeated declared field is an error, while a
    // repeated unknown member is not. 2^63 is an integer out of range for i64, while 2^64 no
    // longer fits an integer and is read as floating point. A length error uses the singular
    // "element" for one. A second top-level member turns the whole value into a map instead of a
    // variant.
    const Case cases[] = {
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","text":"t"}})", "missing field `ts`"},
        {R"({"EditMessage":{"channel":"c","id":"m","text":"t"}})", "missing field `ts`"},
        {R"({"SetCallState":{"channel":"c","user":"u","talking":true,"muted":true,"deafened":true}})",
         "missing field `audio_only`"},
        {R"({"DeleteChannel":{"id":"a","id":"b"}})", "duplicate field `id`"},
        {R"({"SendMessage":["c","m","u"]})",
         "invalid length 3, expected struct variant ChatAction::SendMessage with 9 elements"},
        {R"({"DeleteChannel":[]})",
         "invalid length 0, expected struct variant ChatAction::DeleteChannel with 1 element"},
        {R"({"AddReaction":{"channel":"c","msg":"m","emoji":"x","user":"u"},"x":1})",
         "invalid type: map, expected enum ChatAction"},
        {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Audio"}})",
         "unknown variant `Audio`, expected `Text` or `Voice`"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","attachment":{"Gif":{}}}})",
         "unknown variant `Gif`, expected one of `Image`, `Video`, `File`"},
        {R"({"MarkRead":{"channel":"c","user":"u","count":9223372036854775808}})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"MarkRead":{"channel":"c","user":"u","count":1.5}})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","attachment":{"Image":{"name":"a","blob":"b","w":4294967296,"h":1}}}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","mentions":[{"user":"u","start":-1,"len":1,"is_agent":false}]}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","mentions":[{"user":"u","start":18446744073709551616,"len":1,"is_agent":false}]}})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"PinMessage":{"channel":"c","msg":"m","pinned":"yes"}})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"RenameChannel":{"id":5,"name":"n"}})", "invalid type: integer `5`, expected a string"},
        {R"("DeleteChannel")",
         "invalid type: unit variant, expected struct variant ChatAction::DeleteChannel"},
        {R"([1,2])", "invalid type: sequence, expected enum ChatAction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_action(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message, c.error);
    }

    // The message lists every ChatAction alternative in variant order, so adding or reordering a
    // variant changes this text.
    auto unknown = decode_action(R"({"Shout":{}})");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(
        unknown.error().message,
        "unknown variant `Shout`, expected one of `SendMessage`, `EditMessage`, `DeleteMessage`, "
        "`AddReaction`, `RemoveReaction`, `PinMessage`, `CreateChannel`, `CreateCategory`, "
        "`RenameCategory`, `DeleteCategory`, `SetCategoryCollapsed`, `ReorderChannel`, `RenameChannel`, "
        "`DeleteChannel`, `ArchiveChannel`, `MarkRead`, `SetAgentWork`, `JoinCall`, `LeaveCall`, "
        "`SetCallState`, `SetScreenShare`, `SetCallTicket`");
}

// Covers empty and truncated text, trailing bytes, invalid UTF-8 in a string, a trailing comma, a
// misspelt literal, and two kinds of deep nesting. None of these may produce a record.
TEST(ActionJson, MalformedTextIsAnErrorValue) {
    // 100000 open brackets exceed the decoder's nesting limit, and the resulting message is pinned
    // at the end of this test.
    std::string deep(100000, '[');
    std::string deep_object;
    // Builds 1000 variant objects, each wrapping the next. Only a non-empty message is required
    // for this input.
    for (int i = 0; i < 1000; ++i) deep_object += R"({"DeleteChannel":)";
    const std::string inputs[] = {
        "",
        "{",
        R"({"DeleteChannel":{"id":"c"}} trailing)",
        "{\"DeleteChannel\":{\"id\":\"\xff\xfe\"}}",
        R"({"DeleteChannel":{"id":"c",}})",
        deep,
        deep_object,
        "nul",
    };
    for (const auto& input : inputs) {
        auto decoded = decode_action(input);
        ASSERT_FALSE(decoded.has_value()) << input.substr(0, 40);
        EXPECT_FALSE(decoded.error().message.empty());
    }
    EXPECT_EQ(decode_action(deep).error().message, "recursion limit exceeded");
}

// Operations round-trip the same way, but only value equality is checked, not byte-identical
// re-encoding. RevealMessage appears with and without a parent.
TEST(OperationJson, RoundTripsAndNames) {
    using O = ChatOperation;
    const ChatOperation operations[] = {
        {O::OpenWorkspace{"ws"}},
        {O::OpenChannel{"ws", "c"}},
        {O::OpenCategory{"ws", "cat"}},
        {O::RevealMessage{"ws", "c", "m", std::string("root")}},
        {O::RevealMessage{"ws", "c", "m", std::nullopt}},
        {O::OpenPerson{"u"}},
        {O::ImportAttachment{"c", "/var/workspace/a b.png"}},
    };
    for (const auto& operation : operations) {
        auto text = encode_operation(operation);
        SCOPED_TRACE(text);
        auto decoded = decode_operation(text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(*decoded, operation);
    }
    EXPECT_EQ(encode_operation({O::RevealMessage{"w", "c", "m", std::nullopt}}),
              R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":null}})");
    // A missing required member of an operation yields the same message form as for actions.
    EXPECT_EQ(decode_operation(R"({"OpenChannel":{"workspace":"w"}})").error().message,
              "missing field `channel`");
}

// destructive keeps every_action's order, so the expected list follows the order in which these
// three variants appear there. No other variant may be flagged.
TEST(ActionJson, OnlyDeletionsAreDestructive) {
    std::vector<std::string_view> destructive;
    for (const auto& action : every_action()) {
        if (is_destructive(action)) destructive.push_back(variant_name(action));
    }
    EXPECT_EQ(destructive,
              (std::vector<std::string_view>{"DeleteMessage", "DeleteCategory", "DeleteChannel"}));
}

}  // namespace
}  // namespace chat
