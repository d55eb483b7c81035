// bench-search: building the application's search catalog for the demo
// workspace plus 100,000 messages, exactly as a search request builds it,
// and answering one page of results for typical queries; then the
// workspace's index over a document holding those messages: its build (on
// the window's index thread), its memory, and following one new message.
//
// Prints "name value unit" per line, each the median of several runs. Times
// are the thread's CPU time: the work is single-threaded, and CPU time stays
// meaningful on a machine shared with other jobs.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/search_catalog.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/doc/workspace_index.h"
#include "apps/chat/src/doc/writers.h"

namespace {

constexpr int message_count = 100'000;
constexpr int build_runs = 5;
constexpr int query_runs = 41;

// Deterministic chat-like text: common words, a few thousand invented
// project words, names and numbers.
std::vector<chat::MessageInfo> generate_messages(const std::vector<chat::ChannelInfo>& channels) {
    static char const* const common[] = {
        "the",    "a",        "to",     "and",     "of",       "in",      "is",      "for",
        "on",     "we",       "it",     "that",    "this",     "with",    "can",     "be",
        "you",    "should",   "will",   "after",   "before",   "meeting", "release", "notes",
        "review", "deploy",   "build",  "address", "customer", "invoice", "design",  "call",
        "today",  "tomorrow", "please", "thanks",  "update",   "draft",   "team",    "shared",
        "screen", "document", "office", "lunch",   "ticket",   "fixed",   "broken",  "test"};
    static char const* const syllables[] = {"ka",  "lo",  "mi",  "ran", "tes", "vo",  "zu",
                                            "pre", "qua", "nel", "dor", "fi",  "gra", "hem",
                                            "ist", "jun", "bel", "cor", "sa",  "tri"};
    static char const* const people[] = {"u_me",    "u_lena", "u_otto", "u_nadia",
                                         "u_caleb", "u_maya", "u_guest"};
    std::mt19937 rng(20261215);
    std::vector<std::string> invented;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        int const parts = 2 + static_cast<int>(rng() % 3);
        for (int p = 0; p < parts; ++p) word += syllables[rng() % std::size(syllables)];
        invented.push_back(word);
    }
    std::vector<chat::MessageInfo> out;
    out.reserve(message_count);
    for (int i = 0; i < message_count; ++i) {
        chat::MessageInfo m;
        m.id = "m_bench_" + std::to_string(i);
        m.author = people[rng() % std::size(people)];
        m.channel = channels[rng() % channels.size()].id;
        m.time = 1782000000 + i * 37;
        int const words = 4 + static_cast<int>(rng() % 22);
        for (int w = 0; w < words; ++w) {
            if (w) m.text += ' ';
            auto const pick = rng() % 10;
            if (pick < 6)
                m.text += common[rng() % std::size(common)];
            else if (pick < 9)
                m.text += invented[rng() % invented.size()];
            else
                m.text += std::to_string(rng() % 1000);
        }
        if (rng() % 7 == 0) m.text[0] = static_cast<char>(m.text[0] - 'a' + 'A');
        out.push_back(std::move(m));
    }
    return out;
}

// The lists a search request sees: the demo workspace with every channel's
// messages loaded, plus the generated ones.
struct Lists {
    std::vector<chat::WorkspaceInfo> workspaces;
    std::vector<chat::ChannelInfo> channels;
    std::vector<chat::CategoryInfo> categories;
    std::vector<chat::MessageInfo> messages;
    std::vector<chat::PersonInfo> people;

    chat::SearchInputs inputs() const { return {workspaces, channels, categories, messages, people}; }
};

Lists demo_lists() {
    crdt::Document doc;
    chat::seed_demo(doc);
    Lists lists;
    lists.workspaces = chat::list_workspaces(doc);
    lists.channels = chat::list_channels(doc);
    lists.categories = chat::list_categories(doc);
    lists.people = chat::list_people(doc);
    for (auto const& channel : lists.channels) {
        auto messages = chat::list_messages(doc, channel.id);
        lists.messages.insert(lists.messages.end(), messages.begin(), messages.end());
    }
    auto generated = generate_messages(lists.channels);
    lists.messages.insert(lists.messages.end(), generated.begin(), generated.end());
    return lists;
}

