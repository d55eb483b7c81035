/*
 * Tests the catalog parser, locale manager, Transition easing, presence colours, initials, tooltip
 * timing and background executor. The catalog cases fix the file format: comments, blank and CRLF
 * lines, splitting at the first " = ", and error messages that name the line. The executor test
 * runs more jobs than the result channel holds, so senders must wait while the test drains.
 */
#include "platform/ui/widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/ui/catalog.h"
#include "platform/ui/executor.h"
#include "platform/ui/tooltip.h"

namespace kivo_ui {
namespace {

// Five entries among comment, blank and CRLF-only lines. The last line has no newline, and
// chat-empty has nothing after the "=".
const char* catalog_text =
    "# Chat — user-facing strings.\n"
    "\n"
    "# Status line under the user's own name.\n"
    "chat-identity-available = Available\n"
    "chat-identity-in-voice = In voice\n"
    "\r\n"
    "chat-sidebar-add-category = ＋ Category\n"
    "chat-empty =\n"
    "chat-equals = a = b";

TEST(EmbeddedCatalog, ParsesCommentsGroupsAndEntries) {
    auto catalog = EmbeddedCatalog::parse("en-US", catalog_text);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
    EXPECT_EQ(catalog->size(), 5u);
    EXPECT_EQ(catalog->t("chat-identity-in-voice"), "In voice");
    EXPECT_EQ(catalog->t("chat-sidebar-add-category"), "＋ Category");
    EXPECT_EQ(catalog->t("chat-empty"), "");
    EXPECT_EQ(catalog->t("chat-equals"), "a = b");          // only the first " = " separates
    EXPECT_EQ(catalog->t("chat-missing"), "chat-missing");  // missing keys show themselves
}

TEST(EmbeddedCatalog, RejectsMalformedLinesNamingThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"a = 1\nno separator here\n", "line 2: expected \"key = text\""},
        {"a = 1\na = 2\n", "line 2: duplicate key \"a\""},
        {"bad key = x\n", "line 1: bad key \"bad key\""},
        {" = x\n", "line 1: bad key \"\""},
        {"a=1\n", "line 1: expected \"key = text\""},
    };
    // Each malformed text must fail with exactly the listed message, with lines counted from 1.
    // "a=1" fails because the separator needs spaces around "=".
    for (auto [text, error] : cases) {
        auto parsed = EmbeddedCatalog::parse("en-US", text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().message, error);
    }
    // Empty input is a valid catalog with no entries.
    EXPECT_TRUE(EmbeddedCatalog::parse("en-US", "").has_value());
}

TEST(I18nManager, RevisionChangesWithTheLanguageAndFallsBack) {
    I18nManager i18n(*EmbeddedCatalog::parse("en-US", "hello = Hello\nbye = Bye"));
    uint64_t start = i18n.revision();
    i18n.add(*EmbeddedCatalog::parse("de-DE", "hello = Hallo"));
    EXPECT_EQ(i18n.revision(), start);  // adding another language changes nothing shown
    EXPECT_TRUE(i18n.set_locale("de-DE"));
    EXPECT_GT(i18n.revision(), start);
    EXPECT_EQ(i18n.t("hello"), "Hallo");
    EXPECT_EQ(i18n.t("bye"), "Bye");  // from the fallback
    uint64_t after = i18n.revision();
    // Setting the current locale again succeeds without bumping the revision. An unknown locale
    // returns false and keeps the current one.
    EXPECT_TRUE(i18n.set_locale("de-DE"));
    EXPECT_EQ(i18n.revision(), after);
    EXPECT_FALSE(i18n.set_locale("fr-FR"));
    EXPECT_EQ(i18n.locale(), "de-DE");
}

