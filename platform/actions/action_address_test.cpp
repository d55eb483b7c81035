/*
 * Tests the parsing of action and resource addresses. An action address is a resource address, a
 * '#' and an action name; a resource address is a kind, optionally followed by ':' and an id.
 * Well-formed text is checked to parse into these parts and to encode back to the same text.
 * Malformed text is checked to be rejected, including empty parts, upper case, control bytes and
 * invalid UTF-8.
 */
#include "platform/actions/action_address.h"

#include <gtest/gtest.h>

using kivo_actions::ActionAddress;
using kivo_actions::ResourceAddress;

TEST(ActionAddress, RoundTripsWellFormedAddresses) {
    struct Case {
        std::string_view text;
        std::string_view resource;
        std::string_view action;
    };
    // The cases expect the split at the last '#', so a resource id may itself contain '#' but an
    // action name cannot.
    Case const cases[] = {
        {"chat.channel:c_1#open", "chat.channel:c_1", "open"},
        {"chat.people#open", "chat.people", "open"},
        {"chat.reaction:m_1:👍#add", "chat.reaction:m_1:👍", "add"},
        {"chat.reaction:m_1:#️⃣#remove", "chat.reaction:m_1:#️⃣", "remove"},  // "#" inside the id
        {"chat.workspace:ws_acme#new-channel", "chat.workspace:ws_acme", "new-channel"},
    };
    for (auto const& c : cases) {
        auto parsed = ActionAddress::parse(c.text);
        // Within the gtest macro, the streamed error text is only evaluated when the assertion
        // fails, so error() is called only on a failed parse.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->resource, c.resource);
        EXPECT_EQ(parsed->action, c.action);
        // Encoding must give back the input byte for byte, with no normalisation.
        EXPECT_EQ(parsed->encode(), c.text);
    }
}

TEST(ActionAddress, RejectsMalformedText) {
    std::string_view const bad[] = {
        "",
        "#open",
        "chat.channel:c_1",       // no action
        "chat.channel:c_1#",      // empty action
        "chat.channel:c_1#Open",  // upper case action
        "chat.channel:c_1#op en",
        "chat.channel:#open",     // empty id
        "Chat.channel:c_1#open",  // upper case kind
        "chat..channel:c_1#open",
        "chat.channel.:c_1#open",
        "1chat:c_1#open",
        "chat.channel:c\n1#open",  // control character
        "chat.channel:c\x01#open",
        "chat.channel:\xff\xfe#open",      // not UTF-8
        "chat.channel:\xc0\xaf#open",      // overlong
        "chat.channel:\xed\xa0\x80#open",  // surrogate
        "chat channel:c_1#open",
    };
    for (auto text : bad) EXPECT_FALSE(ActionAddress::parse(text).has_value()) << text;
    // The explicit length 23 keeps the embedded NUL and the 'x' after it in the string; built from
    // the literal alone, the string would end at the NUL.
    EXPECT_FALSE(ActionAddress::parse(std::string("chat.channel:c_1\0x#open", 23)).has_value());
}

TEST(ResourceAddress, SplitsKindAndIdAtTheFirstColon) {
    auto parsed = ResourceAddress::parse("chat.reaction:m_1:🎉");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->kind, "chat.reaction");
    EXPECT_EQ(parsed->id, "m_1:🎉");
    EXPECT_EQ(parsed->encode(), "chat.reaction:m_1:🎉");

    // Without a ':' the id is empty and encoding writes no colon, whereas the trailing colon with
    // an empty id below is refused.
    auto single = ResourceAddress::parse("chat.people");
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->id, "");
    EXPECT_EQ(single->encode(), "chat.people");

    EXPECT_FALSE(ResourceAddress::parse("chat.people:").has_value());
    EXPECT_FALSE(ResourceAddress::parse(":x").has_value());
    // A 2000-byte kind is refused, so some length limit at or below 2000 bytes applies.
    EXPECT_FALSE(ResourceAddress::parse(std::string(2000, 'a')).has_value());
}
