/*
 * Drives RequestExecutor as the socket would, through a HeadlessTarget over a seeded demo
 * document. The permissive context is the default, and a view-only subclass covers refusals. Each
 * test sends requests through run, ok or error and checks the JSON answer, then the document
 * through the read model. Comparing doc.change_count() before and after shows that failing or
 * refused requests leave the document untouched. Raise and invite get their ports set per test, to
 * show both the empty-port error and the answer a set port gives.
 */
#include "apps/chat/src/control/request_executor.h"

#include <gtest/gtest.h>

#include "apps/chat/src/control/headless_target.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/read_model_json.h"
#include "apps/chat/src/doc/seed.h"

namespace chat::control {
namespace {

// A demo workspace driven through the executor as the socket drives it.
class ExecutorTest : public ::testing::Test {
protected:
    // doc is declared before target and executor, so it exists when target takes it and executor
    // copies target's ports; seed_demo runs after all three are built.
    explicit ExecutorTest(kivo_ui::PermissionContext permissions = kivo_ui::PermissionContext::permissive())
        : target(doc, "u_me", permissions), executor(target.ports()) {
        seed_demo(doc);
    }

    kivo::Result<Json> run(Verb verb, Json params = Json::object()) {
        // Every request carries id 1; execute reads only the verb and params.
        return executor.execute(Request{1, verb, std::move(params)});
    }
    Json ok(Verb verb, Json params = Json::object()) {
        auto result = run(verb, std::move(params));
        // A failure is recorded with its error text, and a null Json is returned so later checks
        // on it fail too.
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? *result : Json();
    }
    std::string error(Verb verb, Json params = Json::object()) {
        auto result = run(verb, std::move(params));
        EXPECT_FALSE(result);
        // A request that unexpectedly succeeds records a failure and gives an empty message.
        return result ? std::string() : result.error().message;
    }
    // Looks only in c_crit and gives nullopt when the id is absent; callers dereference the result
    // directly.
    std::optional<MessageInfo> message(std::string_view id) {
        for (auto& m : list_messages(doc, "c_crit"))
            if (m.id == id) return m;
        return std::nullopt;
    }

