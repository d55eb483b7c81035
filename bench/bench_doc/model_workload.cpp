/*
 * Builds a large chat workspace once per process and times the read-model queries of the
 * application's refresh, both directly and through a ReadCache. built() creates the document on
 * first use and records its build time, and every later run reuses that same document, which the
 * cached figures keep changing by adding messages, edits and reactions. add_message makes
 * deterministic records from a seeded generator, and build_model_workspace spreads 100,000 of them
 * so that every fifth goes to c_crit and the rest rotate over the other text channels. run_model
 * ends by checking the cache's view of the big channel against a fresh read.
 */
#include "bench/bench_doc/model_workload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/read_cache.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/doc/writers.h"
#include "bench/bench_doc/cpu_time.h"

namespace bench_doc {

namespace {

constexpr std::size_t total_messages = 100000;
constexpr std::size_t big_channel_messages = 20000;
constexpr const char* big_channel = "c_crit";

// The document with actor 7, and the processor time its one-off build took.
struct Built {
    chat::Document doc{crdt::ActorId{7}};
    double build_ms = 0;
};

// Appends a message; every tenth is a reply to the latest top-level one, and
// every fifth carries reactions.
void add_message(chat::Document& doc, const std::string& channel, std::size_t n, std::string& last_root,
                 std::mt19937_64& rng) {
    static const char* people[] = {"u_me", "u_lena", "u_otto", "u_nadia", "u_caleb", "u_maya"};
    chat::MessageRecord record;
    record.author = people[rng() % 6];
    // Timestamps rise by one per message number from a fixed base, so message order and time order
    // agree.
    record.time = 1782400000 + static_cast<std::int64_t>(n);
    record.text = "Message " + std::to_string(n) + " about the call overlay and the tile grid, take " +
                  std::to_string(rng() % 1000);
    // Only n ending in 9 can become a reply, and only once a top-level message exists in that
    // caller's thread. In the build, such n are never multiples of 5, so every c_crit message
    // stays top-level and replies land only in the other channels.
    if (n % 10 == 9 && !last_root.empty()) record.parent = last_root;
    // Multiples of 5 are exactly the build's c_crit messages, so each of them carries two
    // reactions: one from two fixed users and one from a randomly chosen person.
    if (n % 5 == 0) record.reactions = {{"👍", {"u_me", "u_lena"}}, {"🎉", {people[rng() % 6]}}};
    // The id depends on n alone, so callers must pass distinct n; the edit and reaction figures
    // find their targets through this "m_bench_<n>" form.
    std::string id = "m_bench_" + std::to_string(n);
    chat::append_message(doc, channel, id, record);
    // A reply never becomes a root, so later replies in this channel attach to the latest
    // top-level message.
    if (!record.parent) last_root = id;
}

// A function-local static: the workspace is built on the first call and kept for the whole
// process, so model.build_cpu reports the same first-build time in every run.
Built& built() {
    static Built b = [] {
        Built out;
        double start = cpu_ms();
        build_model_workspace(out.doc);
        out.build_ms = cpu_ms() - start;
        return out;
    }();
    return b;
}

}  // namespace

void build_model_workspace(chat::Document& doc) {
    chat::seed_demo(doc);
    std::vector<std::string> others;
    for (const auto& c : chat::list_channels(doc)) {
        if (c.kind == chat::ChannelKind::Text && c.id != big_channel) others.push_back(c.id);
    }
    // The fixed seed gives the same workspace in every process.
    std::mt19937_64 rng(42);
    std::string big_root;
    // One thread root per other channel, indexed in step with `others`.
    std::vector<std::string> roots(others.size());
    for (std::size_t n = 0; n < total_messages; ++n) {
        // n = 0, 5, 10, … go to c_crit, 20,000 of the 100,000; the rest rotate by n %
        // others.size(), e.g. with four others n = 1 goes to others[1] and n = 4 to others[0].
        if (n % 5 == 0) {
            add_message(doc, big_channel, n, big_root, rng);
        } else {
            std::size_t which = n % others.size();
            add_message(doc, others[which], n, roots[which], rng);
        }
        // Changes go in as 100 commits of 1,000 messages rather than one commit per message.
        if (n % 1000 == 999) doc.commit();
    }
    doc.commit();
}

void add_model_message(chat::Document& doc, std::size_t n) {
    // The generator persists across calls, so successive messages draw new authors and texts; the
    // root is local and empty, so even an n ending in 9 is added top-level.
    static std::mt19937_64 rng(43);
    std::string root;
    add_message(doc, big_channel, n, root, rng);
}

std::vector<Figure> run_model() {
    Built& b = built();
    const chat::Document& doc = b.doc;
    constexpr int repeats = 5;
    // Counted at each run's start, so it grows by the five messages each earlier run's new-message
    // figure added.
    std::size_t big = chat::list_messages(doc, big_channel).size();
    auto channels = chat::list_channels(doc);

    std::vector<Figure> figures;
    figures.push_back({"model.build_cpu", b.build_ms, "ms"});
    figures.push_back({"model.big_channel_messages", static_cast<double>(big), "messages"});
    figures.push_back({"model.list_messages_big_channel",
                       median_ms(repeats, [&] { (void)chat::list_messages(doc, big_channel); }), "ms"});
    figures.push_back({"model.unread_count_every_channel",
                       median_ms(repeats,
                                 [&] {
                                     // The channel list is taken once before timing, so unlike
                                     // frame_refresh this figure leaves list_channels out.
                                     for (const auto& c : channels)
                                         (void)chat::unread_count(doc, c.id, "u_me");
                                 }),
                       "ms"});
    figures.push_back(
        {"model.list_channels", median_ms(repeats, [&] { (void)chat::list_channels(doc); }), "ms"});
    figures.push_back({"model.list_people", median_ms(repeats, [&] { (void)chat::list_people(doc); }), "ms"});
    // What the application's refresh reads every frame with the big channel open.
    figures.push_back({"model.frame_refresh",
                       median_ms(repeats,
                                 [&] {
                                     (void)chat::list_workspaces(doc);
                                     for (const auto& c : chat::list_channels(doc))
                                         (void)chat::unread_count(doc, c.id, "u_me");
                                     (void)chat::list_categories(doc);
                                     (void)chat::list_messages(doc, big_channel);
                                     (void)chat::list_presence(doc, "c_huddle");
                                     (void)chat::list_people(doc);
                                 }),
                       "ms"});
    // The same refresh through the cache, as the application runs it while
    // the document does not change between frames.
    chat::ReadCache cache;
    // The cache starts empty, so the first of the five repeats fills it; the median, the third, is
    // a warm read.
    figures.push_back({"model.frame_refresh_cached",
                       median_ms(repeats,
                                 [&] {
                                     (void)cache.workspaces(b.doc);
                                     for (const auto& c : cache.channels(b.doc))
                                         (void)cache.unread(b.doc, c.id, "u_me");
                                     (void)cache.categories(b.doc);
                                     (void)cache.messages(b.doc, big_channel);
                                     (void)cache.presence(b.doc, "c_huddle");
                                     (void)cache.people(b.doc);
                                 }),
                       "ms"});
    // The same refresh right after one change to the big channel: the
    // cache reads only what the change touched.
    auto refresh = [&] {
        (void)cache.workspaces(b.doc);
        for (const auto& c : cache.channels(b.doc)) (void)cache.unread(b.doc, c.id, "u_me");
        (void)cache.categories(b.doc);
        (void)cache.messages(b.doc, big_channel);
        (void)cache.presence(b.doc, "c_huddle");
        (void)cache.people(b.doc);
    };
    // Each repeat applies one change and commits before the timer starts, so only the refresh
    // after it is timed; the same cache carries over through all three figures.
    auto after_change = [&](auto change) {
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            change(i);
            b.doc.commit();
            double start = cpu_ms();
            refresh();
            times.push_back(cpu_ms() - start);
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    // Statics outlive the run, so numbering continues across runs; starting at 2,000,000 keeps new
    // ids and edit texts apart from the build's 0 to 99,999.
    static std::size_t next = 2'000'000;
    static std::size_t target = 0;  // a message not yet touched by an earlier run
    figures.push_back({"model.new_message_refresh_cached",
                       after_change([&](int) { add_model_message(b.doc, next++); }), "ms"});
    // Targets 500 + 5k and 1000 + 5k are multiples of 5 and so c_crit messages from the build: run
    // one edits m_bench_500 to 520, then reacts to m_bench_1025 to 1045 (target 5 to 9).
    figures.push_back({"model.edit_refresh_cached", after_change([&](int) {
                           (void)chat::apply_chat_action(
                               b.doc, {chat::ChatAction::EditMessage{
                                          big_channel, "m_bench_" + std::to_string(500 + 5 * target++),
                                          "edited " + std::to_string(next++), 1782500000}});
                       }),
                       "ms"});
    figures.push_back(
        {"model.reaction_refresh_cached", after_change([&](int) {
             (void)chat::apply_chat_action(
                 b.doc, {chat::ChatAction::AddReaction{
                            big_channel, "m_bench_" + std::to_string(1000 + 5 * target++), "🔥", "u_otto"}});
         }),
         "ms"});
    // After all three changes the cached big channel must equal a fresh read, or the process exits
    // so stale-cache figures are never printed.
    if (cache.messages(b.doc, big_channel) != chat::list_messages(b.doc, big_channel)) {
        std::fprintf(stderr, "bench-doc model: the cache differs from a fresh read\n");
        std::exit(1);
    }
    return figures;
}

}  // namespace bench_doc
