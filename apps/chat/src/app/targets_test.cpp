/*
 * Checks that the drawn screens and the parser agree. Every hit region in several scenarios must
 * parse and print back to the same string. Malformed ids must parse to nothing, while ids with
 * colons in their values must parse to exact targets.
 */
#include "apps/chat/src/app/targets.h"

#include <gtest/gtest.h>

#include "apps/chat/src/app/test_window.h"

namespace chat::app {
namespace {

// Every region of the drawn screens names a target, and a target's id
// parses back to the same target.
TEST(Targets, EveryRegionOfTheScreensNamesATargetThatRoundTrips) {
    for (std::string scenario : {"", "context", "edit", "attach", "people", "collaboration"}) {
        SCOPED_TRACE(scenario);
        testing::Window w(scenario);
        w.app.state().composer.picker = {true, std::nullopt, {100, 100}};
        w.redraw();
        for (const kivo_ui::HitRegion& r : w.drawn->regions) {
            std::optional<Target> target = parse_target(r.target);
            ASSERT_TRUE(target) << r.target;
            EXPECT_EQ(target_id(*target), r.target);
        }
    }
}

TEST(Targets, IdsThatNameNoTargetParseToNothing) {
    // Each of these breaks a rule of parse_target: a reaction with no emoji after the message id,
    // an add-channel with no category, an empty surface name, a non-digit search index, a link
    // without a second colon, a link with a non-digit index, and a link with an empty message id.
    for (std::string_view id : {"", "chat.", "chat.reaction:m_1", "chat.add-channel:ws",
                                "chat.control:", "chat.control:search-hit:x", "other.inbox", "chat.link:1",
                                "chat.link:x:m_1", "chat.link:2:"})
        EXPECT_FALSE(parse_target(id)) << id;
    EXPECT_EQ(parse_target("chat.reaction:m_1:👍"), std::optional<Target>(target::Reaction{"m_1", "👍"}));
    EXPECT_EQ(parse_target("chat.control:search-hit:12"), std::optional<Target>(target::SearchHit{12}));
    EXPECT_EQ(parse_target("chat.link:2:m_a:b"), std::optional<Target>(target::Link{"m_a:b", 2}));
    EXPECT_EQ(target_id(target::Link{"m_a:b", 2}), "chat.link:2:m_a:b");
    EXPECT_EQ(parse_target("chat.call-deafen"),
              std::optional<Target>(target::Call{target::CallControl::Deafen}));
}

}  // namespace
}  // namespace chat::app