    Document doc;
    HeadlessTarget target;
    RequestExecutor executor;
};

TEST_F(ExecutorTest, ListsResourcesAndFindsOneByAddress) {
    Json const all = ok(Verb::Resources);
    ASSERT_TRUE(all["resources"].is_array());
    // The first resource is a workspace and the last is the people resource, which pins the order
    // of all_resources.
    EXPECT_EQ(all["resources"][0]["kind"], "chat.workspace");
    EXPECT_EQ(all["resources"].back()["address"], "chat.people");

    Json const channel = ok(Verb::Resource, {{"address", "chat.channel:c_crit"}});
    EXPECT_EQ(channel["label"], "# design-crit");
    std::vector<std::string> names;
    for (auto const& a : channel["actions"]) names.push_back(a["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "post"), names.end());
    // The last action of a channel is expected to be the destructive one.
    EXPECT_EQ(channel["actions"].back()["destructive"], true);

    EXPECT_EQ(error(Verb::Resource, {{"address", "chat.channel:c_gone"}}),
              "no resource at chat.channel:c_gone");
    // A missing address is reported as the wrong type, since required_text treats absent and
    // non-text alike.
    EXPECT_EQ(error(Verb::Resource), "\"address\" must be a text");
}

TEST_F(ExecutorTest, InvokesActionsByAddressAndName) {
    Json const posted =
        ok(Verb::Invoke, {{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", "hello"}});
    EXPECT_EQ(posted["dispatched"], "Send message");
    auto const messages = list_messages(doc, "c_crit");
    EXPECT_EQ(messages.back().text, "hello");
    EXPECT_EQ(messages.back().author, "u_me");

    ok(Verb::Invoke, {{"address", "chat.message:m_open"}, {"action", "pin"}});
    EXPECT_TRUE(message("m_open")->pinned);

    // A navigation action runs through the operation handler.
    Json const opened = ok(Verb::Invoke, {{"address", "chat.channel:c_crit"}, {"action", "open"}});
    // A navigation answer comes from run_operation (handled) rather than from run_action
    // (dispatched).
    EXPECT_EQ(opened["handled"], true);
    EXPECT_EQ(target.navigation().current_channel, "c_crit");

    struct Case {
        Json params;
        const char* error;
    };
    const Case cases[] = {
        {{{"address", "chat.channel:c_crit"}, {"action", "explode"}},
         "no action `explode` at chat.channel:c_crit"},
        {{{"address", "chat.channel:c_gone"}, {"action", "post"}}, "no resource at chat.channel:c_gone"},
        {{{"address", "chat.channel:c_crit"}, {"action", "has space"}}, nullptr},
        {{{"address", "chat.channel:c_crit"}}, "\"action\" must be a text"},
        {{{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", 5}}, "\"text\" must be a text"},
    };
    // None of the failing invocations below may change the document.
    auto const changes = doc.change_count();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto message = error(Verb::Invoke, c.params);
        if (c.error) {
            EXPECT_EQ(message, c.error);
        }
    }
    EXPECT_EQ(doc.change_count(), changes);
}

TEST_F(ExecutorTest, DispatchesTheExactActionJson) {
    // The full action JSON, including nested work state and trace, must decode and be applied as
    // written, as the since and trace label checks show.
    auto parsed = parse_json(
        R"({"SetAgentWork":{"channel":"c_crit","msg":"m_me1","work":{"state":{"state":"doing","did":"read","about":"the brief"},"since":7,"trace":[{"id":"s1","sequence":1,"resource":"chat.channel:c_crit","label":"Read the channel","outcome":{"outcome":"applied"}}]},"say":null}})");
    ASSERT_TRUE(parsed);
    Json const answer = ok(Verb::Dispatch, {{"action", *parsed}});
    EXPECT_EQ(answer["dispatched"], "Update agent work");
    auto const work = message("m_me1")->work;
    ASSERT_TRUE(work);
    EXPECT_EQ(work->since, 7);
    ASSERT_EQ(work->trace.size(), 1u);
    EXPECT_EQ(work->trace[0].label, "Read the channel");

    auto const changes = doc.change_count();
    EXPECT_EQ(error(Verb::Dispatch, {{"action", {{"Explode", Json::object()}}}})
                  .rfind("unknown variant `Explode`", 0),
              0u);
    EXPECT_EQ(error(Verb::Dispatch, {{"action", {{"PinMessage", {{"channel", "c_crit"}}}}}}),
              "missing field `msg`");
    // An absent member is reported by required_member as missing rather than as the wrong type.
    EXPECT_EQ(error(Verb::Dispatch), "missing \"action\"");
    EXPECT_EQ(doc.change_count(), changes);
}

TEST_F(ExecutorTest, PerformsOperationsWithTheirType) {
    Json const open = {{"OpenChannel", {{"workspace", "ws_acme"}, {"channel", "c_crit"}}}};
    target.host();  // the navigation starts on the built default
    ok(Verb::Operation, {{"operation", {{"OpenWorkspace", {{"workspace", "ws_acme"}}}}}});
    // Opening a workspace alone leaves no channel current.
    EXPECT_EQ(target.navigation().current_channel, "");
    ok(Verb::Operation, {{"operation", open}});
    EXPECT_EQ(target.navigation().current_channel, "c_crit");

    // These messages come from the operation handler: the executor lets an Effect through under a
    // permissive context, and the handler then refuses navigation under any type but View.
    EXPECT_EQ(error(Verb::Operation, {{"operation", open}, {"type", "effect"}}),
              "Chat navigation requires a View operation");
    EXPECT_EQ(error(Verb::Operation, {{"operation", open}, {"type", "query"}}),
              "operation kind chat.operation is not handled");
    EXPECT_EQ(error(Verb::Operation, {{"operation", open}, {"type", "sideways"}})
                  .rfind("unknown operation type", 0),
              0u);
    // A channel that does not exist is refused by the handler, not by the executor.
    EXPECT_EQ(error(Verb::Operation,
                    {{"operation", {{"OpenChannel", {{"workspace", "ws_acme"}, {"channel", "c_gone"}}}}}}),
              "conversation no longer exists");
    // The type travels: an import announced as a view is refused as such.
    EXPECT_EQ(error(Verb::Operation,
                    {{"operation", {{"ImportAttachment", {{"channel", "c_crit"}, {"path", "/tmp/x"}}}}},
                     {"type", "view"}}),
              "attachment import requires an Effect operation");
}

TEST_F(ExecutorTest, SearchesPageByPageWithACursor) {
    // Thirty new messages make the search span more than one page, and the two pages together must
    // hold exactly the 30 hits.
    for (int i = 0; i < 30; ++i)
        ok(Verb::Invoke,
           {{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", "zebra " + std::to_string(i)}});
    Json first = ok(Verb::Search, {{"query", "zebra"}});
    ASSERT_FALSE(first["hits"].empty());
    ASSERT_TRUE(first["next"].is_string()) << first.dump();
    std::size_t const total = first["total"];
    // Passing back the "next" token continues the same result set: it does not restart, it gives
    // different hits and it reports the same total.
    Json second = ok(Verb::Search, {{"query", "zebra"}, {"cursor", first["next"]}});
    EXPECT_EQ(second["restarted"], false);
    EXPECT_NE(second["hits"][0], first["hits"][0]);
    EXPECT_EQ(second["total"], total);
    EXPECT_EQ(first["hits"].size() + second["hits"].size(), 30u);

    Json const person = ok(Verb::Search, {{"query", "Lena"}});
    // A person's hit is addressed to its "open" action.
    EXPECT_EQ(person["hits"][0]["address"], "chat.person:u_lena#open");

    // A token of the wrong shape is refused by decode_cursor before any search runs.
    EXPECT_EQ(error(Verb::Search, {{"query", "zebra"}, {"cursor", "garbage"}}),
              "malformed search cursor `garbage`");
    // A cursor of another catalog starts over rather than skipping hits.
    Json const stale = ok(Verb::Search, {{"query", "zebra"}, {"cursor", "20.1"}});
    EXPECT_EQ(stale["restarted"], true);
}

TEST_F(ExecutorTest, ReadsAChannelAsTheReadModel) {
    // The read model's own list is the reference the verb's answer must match.
    auto const all = list_messages(doc, "c_crit");
    Json const read = ok(Verb::Read, {{"channel", "c_crit"}});
    ASSERT_EQ(read["messages"].size(), all.size());
    EXPECT_EQ(read["messages"][1]["id"], "m_concept");
    EXPECT_EQ(read["messages"][1]["attachment"]["Image"]["name"], "call-overlay-v3.png");
    EXPECT_EQ(read["messages"][0]["reactions"][0]["emoji"], "🎉");

    // The last few are read alone, and read exactly as the whole list reads them.
    Json const last = ok(Verb::Read, {{"channel", "c_crit"}, {"last", 2}});
    ASSERT_EQ(last["messages"].size(), 2u);
    Json tail = Json::array();
    // The last two entries of the read model, turned into JSON, must equal the trimmed answer
    // exactly.
    for (auto it = all.end() - 2; it != all.end(); ++it) tail.push_back(*it);
    EXPECT_EQ(last["messages"], tail);
    // A channel nobody wrote in has no list yet.
    EXPECT_EQ(ok(Verb::Read, {{"channel", "c_standup"}, {"last", 5}})["messages"], Json::array());
    // A count above the size reads every message, and a count of 0 reads none.
    EXPECT_EQ(ok(Verb::Read, {{"channel", "c_crit"}, {"last", 1000}})["messages"].size(), all.size());
    EXPECT_EQ(ok(Verb::Read, {{"channel", "c_crit"}, {"last", 0}})["messages"].size(), 0u);

    EXPECT_EQ(error(Verb::Read, {{"channel", "c_gone"}}), "no channel c_gone");
    // A negative count is refused by optional_count with this exact text.
    EXPECT_EQ(error(Verb::Read, {{"channel", "c_crit"}, {"last", -1}}),
              "\"last\" must be a whole number from 0 on");
}

TEST_F(ExecutorTest, RaiseNeedsAWindow) {
    // The target's ports leave raise empty, so the fixture's executor has no window.
    EXPECT_EQ(error(Verb::Raise), "this instance has no window");
    bool raised = false;
    ExecutorPorts ports = target.ports();
    ports.raise = [&] { raised = true; };
    RequestExecutor windowed(std::move(ports));
    auto answer = windowed.execute(Request{1, Verb::Raise, Json::object()});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["raised"], true);
    EXPECT_TRUE(raised);
}

TEST_F(ExecutorTest, InviteAsksTheSyncForACode) {
    EXPECT_EQ(error(Verb::Invite), "this instance does not sync with other machines");
    // Each case pairs what the invite port gives with the answer expected: a code is wrapped as
    // {"code": ...}, and a failure passes on its message.
    struct Case {
        const char* name;
        kivo::Result<std::string> made;
        kivo::Result<Json> want;
    };
    const Case cases[] = {
        {"a code", std::string("kivo-join:abc"), Json{{"code", "kivo-join:abc"}}},
        {"the reason there is none", kivo::fail("sync cannot start"), kivo::fail("sync cannot start")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorPorts ports = target.ports();
        // The port returns a copy of the case's result on each call.
        ports.invite = [&] { return c.made; };
        RequestExecutor syncing(std::move(ports));
        auto answer = syncing.execute(Request{1, Verb::Invite, Json::object()});
        ASSERT_EQ(answer.has_value(), c.want.has_value());
        if (answer)
            EXPECT_EQ(*answer, *c.want);
        else
            EXPECT_EQ(answer.error().message, c.want.error().message);
    }
}

// Shares the fixture but builds the target with a view-only permission context.
class ViewOnlyExecutorTest : public ExecutorTest {
protected:
    ViewOnlyExecutorTest() : ExecutorTest(kivo_ui::PermissionContext::view_only()) {}
};

TEST_F(ViewOnlyExecutorTest, RefusesEveryWriteButStillReadsAndNavigates) {
    auto const changes = doc.change_count();
    Json const pin = {{"PinMessage", {{"channel", "c_crit"}, {"msg", "m_open"}, {"pinned", true}}}};
    // A dispatched action, a posted or deleted message and an import sent without a type are all
    // refused with the same text, and the document count stays unchanged.
    EXPECT_EQ(error(Verb::Dispatch, {{"action", pin}}), view_only_error);
    EXPECT_EQ(error(Verb::Invoke, {{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", "hi"}}),
              view_only_error);
    EXPECT_EQ(error(Verb::Invoke, {{"address", "chat.message:m_open"}, {"action", "delete"}}),
              view_only_error);
    EXPECT_EQ(error(Verb::Operation,
                    {{"operation", {{"ImportAttachment", {{"channel", "c_crit"}, {"path", "/tmp/x"}}}}}}),
              view_only_error);
    EXPECT_EQ(doc.change_count(), changes);

    // A join code makes a member with full access: none is handed out.
    ExecutorPorts ports = target.ports();
    bool invited = false;
    // The flag shows that the check comes before the port: the port is never asked for a code.
    ports.invite = [&]() -> kivo::Result<std::string> {
        invited = true;
        return std::string("kivo-join:abc");
    };
    auto invite = RequestExecutor(std::move(ports)).execute(Request{1, Verb::Invite, Json::object()});
    ASSERT_FALSE(invite);
    EXPECT_EQ(invite.error().message, view_only_error);
    EXPECT_FALSE(invited);

    // Reads, the resource list and navigation through "open" still succeed view-only and still
    // leave the document unchanged.
    ok(Verb::Read, {{"channel", "c_crit"}});
    ok(Verb::Resources);
    ok(Verb::Invoke, {{"address", "chat.channel:c_crit"}, {"action", "open"}});
    EXPECT_EQ(doc.change_count(), changes);
}

}  // namespace
}  // namespace chat::control
