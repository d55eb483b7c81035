// Random actions, one JSON text per line, applied to a seeded document; the
// read model must still answer for every channel afterwards, and the
// document must survive a save and load.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/records/action_json.h"

namespace {

// Built once per process by the function-local static and shared by every input; each run forks
// it, so inputs never see each other's actions.
const chat::Document& seeded() {
    static chat::Document doc = [] {
        chat::Document d(crdt::ActorId{1});
        chat::seed_demo(d);
        return d;
    }();
    return doc;
}

void read_everything(chat::Document& doc) {
    (void)chat::list_workspaces(doc);
    (void)chat::list_categories(doc);
    (void)chat::list_people(doc);
    for (const auto& channel : chat::list_channels(doc)) {
        for (const auto& message : chat::list_messages(doc, channel.id)) {
            // A message listed under a channel must carry that channel's id; anything else aborts
            // so the fuzzer records it as a crash.
            if (message.channel != channel.id) std::abort();
        }
        (void)chat::list_presence(doc, channel.id);
        (void)chat::unread_count(doc, channel.id, "u_me");
        (void)chat::read_draft(doc, channel.id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    chat::Document doc = const_cast<chat::Document&>(seeded()).fork(crdt::ActorId{2});
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    int applied = 0;
    // Lines are split at '\n', and a last line without a newline is still tried. Only decoded
    // actions count toward the limit of 64; lines that fail to decode are skipped without
    // counting.
    while (!rest.empty() && applied < 64) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (auto action = chat::decode_action(line)) {
            (void)chat::apply_chat_action(doc, *action);
            ++applied;
        }
    }
    // An input with no decodable action skips the reads and the save and load round trip.
    if (applied == 0) return 0;
    read_everything(doc);
    // A document that cannot be loaded back from its own save aborts; the loaded copy must then
    // pass the same reads.
    auto loaded = chat::Document::load(doc.save());
    if (!loaded) std::abort();
    read_everything(*loaded);
    return 0;
}
