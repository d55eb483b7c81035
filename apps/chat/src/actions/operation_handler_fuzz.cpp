// Operation payloads and resource addresses come from other programs: any
// bytes must be answered without a crash, and a failed operation must leave
// the navigation state unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/chat/src/actions/operation_handler.h"
#include "apps/chat/src/actions/resource_tree.h"
#include "apps/chat/src/doc/seed.h"

namespace {

// Holds the seeded demo document and the lists read from it, built once in the constructor so
// every input sees the same loaded state.
struct Demo {
    crdt::Document doc;
    std::vector<chat::WorkspaceInfo> workspaces;
    std::vector<chat::ChannelInfo> channels;
    std::vector<chat::CategoryInfo> categories;
    std::vector<chat::PersonInfo> people;
    Demo() {
        chat::seed_demo(doc);
        workspaces = chat::list_workspaces(doc);
        channels = chat::list_channels(doc);
        categories = chat::list_categories(doc);
        people = chat::list_people(doc);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Being static, the demo is seeded once per process rather than once per input. Being const,
    // no input can change what the next one sees.
    static Demo const demo;
    std::string_view const text(reinterpret_cast<const char*>(data), size);
    chat::NavigationState nav;
    auto const before = nav;
    // Every loaded person also counts as a person of the current workspace.
    chat::LoadedState const loaded{demo.doc,        demo.workspaces, demo.channels,
                                   demo.categories, demo.people,     demo.people};
    // Each input is tried once as View and once as Effect, so both the navigation path and the
    // import path are reached.
    for (auto type : {kivo_actions::OperationType::View, kivo_actions::OperationType::Effect}) {
        // The starter refuses every import. An import that passes its checks therefore still ends
        // in failure, and must also leave the state untouched.
        auto answer = chat::handle_operation(nav, loaded, "chat.operation", text, type,
                                             [](std::string_view, std::string_view) { return false; });
        // Only failures are held to the unchanged-state rule. A successful navigation may change
        // `nav`.
        if (!answer && nav != before) std::abort();
        // Restores the state so the second operation type starts from the same state as the first.
        nav = before;
    }
    (void)chat::resource_at(demo.doc, "u_me", text);
    (void)chat::search_hit_resource(demo.doc, text);
    return 0;
}
