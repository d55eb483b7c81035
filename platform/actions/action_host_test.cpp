/*
 * Tests the executor, the registry and the host using a small action that writes "<value>/<label>"
 * under a key of the document's root map and fails for the key "locked". The binding counts its
 * encodes so that a test can show the host encodes only when a journal is kept. A warning
 * collector records whatever the host logs. Together the tests follow actions through typed
 * dispatch, encoded dispatch through the registry, context merging, journalling and the single
 * hand-out of the initial heads.
 */
#include "platform/actions/action_host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/crdt/document.h"

using namespace kivo_actions;

namespace {

// A tiny action type: writes one string under a key of the root map.
// Writing to the key "locked" fails, so failures can be observed.
struct PutNote {
    std::string key;
    std::string value;
    bool operator==(const PutNote&) const = default;
};

}  // namespace

template <>
struct kivo_actions::ActionBinding<PutNote> {
    static constexpr std::string_view kind = "test.note";
    // The counter is shared by every test, so tests compare it against a snapshot rather than a
    // fixed value.
    static inline int encodes = 0;
    static std::string encode(const PutNote& note) {
        ++encodes;
        return nlohmann::json{{"key", note.key}, {"value", note.value}}.dump();
    }
    static kivo::Result<PutNote> decode(std::string_view json) {
        try {
            auto const parsed = nlohmann::json::parse(json);
            return PutNote{parsed.at("key").get<std::string>(), parsed.at("value").get<std::string>()};
        } catch (const nlohmann::json::exception& e) {
            // A JSON error, such as a missing field, becomes the failure message; the registry
            // test checks that this message names the missing "value".
            return kivo::fail(e.what());
        }
    }
    static kivo::Status apply(const PutNote& note, crdt::Document& doc, const ApplyContext& cx) {
        if (note.key == "locked") return kivo::fail("the key is locked");
        // Refusing an actor id that is not 16 bytes long lets the tests detect a dispatch path
        // that fails to pass the document's actor through.
        if (cx.actor.size() != 16) return kivo::fail("no actor");
        // The label is appended, so value "1" with label "Note" is stored as "1/Note", and an
        // empty label gives "2/".
        auto status = doc.put(crdt::ObjId::root(), note.key, note.value + "/" + cx.context.label);
        // The change is committed only when the write succeeded.
        if (status) doc.commit();
        return status;
    }
};

// Compilation fails here if the binding lacks any member that the concept requires.
static_assert(BoundAction<PutNote>);

namespace {

std::string note_at(crdt::Document& doc, std::string_view key) {
    auto value = doc.get(crdt::ObjId::root(), key);
    // A failed lookup, a missing key or a non-string value all read as "(none)".
    if (!value || !*value || !(*value)->as_string()) return "(none)";
    return *(*value)->as_string();
}

struct Warnings {
    std::vector<std::string> lines;
    ActionHost::LogSink sink() {
        // The lambda captures this, so the Warnings object must stay alive for as long as the host
        // may warn.
        return [this](std::string_view message, std::string_view detail) {
            lines.push_back(std::string(message) + ": " + std::string(detail));
        };
    }
};

}  // namespace

TEST(Executor, AppliesTypedActionsAndReportsApplierFailures) {
    crdt::Document doc;
    auto const actor = doc.actor();
    ActionContext context;
    context.label = "Note";
    ASSERT_TRUE(executor::dispatch_by_with_context(PutNote{"a", "1"}, doc, actor, context).has_value());
    EXPECT_EQ(note_at(doc, "a"), "1/Note");

    auto failed = executor::dispatch_by(PutNote{"locked", "x"}, doc, actor);
    ASSERT_FALSE(failed.has_value());
    // A failing applier yields code Apply, the binding's kind and the applier's own message.
    EXPECT_EQ(failed.error(), (ActionError{ActionError::Code::Apply, "test.note", "the key is locked"}));
    EXPECT_EQ(failed.error().display(), "test.note failed: the key is locked");
}