// Heap memory in use: freed memory that the process keeps does not count,
// so what a structure holds is the difference around building it.
double heap_in_use_mb() {
    auto const info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class F>
double median_ms(int runs, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto const start = thread_cpu_ms();
        body();
        times.push_back(thread_cpu_ms() - start);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}

// The changes a document made here and never saved carry no hashes yet;
// the first read of a change after them hashes them all (a change names
// its dependencies by hash). The window never meets this: its document
// comes from its file, which stores the hashes of the latest changes, and
// the saver reads every change as it is made. A bench that wrote 100,000
// messages and then followed the first one measured that hashing (over a
// second), not the index.
crdt::Document as_opened(crdt::Document& written) {
    auto opened = crdt::Document::load(written.save());
    if (!opened) {
        std::fprintf(stderr, "bench-search: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    return std::move(*opened);
}

// The same messages written into a document, opened as the window opens its
// file, indexed as the window indexes its workspace, and one message
// arriving at a time.
void workspace_index(const Lists& lists) {
    crdt::Document written;
    chat::seed_demo(written);
    for (auto const& m : lists.messages) {
        if (m.id.rfind("m_bench_", 0) != 0) continue;
        chat::MessageRecord record;
        record.author = m.author;
        record.text = m.text;
        record.time = m.time;
        chat::append_message(written, m.channel, m.id, record);
    }
    written.commit();
    auto doc = as_opened(written);
    // An opened document decodes its objects as they are first read: decode
    // them all now, or the build's memory would count the document's.
    if (auto whole = doc.check_whole(); !whole) {
        std::fprintf(stderr, "bench-search: %s\n", whole.error().message.c_str());
        std::exit(1);
    }
    std::atomic<bool> cancel{false};
    auto const before = heap_in_use_mb();
    auto const start = thread_cpu_ms();
    auto build = chat::build_workspace_index(doc, cancel);
    std::printf("workspace_index_build_100k %.1f ms\n", thread_cpu_ms() - start);
    std::printf("workspace_index_memory %.1f MB\n", heap_in_use_mb() - before);

    chat::WorkspaceIndex index;
    auto const named = chat::read_indexed_lists(doc);
    (void)index.adopt(std::move(build), doc, named);
    std::vector<double> follow_us;
    for (int i = 0; i < 201; ++i) {
        chat::MessageRecord record;
        record.author = "u_lena";
        record.text = "a new message about the quarterly release, number " + std::to_string(i);
        record.time = 1790000000 + i;
        chat::append_message(doc, lists.channels[static_cast<std::size_t>(i) % lists.channels.size()].id,
                             "m_follow_" + std::to_string(i), record);
        doc.commit();
        auto const t0 = thread_cpu_ms();
        (void)index.follow(doc, named);
        follow_us.push_back((thread_cpu_ms() - t0) * 1000.0);
    }
    std::printf("workspace_index_first_follow %.1f us\n", follow_us.front());
    std::nth_element(follow_us.begin(), follow_us.begin() + 100, follow_us.end());
    std::printf("workspace_index_follow_per_message %.1f us\n", follow_us[100]);
    std::printf("workspace_index_follow_worst %.1f us\n",
                *std::max_element(follow_us.begin(), follow_us.end()));
    std::size_t total = 0;
    double const ms = median_ms(
        query_runs, [&] { total = index.catalog().query_page("release notes", std::nullopt).total; });
    std::printf("workspace_index_query_two_words %.3f ms\n", ms);
}

}  // namespace

int main() {
    auto const lists = demo_lists();

    double const build_ms =
        median_ms(build_runs, [&] { auto provider = chat::build_search_catalog(lists.inputs()); });
    std::printf("search_build_demo_plus_100k_messages %.1f ms\n", build_ms);

    auto const provider = chat::build_search_catalog(lists.inputs());
    struct Query {
        char const* name;
        char const* text;
    };
    Query const queries[] = {
        {"search_query_one_word", "release"},
        {"search_query_two_words", "release notes"},
        {"search_query_misspelt", "adress"},
        {"search_query_prefix", "cust"},
    };
    for (auto const& q : queries) {
        std::size_t total = 0;
        double const ms =
            median_ms(query_runs, [&] { total = provider->query_page(q.text, std::nullopt).total; });
        std::printf("%s %.3f ms\n", q.name, ms);
        std::fprintf(stderr, "# %s: %zu hits\n", q.text, total);
    }
    // Keeping the index up to date: one new message's entry.
    {
        auto catalog = chat::fill_search_catalog(lists.inputs());
        std::vector<chat::MessageInfo> fresh(1000, lists.messages.back());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            fresh[i].id = "m_bench_new_" + std::to_string(i);
            fresh[i].text = "a new message about the quarterly release, number " + std::to_string(i);
        }
        auto const start = thread_cpu_ms();
        for (auto const& m : fresh) chat::add_message_entry(catalog, lists.inputs(), m);
        std::printf("search_index_update_per_message %.2f us\n", (thread_cpu_ms() - start) * 1000.0 / 1000.0);
    }
    // What the index of the demo plus 100,000 messages holds in memory.
    {
        auto const before = heap_in_use_mb();
        auto catalog = chat::fill_search_catalog(lists.inputs());
        std::printf("search_index_memory %.1f MB\n", heap_in_use_mb() - before);
    }
    std::printf("search_catalog_entries %zu count\n", provider->stats().entries);
    std::printf("search_catalog_postings %zu count\n", provider->stats().postings);
    workspace_index(lists);
    return 0;
}
