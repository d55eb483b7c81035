// kivo-doc info FILE: history, size and layout of a document file.

#include <cstdio>
#include <string>

#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace kivo_doc {
namespace {

int run(const std::vector<std::string_view>& args) {
    if (args.size() != 1) return failure("usage: kivo-doc info FILE");
    crdt::FileReport report;
    // Passing the report has the reader fill in file-level facts alongside the document: the
    // format version, the chunks and the torn byte count.
    auto doc = crdt::read_document_file(std::string(args[0]), &report);
    if (!doc) return failure(doc.error().message);
    auto stats = doc->stats();
    std::printf("file version: %u\n", report.version);
    std::printf("actors: %zu\n", stats.actors);
    std::printf("changes: %zu\n", stats.changes);
    std::printf("objects: %zu\n", stats.objects);
    std::printf("operations: %llu\n", static_cast<unsigned long long>(stats.operations));
    auto heads = doc->heads();
    std::printf("heads: %zu\n", heads.size());
    // Each head is printed as hex, one per indented line.
    for (const auto& h : heads) std::printf("  %s\n", crdt::to_hex(h).c_str());
    std::printf("chunks: %zu\n", report.chunks.size());
    // One line per chunk in file order, with its kind padded to eight columns, then its byte
    // offset and length.
    for (const auto& c : report.chunks)
        std::printf("  %-8s at %llu, %llu bytes\n",
                    c.kind == crdt::ChunkKind::Snapshot ? "snapshot" : "change",
                    static_cast<unsigned long long>(c.offset), static_cast<unsigned long long>(c.length));
    // A torn tail is reported only when there is one; those bytes take no part in the document
    // that was read.
    if (report.torn_bytes > 0)
        std::printf("torn tail: %llu bytes of an interrupted append (ignored)\n",
                    static_cast<unsigned long long>(report.torn_bytes));
    return 0;
}

// Built during static initialisation, this object adds "info" to the command table.
const Register reg{
    {"info", "info FILE", "actors, changes, heads, object and operation counts, chunk layout", run}};

}  // namespace
}  // namespace kivo_doc