TEST(ActionRegistry, DecodesBeforeApplyingAndRejectsUnknownKinds) {
    crdt::Document doc;
    auto const actor = doc.actor();
    ActionRegistry registry;
    registry.register_bound<PutNote>();
    EXPECT_TRUE(registry.contains("test.note"));
    ActionContext const context;

    auto ok = executor::dispatch_encoded(registry, {"test.note", R"({"key":"b","value":"2"})", {}}, doc,
                                         actor, context);
    ASSERT_TRUE(ok.has_value());
    // The default context has an empty label, hence "2/".
    EXPECT_EQ(note_at(doc, "b"), "2/");

    // The heads are read after the successful dispatch, so the failures below can be checked to
    // leave them unchanged.
    auto const heads = doc.heads();
    auto bad = executor::dispatch_encoded(registry, {"test.note", R"({"key":"c"})", {}}, doc, actor, context);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ActionError::Code::Decode);
    EXPECT_EQ(bad.error().kind, "test.note");
    EXPECT_NE(bad.error().message.find("value"), std::string::npos) << bad.error().message;
    // validate only decodes: "not json" gives an error, and a complete payload passes without the
    // document being touched.
    EXPECT_FALSE(registry.validate({"test.note", "not json", {}}).has_value());
    EXPECT_TRUE(registry.validate({"test.note", R"({"key":"c","value":"3"})", {}}).has_value());

    auto unknown = executor::dispatch_encoded(registry, {"test.other", "{}", {}}, doc, actor, context);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, ActionError::Code::UnknownKind);
    EXPECT_EQ(doc.heads(), heads);  // nothing was applied by the failures
}

TEST(ActionHost, MergesContextRecordsChangesAndLogsFailures) {
    crdt::Document doc;
    ActionContext host_context;
    host_context.app_id = "org.example.host";
    host_context.host = "test";
    // The host's context supplies app_id and host, and the caller supplies only the label, so the
    // record shows the merge.
    ActionHost host(host_context);
    host.set_journal(ActionHost::Journal::Keep);
    Warnings warnings;
    host.set_log_sink(warnings.sink());

    ActionContext caller;
    caller.label = "Write";
    auto const before = doc.heads();
    host.dispatch_with_context(doc, "test.note", PutNote{"k", "v"}, caller);
    EXPECT_EQ(note_at(doc, "k"), "v/Write");
    ASSERT_EQ(host.journal().size(), 1u);
    auto const& record = host.journal().front();
    EXPECT_EQ(record.action.kind, "test.note");
    EXPECT_EQ(record.action.payload, R"({"key":"k","value":"v"})");
    EXPECT_EQ(record.context.app_id, "org.example.host");
    EXPECT_EQ(record.context.label, "Write");
    // The pending heads are read before the action runs, so they equal the heads the test captured
    // beforehand.
    EXPECT_EQ(record.heads_before, before);
    EXPECT_EQ(record.heads_after, doc.heads());
    EXPECT_NE(record.heads_after, record.heads_before);
    EXPECT_TRUE(warnings.lines.empty());

    host.dispatch_with_context(doc, "test.note", PutNote{"locked", "v"}, caller);
    // The journal still holds one record because the failed dispatch added none.
    EXPECT_EQ(host.journal().size(), 1u);  // failures are not recorded
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"action dispatch failed: test.note failed: the key is locked"});

    ActionRegistry registry;
    registry.register_bound<PutNote>();
    // "[1]" is valid JSON, but it is an array, so reading "key" throws and the failure comes out
    // as a decode error.
    host.dispatch_encoded(registry, doc, {"test.note", "[1]", {}}, caller);
    ASSERT_EQ(warnings.lines.size(), 2u);
    EXPECT_TRUE(warnings.lines[1].starts_with("action dispatch failed: cannot decode test.note: "))
        << warnings.lines[1];

    // The heads before the first dispatch are handed out exactly once.
    EXPECT_EQ(host.take_initial_heads(), before);
    // The second call returns nothing because the heads are handed out only once.
    EXPECT_EQ(host.take_initial_heads(), std::nullopt);
}

TEST(ActionHost, EncodesATypedActionOnlyForAKeptJournal) {
    crdt::Document doc;
    ActionHost host;
    // Snapshot of the shared counter, taken before any dispatch in this test.
    int const encodes = ActionBinding<PutNote>::encodes;
    host.dispatch_with_context(doc, "test.note", PutNote{"k", "v"}, ActionContext{});
    EXPECT_EQ(note_at(doc, "k"), "v/");
    EXPECT_TRUE(host.journal().empty());
    // With the journal off, dispatch never encodes the action.
    EXPECT_EQ(ActionBinding<PutNote>::encodes, encodes);

    host.set_journal(ActionHost::Journal::Keep);
    host.dispatch_with_context(doc, "test.note", PutNote{"k", "w"}, ActionContext{});
    ASSERT_EQ(host.journal().size(), 1u);
    // Keeping the journal costs exactly one encode per dispatch.
    EXPECT_EQ(ActionBinding<PutNote>::encodes, encodes + 1);
}
