/*
 * Checks the chat resource tree against the demo seed: the shape and order of top-level resources,
 * labels, which actions each node offers in each state, what invoking those actions encodes, which
 * addresses resolve to nothing, and the reduced nodes returned for search hits. Each test builds
 * its own seeded document through Demo, so changes made with apply stay inside that test. Helpers
 * reduce resources to ordered name and address lists, so the order in which the tree lists actions
 * and children is part of what is checked.
 */
#include "apps/chat/src/actions/resource_tree.h"

#include <gtest/gtest.h>

#include <regex>

#include "apps/chat/src/actions/resource_actions.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/action_json.h"

using namespace chat;
using kivo_actions::ActionArgs;
using kivo_actions::OperationType;
using kivo_actions::Resource;

namespace {

// Keeps the resource's action order, so comparing with a vector also checks that order.
std::vector<std::string> action_names(const Resource& r) {
    std::vector<std::string> names;
    for (auto const& a : r.actions) names.push_back(a.name());
    return names;
}

// Only direct children, in the order the tree emits them.
std::vector<std::string> child_addresses(const Resource& r) {
    std::vector<std::string> out;
    for (auto const& c : r.children) out.push_back(c.address);
    return out;
}

// The seeded document is rebuilt for every Demo, so state changes never leak between tests.
struct Demo {
    crdt::Document doc;
    Demo() { seed_demo(doc); }
    // The local user defaults to u_me; the call tests pass another user to see that participant's
    // actions.
    Resource at(std::string_view address, std::string_view user = "u_me") const {
        auto r = resource_at(doc, user, address);
        // The failing address goes into the message, and an empty Resource comes back so the test
        // reports the failure and carries on.
        EXPECT_TRUE(r.has_value()) << address;
        return r ? *r : Resource{};
    }
    // The result of applying is discarded; the tests then read the changed state back through
    // resource_at.
    void apply(const ChatAction& action) { (void)apply_chat_action(doc, action); }
};

// What invoking a spec yields, decoded.
ChatAction invoke_action(const Resource& r, std::string_view name, std::string value) {
    // The action is invoked with one text value and must produce a "chat.action" record, whose
    // payload is decoded so that tests compare whole ChatAction values.
    auto encoded = r.action(name)->invoke(ActionArgs::value(std::move(value)));
    EXPECT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->kind, "chat.action");
    return *decode_action(encoded->payload);
}

// True for every spec in the subtree: deletes, and only deletes, are destructive.
void expect_only_deletes_destructive(const Resource& r) {
    // Checked in both directions: a delete that is not destructive fails, and so does any other
    // action marked destructive.
    for (auto const& a : r.actions)
        EXPECT_EQ(a.is_destructive(), a.name() == "delete") << r.address << " " << a.name();
    for (auto const& c : r.children) expect_only_deletes_destructive(c);
}

}  // namespace

TEST(ResourceTree, DemoSeedShapeLabelsAndActions) {
    Demo demo;
    auto const tree = all_resources(demo.doc, "u_me");
    // Three workspaces followed by the people node, so tree[3] is the people node.
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].address, "chat.workspace:ws_acme");
    EXPECT_EQ(tree[0].label, "Acme Design");
    EXPECT_EQ(tree[1].label, "Kivo Core");
    EXPECT_EQ(tree[2].label, "Weekend Jam");
    EXPECT_EQ(action_names(tree[0]), (std::vector<std::string>{"open", "new-channel", "new-category"}));

    // Channels by order number (stable, ties by id), then categories.
    EXPECT_EQ(
        child_addresses(tree[0]),
        (std::vector<std::string>{"chat.channel:c_general", "chat.channel:c_standup", "chat.channel:c_crit",
                                  "chat.channel:c_huddle", "chat.channel:c_frontend", "chat.channel:c_random",
                                  "chat.category:cat_acme_main", "chat.category:cat_acme_voice"}));

    // The first channel by order; a text channel has no children.
    auto const& general = tree[0].children[0];
    EXPECT_EQ(general.label, "# general");
    EXPECT_EQ(action_names(general), (std::vector<std::string>{"open", "post", "attach", "rename", "archive",
                                                               "mark-read", "delete"}));
    EXPECT_TRUE(general.children.empty());

    // Index 3 is the voice channel, and its only child is the call, labelled with the channel's
    // label.
    auto const& huddle = tree[0].children[3];
    EXPECT_EQ(huddle.label, "🔊 Design Huddle");
    ASSERT_EQ(huddle.children.size(), 1u);
    EXPECT_EQ(huddle.children[0].address, "chat.call:c_huddle");
    EXPECT_EQ(huddle.children[0].label, "Call: 🔊 Design Huddle");
    EXPECT_EQ(action_names(huddle.children[0]),
              (std::vector<std::string>{"open", "join"}));  // u_me is not in the call

    // Index 6 is the first category, because the six channels come before any category.
    auto const& main = tree[0].children[6];
    EXPECT_EQ(main.label, "Channels");
    EXPECT_EQ(action_names(main), (std::vector<std::string>{"open", "rename", "collapse", "delete"}));

    auto const& people = tree[3];
    EXPECT_EQ(people.address, "chat.people");
    EXPECT_EQ(people.label, "People");
    // In this seed the people appear in id order, and the local user is listed with them.
    EXPECT_EQ(child_addresses(people),
              (std::vector<std::string>{"chat.person:u_caleb", "chat.person:u_lena", "chat.person:u_maya",
                                        "chat.person:u_me", "chat.person:u_nadia", "chat.person:u_otto"}));
    EXPECT_EQ(people.children[1].label, "Lena Hart");
    EXPECT_EQ(people.children[1].action("open")->label(), "Open person");

    // Walks every subtree, including call, category and person nodes.
    for (auto const& r : tree) expect_only_deletes_destructive(r);
}

