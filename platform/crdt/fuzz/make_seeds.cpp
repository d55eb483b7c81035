// crdt-fuzz-seeds DIR: writes seed corpora for the document fuzz targets,
// from small real documents, into DIR/<target>/. Built only in fuzzing
// builds, whose snapshots store their frames uncompressed, so that the
// seeds are in the form the targets mutate best.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crdt/document.h"
#include "platform/crdt/file.h"

namespace {

using crdt::Document;
using crdt::ObjId;
using crdt::ObjType;

crdt::ActorId actor_n(std::uint8_t n) {
    crdt::ActorId a{};
    a[0] = n;
    return a;
}

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "crdt-fuzz-seeds: %s failed\n", what);
        std::exit(1);
    }
}

// A map, a list holding numbers and a map, and a text typed, backspaced
// and typed again.
Document notes() {
    Document doc(actor_n(1));
    auto root = ObjId::root();
    expect(doc.put(root, "title", std::string("Notes")).has_value(), "put");
    auto list = *doc.put_object(root, "items", ObjType::List);
    for (int i = 0; i < 4; ++i) expect(doc.insert(list, 0, std::int64_t{i * 1000}).has_value(), "insert");
    auto inner = *doc.insert_object(list, 2, ObjType::Map);
    expect(doc.put(inner, "done", true).has_value(), "put");
    auto text = *doc.put_object(root, "text", ObjType::Text);
    expect(doc.splice_text(text, 0, 0, "Héllo wörld 👋").has_value(), "splice");
    doc.commit();
    expect(doc.splice_text(text, 5, 3, "").has_value(), "splice");
    expect(doc.splice_text(text, 2, 0, "xy").has_value(), "splice");
    expect(doc.delete_at(list, 1).has_value(), "delete");
    doc.commit();
    return doc;
}

// Two replicas that edited the same map key, list and text concurrently,
// merged.
Document merged() {
    Document a(actor_n(2));
    auto root = ObjId::root();
    auto list = *a.put_object(root, "l", ObjType::List);
    auto text = *a.put_object(root, "t", ObjType::Text);
    expect(a.splice_text(text, 0, 0, "shared").has_value(), "splice");
    a.commit();
    Document b = a.fork(actor_n(3));
    expect(a.put(root, "k", std::int64_t{1}).has_value(), "put");
    expect(b.put(root, "k", std::string("two")).has_value(), "put");
    expect(a.insert(list, 0, 1.5).has_value(), "insert");
    expect(b.insert(list, 0, std::string("b")).has_value(), "insert");
    expect(a.splice_text(text, 3, 2, "AA").has_value(), "splice");
    expect(b.splice_text(text, 6, 0, " text").has_value(), "splice");
    a.commit();
    b.commit();
    expect(a.merge(b).has_value(), "merge");
    expect(a.delete_key(root, "k").has_value(), "delete");
    a.commit();
    return a;
}

// A few channels of messages, as the application stores them.
Document chat() {
    Document doc(actor_n(4));
    auto messages = *doc.put_object(ObjId::root(), "messages", ObjType::Map);
    for (int c = 0; c < 3; ++c) {
        auto list = *doc.put_object(messages, "c_" + std::to_string(c), ObjType::List);
        for (int m = 0; m < 4; ++m) {
            auto msg = *doc.insert_object(list, static_cast<std::size_t>(m), ObjType::Map);
            expect(doc.put(msg, "author", std::string("u_me")).has_value(), "put");
            expect(doc.put(msg, "at", std::int64_t{1782477600 + m * 60}).has_value(), "put");
            auto text = *doc.put_object(msg, "text", ObjType::Text);
            expect(doc.splice_text(text, 0, 0, "message " + std::to_string(m)).has_value(), "splice");
            doc.commit();
        }
    }
    return doc;
}

void write(const std::filesystem::path& dir, const std::string& name,
           const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    expect(out.good(), "write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crdt-fuzz-seeds DIR\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    struct Named {
        const char* name;
        Document doc;
    };
    Named docs[] = {{"notes", notes()}, {"merged", merged()}, {"chat", chat()}};
    for (auto& [name, doc] : docs) {
        write(out / "fuzz-snapshot", name, doc.save());
        auto changes = doc.changes_since(std::vector<crdt::Hash>{});
        write(out / "fuzz-apply-changes", name, crdt::encode_changes(changes));
        write(out / "fuzz-apply-changes", std::string(name) + "-one", changes.back().encode());
        // A file: the snapshot of all but the last two changes, then those
        // two appended.
        Document older;
        std::vector<crdt::Change> head(changes.begin(),
                                       changes.end() - std::min<std::size_t>(2, changes.size()));
        expect(older.apply_changes(head).has_value(), "apply");
        auto file = crdt::encode_document_file(older);
        for (auto i = head.size(); i < changes.size(); ++i) {
            auto chunk = crdt::encode_change_chunk(changes[i]);
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        write(out / "fuzz-file-loader", name, file);
    }
    return 0;
}
