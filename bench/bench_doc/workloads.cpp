/*
 * Runs the trace, chat and merge workloads directly on the CRDT document. run_trace replays a
 * recorded editing trace, read from a gzip-compressed JSON file once per process, checks the final
 * text against the trace's recorded end, and times saving and loading. run_chat fills 50 channel
 * lists with 100,000 generated messages, times reading one channel before and after a save and
 * load, and measures resident memory. run_merge forks one document into two replicas, edits both
 * with different seeds, and times one merge before checking that they converge. Any failed
 * operation or mismatch ends the process through die.
 */
#include "bench/bench_doc/workloads.h"

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "bench/bench_doc/cpu_time.h"
#include "platform/crdt/document.h"
#include "platform/crdt/file.h"

namespace bench_doc {

namespace {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjType;
double ms_since(double t) {
    return cpu_ms() - t;
}

// Resident set size in MB, after handing freed memory back.
double rss_mb() {
    // Returning freed heap first makes the figure follow live memory; statm's second field is
    // resident pages, taken as 4096 bytes each, so 25,600 pages give 100 MB.
    malloc_trim(0);
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench-doc: %s\n", why.c_str());
    std::exit(1);
}

void check(const kivo::Status& st, const char* what) {
    if (!st) die(std::string(what) + ": " + st.error().message);
}

// Reads 64 KiB at a time until gzread returns 0 at the end, or a negative value on error, which
// also ends the loop.
std::string gunzip(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) die("cannot open " + path);
    std::string out;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

// One splice: delete `del` characters at `pos`, then insert `text`.
struct Patch {
    std::size_t pos, del;
    std::string text;
};

struct Trace {
    std::string start, end;
    std::vector<std::vector<Patch>> txns;
};

// Parsed once per process into statics; later calls return that first trace whatever `path` they
// pass.
const Trace& load_trace(const std::string& path) {
    static Trace trace;
    static bool loaded = false;
    if (loaded) return trace;
    auto json = nlohmann::json::parse(gunzip(path));
    trace.start = json["startContent"];
    trace.end = json["endContent"];
    for (const auto& t : json["txns"]) {
        std::vector<Patch> patches;
        // Each patch is a three-element array in the order position, deleted count, inserted text.
        for (const auto& p : t["patches"]) patches.push_back({p[0], p[1], p[2]});
        trace.txns.push_back(std::move(patches));
    }
    loaded = true;
    return trace;
}

}  // namespace

std::vector<Figure> run_trace(const std::string& path) {
    const Trace& trace = load_trace(path);
    // Memory is the growth of resident size from here to after the replay, with freed memory
    // returned both times.
    double rss0 = rss_mb();
    auto t0 = cpu_ms();
    Document doc;
    auto text = *doc.put_object(ObjId::root(), "text", ObjType::Text);
    check(doc.splice_text(text, 0, 0, trace.start), "start");
    // The start text goes in as one commit, then each trace transaction as one commit of its own.
    doc.commit();
    for (const auto& txn : trace.txns) {
        for (const auto& p : txn) check(doc.splice_text(text, p.pos, p.del, p.text), "splice");
        doc.commit();
    }
    double apply = ms_since(t0);
    // The check comes after `apply` is taken, so it is not in the timing.
    if (*doc.text(text) != trace.end) die("trace: the result differs from endContent");
    double memory = rss_mb() - rss0;

    t0 = cpu_ms();
    auto image = crdt::encode_document_file(doc);
    double save = ms_since(t0);

    t0 = cpu_ms();
    auto loaded = crdt::parse_document_file(image, "trace");
    if (!loaded) die(loaded.error().message);
    // Load time includes finding the text object and reading its content.
    auto loaded_text = loaded->get(ObjId::root(), "text")->value().id;
    auto content = loaded->text(loaded_text);
    double load = ms_since(t0);
    if (*content != trace.end) die("trace: the loaded text differs");
    return {{"trace.apply", apply, "ms"},
            {"trace.memory", memory, "MB"},
            {"trace.saved_size", static_cast<double>(image.size()) / 1000.0, "KB"},
            {"trace.save", save, "ms"},
            {"trace.load", load, "ms"}};
}

namespace {

constexpr int channels = 50;

// The prefix plus 32 random hex digits, so "m_" gives a 34-character id.
std::string hex_id(std::mt19937_64& rng, const char* prefix) {
    static const char* digits = "0123456789abcdef";
    std::string s = prefix;
    for (int i = 0; i < 32; ++i) s.push_back(digits[rng() % 16]);
    return s;
}

// Adds words until the text reaches a target of 60 to 120 bytes; the last word may go past it, and
// multi-byte words such as "café" count by bytes.
std::string message_text(std::mt19937_64& rng) {
    static const char* words[] = {"the",    "build", "is",    "green", "again",    "let's",
                                  "ship",   "it",    "after", "lunch", "review",   "please",
                                  "thanks", "🎉",     "café",  "naïve", "tomorrow", "meeting"};
    std::string s;
    std::size_t target = 60 + rng() % 61;
    while (s.size() < target) {
        if (!s.empty()) s += ' ';
        s += words[rng() % 18];
    }
    return s;
}

// Appends at the current end; each message is a map of scalar fields, a text and three empty
// lists, committed as its own change, so 100,000 messages make 100,000 commits.
void add_message(Document& doc, const ObjId& list, std::mt19937_64& rng, std::int64_t ts) {
    auto len = *doc.length(list);
    auto msg = *doc.insert_object(list, len, ObjType::Map);
    check(doc.put(msg, "id", hex_id(rng, "m_")), "id");
    check(doc.put(msg, "author", std::string("u_") + std::to_string(rng() % 20)), "author");
    check(doc.put(msg, "ts", ts), "ts");
    check(doc.put(msg, "parent", std::string()), "parent");
    check(doc.put(msg, "edited", false), "edited");
    auto text = *doc.put_object(msg, "text", ObjType::Text);
    check(doc.splice_text(text, 0, 0, message_text(rng)), "text");
    (void)*doc.put_object(msg, "reactions", ObjType::List);
    (void)*doc.put_object(msg, "mentions", ObjType::List);
    (void)*doc.put_object(msg, "history", ObjType::List);
    doc.commit();
}

std::vector<ObjId> make_channels(Document& doc) {
    auto messages = *doc.put_object(ObjId::root(), "messages", ObjType::Map);
    std::vector<ObjId> lists;
    // Fifty lists keyed c_0 to c_49 under the root "messages" map, created in one commit.
    for (int c = 0; c < channels; ++c)
        lists.push_back(*doc.put_object(messages, "c_" + std::to_string(c), ObjType::List));
    doc.commit();
    return lists;
}

// Reads every field of every message of a channel, as the view does, with
// the reads that copy nothing.
std::size_t read_channel(const Document& doc, const ObjId& list) {
    // The byte sum is a checksum of what was read, so runs and replicas can be compared: nested
    // lists add their length, integers only their low bit, and booleans 0 or 1.
    std::size_t bytes = 0;
    std::vector<crdt::ValueView> items;
    std::vector<crdt::EntryView> fields;
    check(doc.list_views(list, items), "list");
    for (const auto& item : items) {
        check(doc.map_views(item.id, fields), "message");
        for (const auto& [key, value] : fields) {
            if (value.is_object(ObjType::Text))
                bytes += doc.text_view(value.id)->size();
            else if (value.is_object())
                bytes += *doc.length(value.id);
            else if (auto s = value.as_string())
                bytes += s->size();
            else if (auto i = value.as_int())
                bytes += static_cast<std::size_t>(*i & 1);
            else if (auto b = value.as_bool())
                bytes += *b;
            // Every field also adds its key's length.
            bytes += key.size();
        }
    }
    return bytes;
}

}  // namespace

std::vector<Figure> run_chat() {
    std::mt19937_64 rng(7);
    double rss0 = rss_mb();
    std::vector<std::uint8_t> image;
    double insert, read_first, read, save, read_bytes = 0;
    {
        auto t0 = cpu_ms();
        Document doc;
        auto lists = make_channels(doc);
        // Message i goes to channel i % 50, so c_7 holds messages 7, 57, 107, … 2,000 in all.
        for (int i = 0; i < 100000; ++i) add_message(doc, lists[i % channels], rng, 1782477600 + i);
        insert = ms_since(t0);

        // The first read finds the channel's messages out of the processor's
        // caches (100,000 messages were written since); the application
        // then reads the open channel again every frame.
        t0 = cpu_ms();
        // This first sum is the reference every later read of c_7 must match.
        read_bytes = static_cast<double>(read_channel(doc, lists[7]));
        read_first = ms_since(t0);
        read = median_ms(5, [&] {
            if (static_cast<double>(read_channel(doc, lists[7])) != read_bytes) die("chat: reads differ");
        });

        t0 = cpu_ms();
        image = crdt::encode_document_file(doc);
        save = ms_since(t0);
    }
    // The document went out of scope above, so this is taken after its memory is freed, and
    // memory_after_load is the growth from loading alone.
    double rss1 = rss_mb();
    auto t0 = cpu_ms();
    auto loaded = crdt::parse_document_file(image, "chat");
    if (!loaded) die(loaded.error().message);
    auto messages = loaded->get(ObjId::root(), "messages")->value().id;
    auto list = loaded->get(messages, "c_7")->value().id;
    // Load time includes one full read of c_7 compared against the reference.
    if (static_cast<double>(read_channel(*loaded, list)) != read_bytes)
        die("chat: the loaded channel differs");
    double load = ms_since(t0);
    double memory = rss_mb() - rss1;
    // The application reads the open channel again every frame.
    double read_opened = median_ms(5, [&] { (void)read_channel(*loaded, list); });
    (void)rss0;
    return {{"chat.insert", insert, "ms"},
            {"chat.read_channel", read, "ms"},
            {"chat.read_channel_first", read_first, "ms"},
            {"chat.saved_size", static_cast<double>(image.size()) / 1e6, "MB"},
            {"chat.save", save, "ms"},
            {"chat.load", load, "ms"},
            {"chat.memory_after_load", memory, "MB"},
            {"chat.read_channel_opened", read_opened, "ms"}};
}

// A base of 10,000 messages, 200 per channel, then forked so both replicas share it.
std::vector<Figure> run_merge() {
    std::mt19937_64 rng(11);
    Document a;
    auto lists = make_channels(a);
    for (int i = 0; i < 10000; ++i) add_message(a, lists[i % channels], rng, i);
    Document b = a.fork();
    auto edit = [&](Document& doc, int seed) {
        std::mt19937_64 r(static_cast<std::uint64_t>(seed));
        // Each replica appends 100 messages per channel and then edits indices below 200, the
        // shared base messages, so both replicas change the same messages concurrently.
        for (int i = 0; i < 5000; ++i) add_message(doc, lists[i % channels], r, 20000 + i);
        for (int i = 0; i < 1000; ++i) {
            auto list = lists[r() % channels];
            auto msg = doc.get(list, r() % 200)->value().id;
            auto text = doc.get(msg, "text")->value().id;
            auto len = *doc.length(text);
            // Replaces one character at a random position with "edited"; texts start non-empty and
            // only grow, so len is never zero.
            check(doc.splice_text(text, r() % len, 1, "edited"), "edit");
            doc.commit();
        }
    };
    edit(a, 1);
    edit(b, 2);
    // Only a.merge(b) is timed; the reverse merge then gives both replicas every change, so their
    // heads must agree.
    auto t0 = cpu_ms();
    check(a.merge(b), "merge");
    double merge = ms_since(t0);
    check(b.merge(a), "merge back");
    if (a.heads() != b.heads()) die("merge: the replicas did not converge");
    auto messages = a.get(ObjId::root(), "messages")->value().id;
    // Checks channels 0, 7, …, 49, eight in all, using the object id read from `a` on both
    // replicas.
    for (int c = 0; c < channels; c += 7) {
        auto key = "c_" + std::to_string(c);
        auto la = a.get(messages, key)->value().id;
        if (read_channel(a, la) != read_channel(b, la)) die("merge: the replicas differ");
    }
    return {{"merge.apply", merge, "ms"}};
}

}  // namespace bench_doc
