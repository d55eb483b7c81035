#include "bench/bench_doc/change_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_doc/cpu_time.h"
#include "platform/crdt/document.h"
#include "platform/crdt/file.h"

namespace bench_doc {

namespace {

using crdt::Document;
using crdt::ObjId;

constexpr int change_count = 20000;

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "bench-doc: order: %s\n", why);
    std::exit(1);
}

// A snapshot of an empty list followed by `changes` as change chunks, each
// appending one number to the list.
struct Files {
    std::vector<std::uint8_t> oldest_first, newest_first;
};

Files make_files() {
    Document doc;
    auto list = *doc.put_object(ObjId::root(), "items", crdt::ObjType::List);
    doc.commit();
    auto snapshot = crdt::encode_document_file(doc);
    auto base = doc.change_count();
    for (int i = 0; i < change_count; ++i) {
        if (!doc.insert(list, static_cast<std::size_t>(i), std::int64_t{i})) die("insert");
        doc.commit();
    }
    std::vector<std::vector<std::uint8_t>> chunks;
    for (auto i = base; i < doc.change_count(); ++i)
        chunks.push_back(crdt::encode_change_chunk(*doc.change_at(i)));
    Files f{snapshot, snapshot};
    for (const auto& c : chunks) f.oldest_first.insert(f.oldest_first.end(), c.begin(), c.end());
    std::reverse(chunks.begin(), chunks.end());
    for (const auto& c : chunks) f.newest_first.insert(f.newest_first.end(), c.begin(), c.end());
    return f;
}

double load_ms(const std::vector<std::uint8_t>& file) {
    double start = cpu_ms();
    auto doc = crdt::parse_document_file(file, "bench");
    double ms = cpu_ms() - start;
    if (!doc || doc->change_count() != static_cast<std::size_t>(change_count) + 1)
        die("the file did not load");
    return ms;
}

// One change putting a key into an object of each of 20,000 actors that
// this document has never seen: decoded (its canonical form checked) and
// refused.
double wide_change_ms() {
    crdt::Change c;
    c.actor[0] = 0xEE;
    c.seq = 1;
    c.start_op = 1;
    for (int i = 0; i < change_count; ++i) {
        crdt::Op op;
        op.action = crdt::OpAction::Put;
        op.obj.counter = 1;
        op.obj.actor[0] = 1;
        op.obj.actor[14] = static_cast<std::uint8_t>(i >> 8);
        op.obj.actor[15] = static_cast<std::uint8_t>(i);
        op.key = "k";
        op.value = std::int64_t{i};
        c.ops.push_back(std::move(op));
    }
    auto bytes = crdt::encode_changes({c});
    Document doc;
    double start = cpu_ms();
    auto st = doc.apply_encoded_changes(bytes);
    double ms = cpu_ms() - start;
    if (st) die("the wide change was accepted");
    return ms;
}

// One change of 20,000 insertions, each after the one before, applied to a
// replica: every reference is to the change's own elements.
double long_change_ms() {
    Document a;
    auto list = *a.put_object(ObjId::root(), "items", crdt::ObjType::List);
    a.commit();
    for (int i = 0; i < change_count; ++i)
        if (!a.insert(list, static_cast<std::size_t>(i), std::int64_t{i})) die("insert");
    a.commit();
    auto changes = a.changes_since(std::vector<crdt::Hash>{});
    Document b;
    double start = cpu_ms();
    auto st = b.apply_changes(std::move(changes));
    double ms = cpu_ms() - start;
    if (!st) die("the long change was refused");
    return ms;
}

}  // namespace

std::vector<Figure> run_order() {
    auto files = make_files();
    return {{"order.load_oldest_first", load_ms(files.oldest_first), "ms"},
            {"order.load_newest_first", load_ms(files.newest_first), "ms"},
            {"order.refuse_wide_change", wide_change_ms(), "ms"},
            {"order.apply_long_change", long_change_ms(), "ms"}};
}

}  // namespace bench_doc
