// kivo-doc reclaim FILE [BLOBS]: remove attachment blobs that no message of
// the workspace references any more, and leftovers of interrupted blob
// writes. BLOBS defaults to the "blobs" folder beside FILE.

#include <cstdio>
#include <filesystem>
#include <string>

#include "apps/chat/src/doc/storage.h"
#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace kivo_doc {
namespace {

int run(const std::vector<std::string_view>& args) {
    if (args.empty() || args.size() > 2) return failure("usage: kivo-doc reclaim FILE [BLOBS]");
    std::string path(args[0]);
    std::filesystem::path folder = args.size() == 2 ? std::filesystem::path(args[1])
                                                    : std::filesystem::path(path).parent_path() / "blobs";
    // As the writer: while the application runs, it decides what it keeps.
    auto file = crdt::DocumentFile::open(path, crdt::IfMissing::Fail);
    if (!file) return failure(file.error().message);
    blobstore::FsBlobStore blobs(folder, blobstore::BlobLimits{});
    auto report = chat::reclaim_blobs((*file)->document(), blobs);
    if (!report) return failure(report.error().message);
    std::printf("removed %llu blobs, %llu bytes\n", static_cast<unsigned long long>(report->removed_blobs),
                static_cast<unsigned long long>(report->removed_bytes));
    return 0;
}

const Register reg{{"reclaim", "reclaim FILE [BLOBS]",
                    "remove blobs no message references any more and interrupted blob writes", run}};

}  // namespace
}  // namespace kivo_doc
