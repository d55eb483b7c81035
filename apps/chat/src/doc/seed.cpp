// The two seeds. Every name, text, time, emoji and order below is what the
// screenshots show; change them only together with those.

#include "apps/chat/src/doc/seed.h"

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/chat_action.h"

namespace chat {

namespace {

// One demo person's fields, passed in this order to write_person.
struct SeedPerson {
    const char* id;
    const char* name;
    const char* initials;
    std::int64_t color_idx;
    PersonStatus status;
};

// Written in this order by seed_demo, each with its colour index and presence status.
const SeedPerson demo_people[] = {
    {"u_me", "You", "ME", 0, PersonStatus::Online},
    {"u_lena", "Lena Hart", "LH", 1, PersonStatus::Online},
    {"u_otto", "Otto Lind", "OL", 2, PersonStatus::Idle},
    {"u_nadia", "Nadia Frost", "NF", 3, PersonStatus::Online},
    {"u_caleb", "Caleb Stone", "CS", 5, PersonStatus::Dnd},
    {"u_maya", "Maya Brandt", "MB", 6, PersonStatus::Offline},
};

// Orders 0, 1 and 2 keep the workspaces in the listed sequence once readers sort by order.
const WorkspaceInfo demo_workspaces[] = {
    {"ws_acme", "Acme Design", "AD", 0, 0},
    {"ws_kivo", "Kivo Core", "KC", 1, 1},
    {"ws_jam", "Weekend Jam", "WJ", 3, 2},
};

// Each category id names the workspace it belongs to, and each workspace's categories count their
// order from 0.
const CategoryInfo demo_categories[] = {
    {"cat_acme_main", "ws_acme", "Channels", 0, false},   {"cat_acme_voice", "ws_acme", "Voice", 1, false},
    {"cat_kivo_eng", "ws_kivo", "Engineering", 0, false}, {"cat_kivo_voice", "ws_kivo", "Voice", 1, false},
    {"cat_jam_main", "ws_jam", "Hangout", 0, false},
};

// Channels refer to the workspace and category ids above. Order restarts at 0 within each
// category, and the voice channels sit in the voice categories.
const ChannelInfo demo_channels[] = {
    {"c_general", "ws_acme", "cat_acme_main", "general", "Company-wide announcements", 0, ChannelKind::Text,
     false},
    {"c_crit", "ws_acme", "cat_acme_main", "design-crit", "Share work, get sharp feedback", 1,
     ChannelKind::Text, false},
    {"c_frontend", "ws_acme", "cat_acme_main", "frontend", "ui toolkit + app shells", 2, ChannelKind::Text,
     false},
    {"c_random", "ws_acme", "cat_acme_main", "random", "Off-topic & watercooler", 3, ChannelKind::Text,
     false},
    {"c_standup", "ws_acme", "cat_acme_voice", "Daily Standup", "", 0, ChannelKind::Voice, false},
    {"c_huddle", "ws_acme", "cat_acme_voice", "Design Huddle", "", 1, ChannelKind::Voice, false},
    {"c_kernel", "ws_kivo", "cat_kivo_eng", "kernel", "bootc + immutable base", 0, ChannelKind::Text, false},
    {"c_compositor", "ws_kivo", "cat_kivo_eng", "compositor", "2D clusters & sandboxing", 1,
     ChannelKind::Text, false},
    {"c_fssync", "ws_kivo", "cat_kivo_eng", "fs-sync", "veld projection & hydration", 2, ChannelKind::Text,
     false},
    {"c_releases", "ws_kivo", "cat_kivo_eng", "releases", "ship logs", 3, ChannelKind::Text, false},
    {"c_warroom", "ws_kivo", "cat_kivo_voice", "War Room", "", 0, ChannelKind::Voice, false},
    {"c_ideas", "ws_jam", "cat_jam_main", "ideas", "weekend hacks", 0, ChannelKind::Text, false},
    {"c_music", "ws_jam", "cat_jam_main", "music", "now playing", 1, ChannelKind::Text, false},
};

// One seeded message: its fixed id ("" for a fresh one), channel and content.
struct SeedMessage {
    // The empty string makes seed_demo generate a fresh id.
    const char* id;
    const char* channel;
    MessageRecord record;
};

// In insertion order: the fixed-id messages, the thread replies, the welcome.
std::vector<SeedMessage> demo_messages() {
    // Returns a fresh vector on each call. The three replies name m_concept as their parent and
    // are inserted after it, with times later than its own. The welcome in c_general has the
    // earliest time but is inserted last, so insertion order differs from time order.
    return {
        {"m_open",
         "c_crit",
         {.author = "u_lena",
          .text = "Morning! Pushed the new call overlay mock — pulling tiles into a 2x2 grid reads way "
                  "calmer than the old filmstrip.",
          .reactions = {{"🎉", {"u_me", "u_otto"}}},
          .time = 1782471840}},
        {"m_concept",
         "c_crit",
         {.author = "u_lena",
          .text = "Here's the frame — the host tile keeps the live camera, everyone else collapses to chips "
                  "when they're audio-only.",
          .reactions = {{"❤️", {"u_me", "u_nadia", "u_otto"}}, {"🔥", {"u_caleb"}}},
          .attachment =
              Attachment{Attachment::Image{"call-overlay-v3.png", "kivo-demo://call-grid", 640, 360}},
          .time = 1782471900}},
        {"m_me1",
         "c_crit",
         {.author = "u_me",
          .text = "Love it. One ask: can the 'follow the host' affordance live on the host tile itself "
                  "instead of the controls bar?",
          .time = 1782472140}},
        {"m_otto",
         "c_crit",
         {.author = "u_otto",
          .text = "+1 — and we should read every colour from the OS theme so it matches whatever the cluster "
                  "is themed to.",
          .reactions = {{"👍", {"u_me", "u_lena"}}},
          .time = 1782472560}},
        {"m_caleb",
         "c_crit",
         {.author = "u_caleb",
          .text = "Dropping the transport notes here so they don't get lost.",
          .attachment = Attachment{Attachment::File{"moq-over-veld.md", "demo:moq-over-veld", 18944}},
          .time = 1782473400}},
        {"m_clip",
         "c_crit",
         {.author = "u_nadia",
          .text = "Screen recording of the tile-promotion motion — this is the feel I'm after:",
          .reactions = {{"🔥", {"u_me", "u_lena"}}},
          .attachment =
              Attachment{Attachment::Video{"tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744}},
          .time = 1782473760}},
        {"m_nadia",
         "c_crit",
         {.author = "u_nadia",
          .text = "Wired the screen-share stage — whoever presents gets a big featured tile and everyone "
                  "else drops to the filmstrip beneath it. Reads really cleanly.",
          .reactions = {{"🚀", {"u_me", "u_lena", "u_otto", "u_caleb"}}, {"👀", {"u_maya"}}},
          .history = {{1782475020,
                       "Wired up screen-share — the presenter gets a featured tile, everyone else goes to a "
                       "filmstrip."}},
          .time = 1782475140,
          .edited = true}},
        {"m_me2",
         "c_crit",
         {.author = "u_me",
          .text = "That's the one. Starting a huddle to walk through the grid — jump in.",
          .time = 1782475320}},
        {"",
         "c_crit",
         {.author = "u_otto",
          .text = "Should the chips show a mic-level ring when someone's talking?",
          .parent = "m_concept",
          .time = 1782472020}},
        {"",
         "c_crit",
         {.author = "u_lena",
          .text = "Yeah — a thin accent ring that pulses. I'll spec the motion token.",
          .reactions = {{"👍", {"u_me"}}},
          .parent = "m_concept",
          .time = 1782472080}},
        {"",
         "c_crit",
         {.author = "u_me",
          .text = "Perfect, that keeps the audio-only state legible.",
          .parent = "m_concept",
          .time = 1782472200}},
        {"",
         "c_general",
         {.author = "u_maya",
          .text = "Welcome to Acme Design on Kivo 👋 Channels relate to the workspace you're standing in — "
                  "switch workspaces from the rail on the left.",
          .reactions = {{"👋", {"u_me", "u_lena", "u_otto"}}},
          .time = 1782464400}},
    };
}

// One huddle participant's flags, handed to set_call_state after joining.
struct SeedCallState {
    const char* user;
    bool talking;
    bool muted;
    bool audio_only;
};

// The participants of c_huddle, joined in this order.
const SeedCallState huddle[] = {
    {"u_lena", true, false, false},
    {"u_otto", false, true, false},
    {"u_nadia", false, false, true},
};

// Marks the document seeded; false when it already was.
bool claim_seed(Document& doc) {
    // Both seeds share this one flag, so whichever seed runs first makes any later seed stop here.
    if (is_seeded(doc)) return false;
    // The flag goes into the same uncommitted change as the content written after it.
    put_boolean(doc, ObjId::root(), "seeded", true);
    return true;
}

// Seeding runs between the actions of a frame; its writes form one change
// of their own.
void commit_seed(Document& doc) {
    // Commits everything written since claim_seed, flag included, under the message "seed".
    doc.commit("seed");
}

}  // namespace

// A missing flag reads as not seeded.
bool is_seeded(const Document& doc) {
    return get_boolean(doc, ObjId::root(), "seeded").value_or(false);
}

// Builds a one-person workspace for `person`, with colour index 0, status Online, one text channel
// and one voice channel.
void seed_home(Document& doc, std::string_view person, std::string_view name, std::string_view initials) {
    // Writes already pending are committed first so they don't join the seed's change; this
    // happens even when the document turns out to be seeded already.
    if (doc.has_pending()) doc.commit();
    if (!claim_seed(doc)) return;
    write_person(doc, person, name, initials, 0, PersonStatus::Online);
    write_workspace(doc, {"ws_home", "My Workspace", "MW", 0, 0});
    write_category(doc, {"cat_home_text", "ws_home", "Channels", 0, false});
    write_category(doc, {"cat_home_voice", "ws_home", "Voice", 1, false});
    write_channel(doc, {"c_general", "ws_home", "cat_home_text", "general", "", 0, ChannelKind::Text, false});
    write_channel(doc, {"c_lounge", "ws_home", "cat_home_voice", "Lounge", "", 0, ChannelKind::Voice, false});
    commit_seed(doc);
}

// Writes people, workspaces, categories and channels, then the huddle call and the messages, all
// as one change.
void seed_demo(Document& doc) {
    if (doc.has_pending()) doc.commit();
    if (!claim_seed(doc)) return;
    for (const auto& person : demo_people) {
        write_person(doc, person.id, person.name, person.initials, person.color_idx, person.status);
    }
    for (const auto& workspace : demo_workspaces) write_workspace(doc, workspace);
    for (const auto& category : demo_categories) write_category(doc, category);
    for (const auto& channel : demo_channels) write_channel(doc, channel);

    for (const auto& person : huddle) {
        join_call(doc, "c_huddle", person.user);
        // The third flag is false for every participant; the other three come from the table.
        set_call_state(doc, "c_huddle", person.user,
                       {person.talking, person.muted, false, person.audio_only});
    }

    for (const auto& message : demo_messages()) {
        // A non-empty fixed id is kept, while an empty one gets a fresh id with the prefix "m_".
        std::string id = *message.id ? std::string(message.id) : new_id("m_");
        insert_message(doc, message.channel, id, message.record);
    }
    commit_seed(doc);
}

}  // namespace chat
