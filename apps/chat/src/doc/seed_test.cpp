/*
 * Checks the two seeds by reading them back through the document's query functions. The home test
 * shows one workspace with two categories, two channels and the given person, and shows that once
 * the seeded flag is set neither seed commits anything, even after the content is deleted. The
 * demo fixture seeds a fresh document for each test. The checks pin the order and content of the
 * demo tables exactly as the queries return them.
 */
#include "apps/chat/src/doc/seed.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc/doc_test_support.h"

namespace chat {
namespace {

// Collects each record's name in the order given, so a test can compare an ordered list of names
// without spelling out every field; works for any range whose elements have a name member.
std::vector<std::string> names_of(const auto& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.name);
    return out;
}

TEST(Seed, HomeSeedWritesOneWorkspaceOnce) {
    Document doc(test::actor(1));
    EXPECT_FALSE(is_seeded(doc));
    seed_home(doc, "u_0123456789abcdef", "Ada", "AD");
    EXPECT_TRUE(is_seeded(doc));
    EXPECT_EQ(list_workspaces(doc), (std::vector<WorkspaceInfo>{{"ws_home", "My Workspace", "MW", 0, 0}}));
    EXPECT_EQ(names_of(list_categories(doc)), (std::vector<std::string>{"Channels", "Voice"}));
    EXPECT_EQ(list_channels(doc),
              (std::vector<ChannelInfo>{
                  {"c_general", "ws_home", "cat_home_text", "general", "", 0, ChannelKind::Text, false},
                  {"c_lounge", "ws_home", "cat_home_voice", "Lounge", "", 0, ChannelKind::Voice, false}}));
    EXPECT_EQ(list_people(doc),
              (std::vector<PersonInfo>{{"u_0123456789abcdef", "Ada", "AD", 0, PersonStatus::Online, false}}));

    // Seeded once is seeded for good, even when emptied.
    (void)apply_chat_action(doc, {ChatAction::DeleteChannel{"c_general"}});
    (void)doc.delete_key(ObjId::root(), "workspaces");
    // Taken after the deletions, so any change either seed below committed would raise the count;
    // equality shows both calls did nothing on a seeded document whose workspaces are gone.
    std::size_t before = test::changes(doc);
    seed_home(doc, "u_other", "Bob", "BO");
    seed_demo(doc);
    EXPECT_EQ(test::changes(doc), before);
    // Neither seed restores the deleted workspaces: the emptied document stays empty.
    EXPECT_TRUE(list_workspaces(doc).empty());
}

class DemoSeed : public ::testing::Test {
protected:
    // Every test gets a newly constructed document with the demo seed already applied, so no state
    // carries over between tests.
    void SetUp() override { seed_demo(doc); }
    Document doc{test::actor(1)};
};

TEST_F(DemoSeed, StructureMatchesTheTables) {
    EXPECT_EQ(names_of(list_workspaces(doc)),
              (std::vector<std::string>{"Acme Design", "Kivo Core", "Weekend Jam"}));
    // The expected order is the one list_people returns for the demo tables; reordering the tables
    // or changing the query's ordering breaks this check.
    EXPECT_EQ(names_of(list_people(doc)), (std::vector<std::string>{"Caleb Stone", "Lena Hart", "Maya Brandt",
                                                                    "You", "Nadia Frost", "Otto Lind"}));
    EXPECT_EQ(list_people(doc)[0], (PersonInfo{"u_caleb", "Caleb Stone", "CS", 5, PersonStatus::Dnd, false}));
    EXPECT_EQ(list_categories(doc).size(), 5u);

    std::vector<std::string> acme;
    for (const auto& c : list_channels(doc)) {
        if (c.workspace == "ws_acme") acme.push_back(c.name);
    }
    EXPECT_EQ(acme, (std::vector<std::string>{"general", "Daily Standup", "design-crit", "Design Huddle",
                                              "frontend", "random"}));
    // Thirteen channels across the three workspaces, six of which are the ws_acme channels checked
    // above.
    EXPECT_EQ(list_channels(doc).size(), 13u);
}

TEST_F(DemoSeed, ConversationReadsBackThroughTheQueries) {
    auto crit = list_messages(doc, "c_crit");
    ASSERT_EQ(crit.size(), 11u);
    std::vector<std::string> fixed;
    // Only the first eight ids are fixed; the other three entries are thread replies whose ids are
    // generated, so they are checked by shape below.
    for (std::size_t i = 0; i < 8; ++i) fixed.push_back(crit[i].id);
    EXPECT_EQ(fixed, (std::vector<std::string>{"m_open", "m_concept", "m_me1", "m_otto", "m_caleb", "m_clip",
                                               "m_nadia", "m_me2"}));

    // The thread under m_concept sits after m_me2 in the list, in time order.
    std::vector<std::int64_t> thread_times;
    for (const auto& m : crit) {
        if (m.parent == "m_concept") {
            thread_times.push_back(m.time);
            // A generated reply id is "m_" followed by 32 more characters, 34 in all.
            EXPECT_TRUE(m.id.starts_with("m_") && m.id.size() == 34) << m.id;
        }
    }
    // The three replies come back in time order: the first, one 60 seconds later, then one 120
    // seconds after that.
    EXPECT_EQ(thread_times, (std::vector<std::int64_t>{1782472020, 1782472080, 1782472200}));
    EXPECT_EQ(crit[9].text, "Yeah — a thin accent ring that pulses. I'll spec the motion token.");
    EXPECT_EQ(crit[9].reactions, (std::vector<ReactionGroup>{{"👍", {"u_me"}}}));
    // Eight top-level messages out of eleven, because the three replies under m_concept are not
    // counted.
    EXPECT_EQ(top_level_count(doc, "c_crit"), 8u);

    // Index 6 is m_nadia in the fixed order checked above.
    const auto& nadia = crit[6];
    EXPECT_EQ(nadia.reactions, (std::vector<ReactionGroup>{{"🚀", {"u_me", "u_lena", "u_otto", "u_caleb"}},
                                                           {"👀", {"u_maya"}}}));
    // An edited message keeps its earlier version together with that version's time in history.
    EXPECT_TRUE(nadia.edited);
    EXPECT_EQ(nadia.history,
              (std::vector<EditRecord>{{1782475020,
                                        "Wired up screen-share — the presenter gets a featured tile, "
                                        "everyone else goes to a filmstrip."}}));
    EXPECT_EQ(crit[1].attachment,
              (Attachment{Attachment::Image{"call-overlay-v3.png", "kivo-demo://call-grid", 640, 360}}));
    EXPECT_EQ(crit[1].reactions,
              (std::vector<ReactionGroup>{{"❤️", {"u_me", "u_nadia", "u_otto"}}, {"🔥", {"u_caleb"}}}));
    // Index 5 is m_clip with a video and index 4 is m_caleb with a file; each carries its byte
    // size.
    EXPECT_EQ(
        crit[5].attachment,
        (Attachment{Attachment::Video{"tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744}}));
    EXPECT_EQ(crit[4].attachment,
              (Attachment{Attachment::File{"moq-over-veld.md", "demo:moq-over-veld", 18944}}));

    auto general = list_messages(doc, "c_general");
    ASSERT_EQ(general.size(), 1u);
    EXPECT_EQ(general[0].author, "u_maya");
    EXPECT_EQ(general[0].time, 1782464400);
    EXPECT_EQ(general[0].reactions, (std::vector<ReactionGroup>{{"👋", {"u_me", "u_lena", "u_otto"}}}));
}

TEST_F(DemoSeed, HuddleHoldsThreePeople) {
    // The three huddle participants, in the order list_presence returns them, each with a
    // different single flag set.
    EXPECT_EQ(list_presence(doc, "c_huddle"),
              (std::vector<CallParticipant>{{"u_lena", std::nullopt, true, false, false, false, false},
                                            {"u_nadia", std::nullopt, false, false, false, true, false},
                                            {"u_otto", std::nullopt, false, true, false, false, false}}));
    auto voice = get_map(doc, ObjId::root(), "voice");
    ASSERT_TRUE(voice.has_value());
    // The standup and war-room calls exist as maps under the root "voice" map but hold nobody,
    // which tells an empty call apart from a missing one.
    for (const char* empty : {"c_standup", "c_warroom"}) {
        auto call = get_map(doc, *voice, empty);
        ASSERT_TRUE(call.has_value()) << empty;
        EXPECT_TRUE(list_presence(doc, empty).empty());
    }
}

}  // namespace
}  // namespace chat