TEST(ResourceTree, StateDependentActions) {
    Demo demo;
    // Archiving a channel and collapsing a category flip the actions those nodes offer.
    demo.apply({ChatAction::ArchiveChannel{"c_random", true}});
    demo.apply({ChatAction::SetCategoryCollapsed{"cat_acme_voice", true}});
    auto const random = demo.at("chat.channel:c_random");
    // Archive and unarchive replace each other rather than appearing together.
    EXPECT_EQ(random.action("archive"), nullptr);
    ASSERT_NE(random.action("unarchive"), nullptr);
    EXPECT_EQ(random.action("unarchive")->label(), "Unarchive channel");
    // Unarchive encodes the same ArchiveChannel action as archive, with the flag set to false.
    EXPECT_EQ(invoke_action(random, "unarchive", ""),
              (ChatAction{ChatAction::ArchiveChannel{"c_random", false}}));
    auto const voice = demo.at("chat.category:cat_acme_voice");
    // A collapsed category offers expand in the slot where collapse was.
    EXPECT_EQ(action_names(voice), (std::vector<std::string>{"open", "rename", "expand", "delete"}));

    // Otto is in the huddle, muted: his call node offers leave and unmute,
    // and unmuting keeps his other flags and makes him talk.
    auto const otto = demo.at("chat.call:c_huddle", "u_otto");
    EXPECT_EQ(action_names(otto),
              (std::vector<std::string>{"open", "leave", "unmute", "deafen", "audio-only"}));
    // Both expected actions start from the same muted state, so the four flags pin exactly which
    // flags each action writes.
    EXPECT_EQ(invoke_action(otto, "unmute", ""),
              (ChatAction{ChatAction::SetCallState{"c_huddle", "u_otto", true, false, false, false}}));
    EXPECT_EQ(invoke_action(otto, "deafen", ""),
              (ChatAction{ChatAction::SetCallState{"c_huddle", "u_otto", false, true, true, false}}));
    // An unmuted participant is offered mute instead of unmute. The last action depends on that
    // participant's own state: enable-camera here, audio-only for Otto.
    auto const nadia = demo.at("chat.call:c_huddle", "u_nadia");
    EXPECT_EQ(action_names(nadia),
              (std::vector<std::string>{"open", "leave", "mute", "deafen", "enable-camera"}));
    EXPECT_EQ(nadia.action("enable-camera")->label(), "Enable camera");

    // Pins and the local user's own reactions flip their actions too.
    demo.apply({ChatAction::PinMessage{"c_crit", "m_me1", true}});
    // m_me1 is looked up on its own, with no channel in the address, yet the pin applied in c_crit
    // shows up on it.
    EXPECT_NE(demo.at("chat.message:m_me1").action("unpin"), nullptr);
    auto const framed = demo.at("chat.message:m_concept");
    // Reactions come before the attachment, and each reaction address carries its message id and
    // emoji.
    ASSERT_EQ(child_addresses(framed),
              (std::vector<std::string>{"chat.reaction:m_concept:❤️", "chat.reaction:m_concept:🔥",
                                        "chat.attachment:m_concept"}));
    // A reaction is labelled with its emoji, a middle dot and its count.
    EXPECT_EQ(framed.children[0].label, "❤️ · 3");
    // The local user has already reacted with the first emoji, so it offers remove; the second
    // offers add.
    EXPECT_EQ(action_names(framed.children[0]), (std::vector<std::string>{"open-message", "remove"}));
    EXPECT_EQ(action_names(framed.children[1]), (std::vector<std::string>{"open-message", "add"}));
    EXPECT_EQ(framed.children[1].action("add")->label(), "Add my reaction");
    EXPECT_EQ(framed.children[2].label, "call-overlay-v3.png");
    EXPECT_EQ(framed.children[2].action("open-message")->label(), "Reveal shared message");
}

