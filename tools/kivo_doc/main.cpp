// kivo-doc: inspect and maintain Kivo Chat document files.

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/kivo_doc/command.h"

namespace kivo_doc {

// Built on its first call, so the table exists whenever it is first reached, even from static
// initializers in other files.
std::vector<Command>& commands() {
    static std::vector<Command> table;
    return table;
}

// Prints the message with the tool's prefix on standard error and returns 1, so a command can
// write `return failure(...)` as its exit status.
int failure(std::string_view message) {
    std::fprintf(stderr, "kivo-doc: %.*s\n", static_cast<int>(message.size()), message.data());
    return 1;
}

}  // namespace kivo_doc

namespace {

int usage(FILE* out) {
    // Sorts a copy, so help lists commands by name while the table's own order, which main
    // searches, stays as it was.
    auto table = kivo_doc::commands();
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::fprintf(out, "usage:\n");
    for (const auto& c : table)
        std::fprintf(out, "  kivo-doc %-22.*s %.*s\n", static_cast<int>(c.usage.size()), c.usage.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
    // Asked-for help exits 0; usage printed after a mistake exits 2.
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(stderr);
    std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") return usage(stdout);
    for (const auto& c : kivo_doc::commands()) {
        if (c.name != name) continue;
        // The command sees only the words after its own name, so its args[0] is its first operand.
        std::vector<std::string_view> args(argv + 2, argv + argc);
        // The first command with a matching name runs; a later entry with the same name is never
        // reached.
        return c.run(args);
    }
    // The message is followed by the usage text, and the exit status is 2, from usage, not
    // failure's 1.
    kivo_doc::failure("unknown command '" + std::string(name) + "'");
    return usage(stderr);
}