TEST(Transition, EasesBothWaysAndReversesSmoothly) {
    Transition t(0.2);
    EXPECT_FALSE(t.is_animating());
    EXPECT_EQ(t.value(), 0);
    t.set_open(true);
    EXPECT_TRUE(t.is_animating());
    EXPECT_TRUE(t.advance(0.1));
    double mid = t.value();
    // dt 0.1 of duration 0.2 gives linear progress 0.5, and smoothstep(0.5) is exactly 0.5.
    EXPECT_NEAR(mid, 0.5, 1e-9);
    t.set_open(false);  // reverse from where it is
    // Progress drops from 0.5 to 0.4, and smoothstep(0.4) is 0.352: below mid and above 0.3.
    t.advance(0.02);
    EXPECT_LT(t.value(), mid);
    EXPECT_GT(t.value(), 0.3);
    // A whole second reaches closed, so advance reports the animation has ended.
    EXPECT_FALSE(t.advance(1.0));
    EXPECT_EQ(t.value(), 0);
    t.snap(true);
    EXPECT_EQ(t.value(), 1);
    EXPECT_FALSE(t.is_animating());
}

TEST(Presence, UserColoursAreStableAndSpread) {
    Theme theme = Theme::dark();
    EXPECT_EQ(presence::user_color(theme, "u_ana"), presence::user_color(theme, "u_ana"));
    EXPECT_EQ(PresenceCtx(theme).color_for("u_ana"), presence::user_color(theme, "u_ana"));
    std::set<size_t> used;
    // Sixty-four ids must reach all eight slots, showing the hash spreads users over the palette.
    for (int i = 0; i < 64; ++i) used.insert(presence::palette_index("u_" + std::to_string(i)));
    EXPECT_EQ(used.size(), 8u);
    EXPECT_EQ(presence::dot_color(theme, Presence::Online), theme.colors.success);
    EXPECT_EQ(presence::dot_color(theme, Presence::DoNotDisturb), theme.colors.danger);
}

TEST(Initials, FirstLettersOfTwoWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ana Lima", "AL"}, {"ana", "A"},   {"  élodie  martin dupont", "ÉM"},
        {"", ""},           {"👍 Bob", "B"}, {"x\xff", "X"},
    };
    // The cases cover accented upper-casing, leading spaces, a word starting with an emoji and a
    // name cut short by an invalid byte.
    for (auto [name, expected] : cases) EXPECT_EQ(initials_of(name), expected) << name;
}

TEST(TooltipHost, ShowsAfterRestingOnOneTarget) {
    TooltipHost host;
    host.hover("chat.send", {0, 0, 10, 10}, "Send message", 1.0);
    // Only 0.2 seconds after the first hover, under show_delay.
    EXPECT_FALSE(host.visible(1.2));
    EXPECT_TRUE(host.wants_frame(1.2));
    host.hover("chat.send", {0, 0, 10, 10}, "Send message", 1.4);  // same target: the clock keeps running
    // Visible at 1.6 because the clock started at 1.0, not at the second hover at 1.4.
    ASSERT_TRUE(host.visible(1.6));
    EXPECT_EQ(host.visible(1.6)->text, "Send message");
    host.hover("chat.inbox", {0, 0, 10, 10}, "Inbox", 1.7);  // another target starts over
    // The new target restarted the clock at 1.7, so 0.1 seconds later nothing shows.
    EXPECT_FALSE(host.visible(1.8));
    host.hover(std::nullopt, {}, "", 3.0);
    EXPECT_FALSE(host.visible(9.0));
    EXPECT_FALSE(host.wants_frame(9.0));
}

TEST(BackgroundExecutor, ResultsComeBackThroughTheChannel) {
    ResultChannel<std::pair<int, int>> results(4);  // smaller than the job count: senders wait
    {
        BackgroundExecutor executor(2);
        for (int request = 0; request < 16; ++request)
            executor.submit([&results, request] { results.send({request, request * request}); });
        std::vector<std::pair<int, int>> got;
        // Polls up to 2000 times at 1 ms, roughly two seconds, draining each time so waiting
        // senders can go on.
        for (int spins = 0; got.size() < 16 && spins < 2000; ++spins) {
            for (auto& r : results.drain()) got.push_back(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(got.size(), 16u);
        std::sort(got.begin(), got.end());
        for (int i = 0; i < 16; ++i) EXPECT_EQ(got[size_t(i)], std::make_pair(i, i * i));
        EXPECT_TRUE(executor.wait_idle(5.0));
        EXPECT_EQ(executor.pending(), 0u);
    }
    // Once the executor's scope has ended and all results were drained, the channel must be empty.
    EXPECT_FALSE(results.try_receive());
}

}  // namespace
}  // namespace kivo_ui