TEST(ResourceTree, MessageLabelsAndReveal) {
    Demo demo;
    // The cut counts code points, so the dash counts as one character. The test pins the exact
    // text that results.
    auto const framed = demo.at("chat.message:m_concept");
    // The summary is cut to 72 characters (code points, no ellipsis).
    EXPECT_EQ(framed.label,
              "Lena Hart: Here's the frame — the host tile keeps the live camera, everyone else co");
    EXPECT_EQ(action_names(framed), (std::vector<std::string>{"open", "edit", "react", "pin", "delete"}));
    // Opening a message is a View operation rather than a chat action. A top-level message has no
    // thread root.
    auto const reveal = framed.action("open")->invoke({});
    ASSERT_TRUE(reveal.has_value());
    EXPECT_EQ(reveal->kind, "chat.operation");
    EXPECT_EQ(reveal->operation_type, OperationType::View);
    EXPECT_EQ(*decode_operation(reveal->payload),
              (ChatOperation{ChatOperation::RevealMessage{"ws_acme", "c_crit", "m_concept", std::nullopt}}));

    // A reply reveals with its thread root.
    for (auto const& m : list_messages(demo.doc, "c_crit")) {
        if (m.parent != "m_concept") continue;
        auto const reply = demo.at("chat.message:" + m.id).action("open")->invoke({});
        EXPECT_EQ(*decode_operation(reply->payload),
                  (ChatOperation{
                      ChatOperation::RevealMessage{"ws_acme", "c_crit", m.id, std::string("m_concept")}}));
        break;
    }

    // A blank-text image message is labelled with its image's name; a blank
    // workspace and channel name with the stand-ins.
    MessageRecord blank;
    blank.author = "u_lena";
    blank.time = 5;
    // Whitespace-only text counts as blank, so the label falls back to the image's name.
    blank.text = "   ";
    blank.attachment = Attachment{Attachment::Image{"sketch.png", "demo:sketch", 10, 10}};
    append_message(demo.doc, "c_general", "m_blank", blank);
    // A whitespace-only workspace name and an empty channel name get generic labels; the channel
    // keeps its "# " prefix.
    write_workspace(demo.doc, {"ws_blank", "  ", "", 0, 9});
    write_channel(demo.doc, {"c_blank", "ws_blank", "", " ", "", 0, ChannelKind::Text, false});
    EXPECT_EQ(demo.at("chat.message:m_blank").label, "Lena Hart: sketch.png");
    EXPECT_EQ(demo.at("chat.workspace:ws_blank").label, "Workspace");
    EXPECT_EQ(demo.at("chat.channel:c_blank").label, "# channel");
}

TEST(ResourceTree, ParameterActionsBuildFreshActions) {
    Demo demo;
    auto const acme = demo.at("chat.workspace:ws_acme");
    // Ids are freshly generated: the prefix followed by 32 lowercase hex digits.
    std::regex const channel_id("c_[0-9a-f]{32}");
    // An empty name and a whitespace-only name both fall back to the default channel name, with no
    // category and a text kind.
    for (std::string blank : {"", "   "}) {
        auto const created = invoke_action(acme, "new-channel", blank);
        auto const& create = std::get<ChatAction::CreateChannel>(created.value);
        EXPECT_EQ(create.name, "new-channel");
        EXPECT_EQ(create.category, "");
        EXPECT_EQ(create.workspace, "ws_acme");
        EXPECT_EQ(create.kind, ChannelKind::Text);
        EXPECT_TRUE(std::regex_match(create.id, channel_id)) << create.id;
    }
    // No parameter at all reads as empty text.
    auto const category = acme.action("new-category")->invoke({});
    ASSERT_TRUE(category.has_value());
    auto const decoded = decode_action(category->payload);
    auto const& cat = std::get<ChatAction::CreateCategory>(decoded->value);
    EXPECT_EQ(cat.name, "New Category");
    EXPECT_TRUE(std::regex_match(cat.id, std::regex("cat_[0-9a-f]{32}")));
    EXPECT_EQ(acme.action("new-channel")->parameter()->placeholder, "channel name…");

    auto const general = demo.at("chat.channel:c_general");
    // Post keeps the text exactly as typed, fills in the local user as author and a positive
    // timestamp, and finds mentions in that text.
    auto const posted = invoke_action(general, "post", "  hi @Lena Hart ");
    auto const& send = std::get<ChatAction::SendMessage>(posted.value);
    EXPECT_EQ(send.text, "  hi @Lena Hart ");  // as typed
    EXPECT_EQ(send.author, "u_me");
    EXPECT_GT(send.ts, 0);
    EXPECT_TRUE(std::regex_match(send.id, std::regex("m_[0-9a-f]{32}")));
    // The mention starts at offset 5 in the untrimmed text (two spaces, "hi", a space, then "@").
    // The 10 matches the length of the ten-character @-token.
    EXPECT_EQ(send.mentions, (std::vector<Mention>{{"u_lena", 5, 10, false}}));

    // The surrounding spaces and the newline are trimmed from the path. Importing is an Effect
    // operation, not a chat action.
    auto const attach = general.action("attach")->invoke(ActionArgs::value(" /var/workspace/report.pdf \n"));
    ASSERT_TRUE(attach.has_value());
    EXPECT_EQ(attach->kind, "chat.operation");
    EXPECT_EQ(attach->operation_type, OperationType::Effect);
    EXPECT_EQ(*decode_operation(attach->payload),
              (ChatOperation{ChatOperation::ImportAttachment{"c_general", "/var/workspace/report.pdf"}}));

    // Rename trims its value.
    EXPECT_EQ(invoke_action(general, "rename", " lobby "),
              (ChatAction{ChatAction::RenameChannel{"c_general", "lobby"}}));
    // The emoji is trimmed, and the reaction is recorded for the local user in the message's own
    // channel.
    auto const react = invoke_action(demo.at("chat.message:m_open"), "react", " 👍 ");
    EXPECT_EQ(react, (ChatAction{ChatAction::AddReaction{"c_crit", "m_open", "👍", "u_me"}}));
    // The count comes from the seed: 1 for c_general, and 8 for c_crit, whose replies are left
    // out.
    EXPECT_EQ(invoke_action(general, "mark-read", ""),
              (ChatAction{ChatAction::MarkRead{"c_general", "u_me", 1}}));
    // Replies are not counted.
    EXPECT_EQ(invoke_action(demo.at("chat.channel:c_crit"), "mark-read", ""),
              (ChatAction{ChatAction::MarkRead{"c_crit", "u_me", 8}}));
}

