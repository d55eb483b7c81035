// kivo-doc seed / apply / read: work with a workspace file without the window.
//
//   kivo-doc seed FILE demo                    the demo content
//   kivo-doc seed FILE home PERSON NAME [INITIALS]
//   kivo-doc apply FILE < actions.jsonl        one ChatAction JSON text per line
//   kivo-doc read FILE QUERY [ARGS]            the read model as JSON lines

#include <cstdio>
#include <iostream>
#include <string>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/read_model_json.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/records/action_json.h"
#include "platform/crdt/file.h"
#include "tools/kivo_doc/command.h"

namespace chat {

namespace {

// One JSON text per line, made through each record's Json conversion.
template <typename T>
void print_lines(const std::vector<T>& records) {
    for (const auto& record : records) std::printf("%s\n", dump_json(Json(record)).c_str());
}

void print_line(const Json& value) {
    std::printf("%s\n", dump_json(value).c_str());
}

// "Ada Lovelace" -> "AL".
std::string initials_of(std::string_view name) {
    std::string out;
    bool word_start = true;
    // Takes the first character of each space-separated word, at most two: "ada byron king" gives
    // "AB", "  x" gives "X", an empty name gives "". Tabs do not separate words.
    for (char c : name) {
        if (c == ' ') {
            word_start = true;
        } else if (word_start && out.size() < 2) {
            // Only ASCII a to z are raised; every other byte is copied unchanged.
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            word_start = false;
        } else {
            word_start = false;
        }
    }
    return out;
}

int seed(const std::vector<std::string_view>& args) {
    // args[0] is FILE, so "demo" needs exactly 2 words and "home" needs 4, or 5 when INITIALS is
    // given.
    bool demo = args.size() == 2 && args[1] == "demo";
    bool home = (args.size() == 4 || args.size() == 5) && args[1] == "home";
    if (!demo && !home)
        return kivo_doc::failure("usage: kivo-doc seed FILE demo | seed FILE home PERSON NAME [INITIALS]");
    // Seeding is meant for a new path, as the test fixture does on a fresh folder.
    auto file = crdt::DocumentFile::open(std::string(args[0]));
    if (!file) return kivo_doc::failure(file.error().message);
    Document& doc = (*file)->document();
    // A second seed would add the demo or home content again to a workspace that already has it.
    if (is_seeded(doc)) return kivo_doc::failure(std::string(args[0]) + ": already seeded");
    if (demo) {
        seed_demo(doc);
    } else {
        // Without INITIALS they come from NAME, e.g. "Ada" gives "A".
        std::string initials = args.size() == 5 ? std::string(args[4]) : initials_of(args[3]);
        seed_home(doc, args[2], args[3], initials);
    }
    // The changes are appended, then flushed; if either fails, its message becomes the exit status
    // 1.
    if (auto appended = (*file)->append(); !appended) return kivo_doc::failure(appended.error().message);
    if (auto synced = (*file)->flush(); !synced) return kivo_doc::failure(synced.error().message);
    return 0;
}

int apply(const std::vector<std::string_view>& args) {
    if (args.size() != 1) return kivo_doc::failure("usage: kivo-doc apply FILE < actions");
    // Applying to a mistyped path must not start a new, empty workspace.
    auto file = crdt::DocumentFile::open(std::string(args[0]), crdt::IfMissing::Fail);
    if (!file) return kivo_doc::failure(file.error().message);
    Document& doc = (*file)->document();
    // Stays 0 unless some line fails to decode. A bad line is reported and skipped, and the lines
    // after it are still applied.
    int status = 0;
    std::string line;
    // Blank lines also advance the count, so a reported number matches the line's place in the
    // input.
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
        // Lines of only spaces, tabs or CR, such as a CRLF line with no text, are skipped without
        // an error.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto action = decode_action(line);
        if (!action) {
            std::fprintf(stderr, "kivo-doc: line %zu: %s\n", number, action.error().message.c_str());
            status = 1;
            continue;
        }
        (void)apply_chat_action(doc, *action);
    }
    // Runs once, after standard input ends, so a caller that keeps input open has nothing appended
    // until it closes it.
    if (auto appended = (*file)->append(); !appended) return kivo_doc::failure(appended.error().message);
    if (auto synced = (*file)->flush(); !synced) return kivo_doc::failure(synced.error().message);
    // Is 1 if any line was rejected, even though the good lines were saved.
    return status;
}

int read(const std::vector<std::string_view>& args) {
    const char* usage =
        "usage: kivo-doc read FILE workspaces|categories|channels|people|messages CHANNEL|presence CHANNEL|"
        "unread CHANNEL PERSON|draft KEY";
    if (args.size() < 2) return kivo_doc::failure(usage);
    // Reading takes no lock, so it works beside a running application.
    auto loaded = crdt::read_document_file(std::string(args[0]));
    if (!loaded) return kivo_doc::failure(loaded.error().message);
    const Document& doc = *loaded;
    std::string_view query = args[1];
    // Counts the words after QUERY. Each query accepts only its exact count, so "messages" with no
    // channel, or with two, falls through to usage.
    std::size_t extra = args.size() - 2;
    if (query == "workspaces" && extra == 0) {
        print_lines(list_workspaces(doc));
    } else if (query == "categories" && extra == 0) {
        print_lines(list_categories(doc));
    } else if (query == "channels" && extra == 0) {
        print_lines(list_channels(doc));
    } else if (query == "people" && extra == 0) {
        print_lines(list_people(doc));
    } else if (query == "messages" && extra == 1) {
        print_lines(list_messages(doc, args[2]));
    } else if (query == "presence" && extra == 1) {
        print_lines(list_presence(doc, args[2]));
    } else if (query == "unread" && extra == 2) {
        // unread prints a single object, not a list.
        print_line(
            {{"channel", args[2]}, {"user", args[3]}, {"unread", unread_count(doc, args[2], args[3])}});
    } else if (query == "draft" && extra == 1) {
        print_line({{"key", args[2]}, {"text", read_draft(doc, args[2])}});
    } else {
        return kivo_doc::failure(usage);
    }
    return 0;
}

// Each entry gives the name main matches, the usage and summary that help prints, and the handler
// that runs.
const kivo_doc::Register seed_command{
    {"seed", "seed FILE demo|home ...", "seed a new document (home: PERSON NAME [INITIALS])", seed}};
const kivo_doc::Register apply_command{
    {"apply", "apply FILE", "apply ChatAction JSON lines from standard input", apply}};
const kivo_doc::Register read_command{
    {"read", "read FILE QUERY [ARGS]", "print the read model as JSON lines", read}};

}  // namespace

}  // namespace chat
