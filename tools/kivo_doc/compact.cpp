// kivo-doc compact FILE: rewrite a document file as one snapshot.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace kivo_doc {
namespace {

int run(const std::vector<std::string_view>& args) {
    if (args.size() != 1) return failure("usage: kivo-doc compact FILE");
    std::string path(args[0]);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failure(path + ": no such file");
    auto before = static_cast<unsigned long long>(st.st_size);
    // Opening as the writer takes the lock, so a running application is
    // never compacted under its feet.
    auto file = crdt::DocumentFile::open(path);
    if (!file) return failure(file.error().message);
    auto done = (*file)->compact();
    if (!done) return failure(done.error().message);
    ::stat(path.c_str(), &st);
    std::printf("compacted %s: %llu -> %llu bytes\n", path.c_str(), before,
                static_cast<unsigned long long>(st.st_size));
    return 0;
}

const Register reg{{"compact", "compact FILE", "rewrite a document no process holds as one snapshot", run}};

}  // namespace
}  // namespace kivo_doc