TEST(ResourceTree, AddressesThatResolveToNothing) {
    Demo demo;
    // The last entry is 23 bytes: a valid 22-byte channel address plus a trailing NUL. The address
    // must match the stored id exactly, so neither the NUL nor the trailing newline on the
    // workspace address is ignored.
    std::string const bad[] = {"",
                               "chat.channel",
                               "chat.channel:",
                               "chat.channel:c_gone",
                               "chat.nope:x",
                               "CHAT.channel:c_general",
                               "chat.people:x",
                               "chat.call:c_general" /* a text channel has no call */,
                               "chat.message:m_gone",
                               "chat.reaction:m_open",
                               "chat.reaction::🎉",
                               "chat.reaction:m_open:",
                               "chat.attachment:m_open" /* no attachment */,
                               "chat.workspace:ws_acme\n",
                               "chat.person:u_gone",
                               "chat.category:cat_gone",
                               std::string("chat.channel:c_general\0", 23)};
    for (auto const& address : bad)
        EXPECT_FALSE(resource_at(demo.doc, "u_me", address).has_value()) << address;

    // Positive checks for the same kinds of address, so the failures above are not caused by a
    // wrong prefix.
    EXPECT_EQ(demo.at("chat.people").children.size(), 6u);
    EXPECT_EQ(demo.at("chat.reaction:m_open:🎉").label, "🎉 · 2");
    EXPECT_EQ(demo.at("chat.attachment:m_caleb").label, "moq-over-veld.md");
    EXPECT_TRUE(demo.at("chat.message:m_open").action("delete")->is_destructive());
}

TEST(ResourceTree, SearchHitsCarryOnlyTheirOpenAction) {
    Demo demo;
    struct Case {
        std::string address;
        std::string label;
    };
    Case const cases[] = {{"chat.workspace:ws_kivo", "Open workspace"},
                          {"chat.channel:c_huddle", "Open conversation"},
                          {"chat.category:cat_jam_main", "Open category"},
                          {"chat.person:u_maya", "Open person"},
                          {"chat.message:m_open", "Reveal message"}};
    // Every kind of searchable node carries only the open action, with a kind-specific label and
    // no children.
    for (auto const& c : cases) {
        auto hit = search_hit_resource(demo.doc, c.address);
        ASSERT_TRUE(hit.has_value()) << c.address;
        ASSERT_EQ(hit->actions.size(), 1u);
        EXPECT_EQ(hit->actions[0].name(), "open");
        EXPECT_EQ(hit->actions[0].label(), c.label);
        EXPECT_TRUE(hit->children.empty());
    }
    // Calls and the people node are not search results, and a message that no longer exists gives
    // nothing.
    EXPECT_FALSE(search_hit_resource(demo.doc, "chat.call:c_huddle").has_value());
    EXPECT_FALSE(search_hit_resource(demo.doc, "chat.people").has_value());
    EXPECT_FALSE(search_hit_resource(demo.doc, "chat.message:m_gone").has_value());
}
