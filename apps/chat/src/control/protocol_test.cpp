/*
 * Tests the protocol's line layer from both sides. parse_request must refuse lines that are not
 * requests, keeping the id only when the line shows one. Each listed verb must survive
 * request_line followed by parse_request. answer_line, error_line and event_line must give exact
 * texts, and the member readers must be strict. A search cursor must round-trip through
 * encode_cursor and decode_cursor, and malformed tokens must fail.
 */
#include "apps/chat/src/control/protocol.h"

#include <gtest/gtest.h>

#include "apps/chat/src/control/resource_json.h"

namespace chat::control {
namespace {

// Each case names the id the error must carry: null until the line is an object with an integer or
// string id, so only the last two cases keep theirs (7 and "a").
TEST(Protocol, RefusesWhatIsNotARequestKeepingTheIdWhenItCan) {
    struct Case {
        const char* line;
        Json id;
        const char* error_start;
    };
    const Case cases[] = {
        {"{nope", nullptr, "malformed JSON"},
        {"[1,2]", nullptr, "a request must be a JSON object"},
        {R"({"verb":"read"})", nullptr, "a request needs an \"id\""},
        {R"({"id":[1],"verb":"read"})", nullptr, "a request id must be"},
        {R"({"id":1.5,"verb":"read"})", nullptr, "a request id must be"},
        {R"({"id":7})", 7, "a request needs a \"verb\""},
        {R"({"id":"a","verb":"explode"})", "a", "unknown verb `explode`"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parse_request(c.line);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().id, c.id);
        // rfind(prefix, 0) is 0 only when the message begins with the prefix, so only the start of
        // each message is fixed and the rest may vary.
        EXPECT_EQ(parsed.error().message.rfind(c.error_start, 0), 0u) << parsed.error().message;
    }
}

TEST(Protocol, ReadsEveryVerbAndWritesLines) {
    for (auto verb : {Verb::Resources, Verb::Resource, Verb::Invoke, Verb::Dispatch, Verb::Operation,
                      Verb::Search, Verb::Read, Verb::Subscribe, Verb::Raise, Verb::Invite}) {
        // The extra "channel" member shows that params holds the whole request object, not just
        // the known members.
        auto parsed = parse_request(request_line("x", verb, {{"channel", "c"}}));
        ASSERT_TRUE(parsed) << verb_name(verb);
        EXPECT_EQ(parsed->verb, verb);
        EXPECT_EQ(parsed->id, "x");
        EXPECT_EQ(parsed->params["channel"], "c");
    }
    // The exact texts fix member order: id first, then ok or event, then result, error or changed.
    EXPECT_EQ(answer_line(3, Json{{"a", 1}}), R"({"id":3,"ok":true,"result":{"a":1}})");
    EXPECT_EQ(error_line(nullptr, "bad"), R"({"id":null,"ok":false,"error":"bad"})");
    EXPECT_EQ(event_line("\"s\"", "[\"users\"]"), R"({"id":"s","event":"changed","changed":["users"]})");
}

TEST(Protocol, MembersAreReadStrictly) {
    Json const params = {{"text", "t"}, {"number", 5}, {"negative", -1}, {"none", nullptr}};
    EXPECT_EQ(*required_text(params, "text"), "t");
    EXPECT_FALSE(required_text(params, "number"));
    EXPECT_FALSE(required_text(params, "missing"));
    // A member that is present but null reads as absent for optional_text, so it gives nullopt
    // rather than an error.
    EXPECT_EQ(*optional_text(params, "none"), std::nullopt);
    EXPECT_FALSE(optional_text(params, "number"));
    EXPECT_EQ(*optional_count(params, "number"), 5u);
    // A negative number is refused as a count, and so is a text, rather than being converted.
    EXPECT_FALSE(optional_count(params, "negative"));
    EXPECT_FALSE(optional_count(params, "text"));
}

TEST(Protocol, CursorsRoundTripAndMalformedOnesFail) {
    kivo_search::SearchCursor const cursor{"launch", 0xfeedbeefcafe1234ull, 40};
    auto token = encode_cursor(cursor);
    // Decoding under the query "Launch" must still give back a cursor equal to the one encoded
    // with "launch".
    auto back = decode_cursor(token, "Launch");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, cursor);
    // Every token here must fail: empty, missing a part, a non-numeric part, an extra part, or a
    // negative first part.
    for (std::string_view bad : {"", ".", "40", "40.", ".ff", "x.ff", "40.zz", "40.ff.1", "-1.ff"})
        EXPECT_FALSE(decode_cursor(bad, "q")) << bad;
}

}  // namespace
}  // namespace chat::control
