/*
 * Exercises the control server end to end over real Unix sockets inside a fresh temporary folder.
 * The fixture seeds a document, starts a server, and runs drain on a separate DrainThread with an
 * executor built on a HeadlessTarget; clients reach it through ControlClient or the in-process ctl
 * command runner. The tests cover socket and folder permissions, refusal of a second instance,
 * every ctl verb, ask_instance, ctl exit codes, malformed and oversized lines, bursts split over
 * drains, the DrainReport flags, refusal of another user, view-only refusal, subscription events
 * and the dropping of a client that does not read.
 */
#include "apps/chat/src/control/control_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/control/ctl_command.h"
#include "apps/chat/src/control/drain_thread.h"
#include "apps/chat/src/control/headless_target.h"
#include "apps/chat/src/control/socket_place.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/seed.h"

namespace chat::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
protected:
    // Each test calls start once; options and permissions default to the server defaults and a
    // permissive context.
    void start(ServerOptions options = {},
               kivo_ui::PermissionContext permissions = kivo_ui::PermissionContext::permissive()) {
        std::string pattern = (fs::temp_directory_path() / "kivo-control-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern string must be writable.
        runtime = ::mkdtemp(pattern.data());
        path = socket_path(runtime.string(), "/data/dir");
        seed_demo(doc);
        auto started = ControlServer::start(
            path, [this] { ui.wake(); }, std::move(options));
        ASSERT_TRUE(started) << started.error().message;
        server = std::move(*started);
        // The target's action host belongs to the thread that drains.
        ui.start([this, permissions] {
            auto target = std::make_shared<HeadlessTarget>(doc, "u_me", permissions);
            ExecutorPorts ports = target->ports();
            // The invite port comes from the fixture field, so a test sets invite before start.
            ports.invite = invite;
            auto executor = std::make_shared<RequestExecutor>(std::move(ports));
            // The returned closure holds the target and executor, keeping them alive for as long
            // as the drain thread runs it.
            return [this, target, executor] { server->drain(*executor, doc); };
        });
    }
    // The drain thread is stopped first because its closure calls server->drain; resetting the
    // server then removes the socket before the folder goes.
    void TearDown() override {
        ui.stop();
        server.reset();
        if (!runtime.empty()) fs::remove_all(runtime);
    }

    ControlClient connect() {
        auto client = ControlClient::connect(path);
        EXPECT_TRUE(client) << client.error().message;
        return std::move(*client);
    }
    // A timeout, a closed connection or an unparsable line yields a null Json, so the expectations
    // fail instead of the test crashing.
    Json next(ControlClient& client, int timeout_ms = 5000) {
        auto line = client.read_line(timeout_ms);
        if (!line || !*line) return Json();
        auto parsed = parse_json(**line);
        return parsed ? *parsed : Json();
    }
    Json ask(ControlClient& client, const std::string& line) {
        EXPECT_TRUE(client.send_line(line));
        return next(client);
    }

    // Runs `kivo-chat ctl ARGS`; the output and error texts and the exit status.
    struct CtlRun {
        int status;
        std::string out;
        std::string err;
    };
    // Runs the command in-process with the fixture's socket path, capturing both streams in
    // temporary files.
    CtlRun ctl(std::vector<std::string_view> args) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        int const status = run_ctl(args, kivo::Result<std::string>(path), {out, err});
        auto slurp = [](std::FILE* f) {
            std::string text;
            // The writes left the file position at the end, so it is rewound before reading back.
            std::rewind(f);
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
            std::fclose(f);
            return text;
        };
        return {status, slurp(out), slurp(err)};
    }

    fs::path runtime;
    std::string path;
    // What the instance's sync answers to "invite"; none: it does not sync.
    ExecutorPorts::Invite invite;
    Document doc;
    DrainThread ui;
    std::unique_ptr<ControlServer> server;
};

// Checks a 0600 socket inside a 0700 folder, then that a second start on the same path is refused
// by the listening probe before it could unlink the live socket.
TEST_F(ServerTest, SocketIsPrivateAndASecondInstanceIsRefused) {
    start();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socket_folder(runtime.string()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto second = ControlServer::start(path, [] {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another instance already listens at " + path);
}

// Drives every verb through the command line client against the seeded demo channel c_crit.
TEST_F(ServerTest, EveryVerbThroughTheCommandLineClient) {
    start();
    auto r = ctl({"resources"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# design-crit  chat.channel:c_crit"), std::string::npos) << r.out;

    r = ctl({"resource", "chat.channel:c_crit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("actions: open, post TEXT"), std::string::npos) << r.out;

    r = ctl({"invoke", "chat.channel:c_crit", "post", "hello from ctl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dispatched: Send message\n");

    r = ctl({"dispatch", R"({"PinMessage":{"channel":"c_crit","msg":"m_open","pinned":true}})"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = ctl({"operation", R"({"OpenChannel":{"workspace":"ws_acme","channel":"c_crit"}})", "--type", "view"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "handled\n");

    r = ctl({"search", "overlay"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("chat.message:m_open#open"), std::string::npos) << r.out;

    r = ctl({"read", "c_crit", "--last", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hello from ctl"), std::string::npos) << r.out;

    r = ctl({"--json", "read", "c_crit", "--last", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto parsed = parse_json(r.out);
    ASSERT_TRUE(parsed) << r.out;
    EXPECT_EQ((*parsed)["messages"][0]["text"], "hello from ctl");

    // The document is read only after the drain thread stops, because that thread changes it.
    ui.stop();
    auto const messages = list_messages(doc, "c_crit");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const MessageInfo& m) { return m.id == "m_open" && m.pinned; }));
}

// With invite set, ask_instance returns the object the instance answered.
TEST_F(ServerTest, AskInstanceTakesOneAnswerOrSaysWhyThereIsNone) {
    invite = [] { return kivo::Result<std::string>(std::string("kivo-join:abc")); };
    start();
    auto code = ask_instance(path, Verb::Invite, Json::object(), 5000);
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, (Json{{"code", "kivo-join:abc"}}));

    // A refusal from a running instance is not a no-instance error, so the caller does not fall
    // back to doing the work itself.
    auto refused = ask_instance(path, Verb::Raise, Json::object(), 5000);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().no_instance);
    EXPECT_EQ(refused.error().message, "this instance has no window");

    // Nothing listens at this path, so the error is marked no_instance.
    auto nobody = ask_instance((runtime / "nobody.sock").string(), Verb::Invite, Json::object(), 5000);
    ASSERT_FALSE(nobody);
    EXPECT_TRUE(nobody.error().no_instance) << "so the caller does the work itself";
}

// An instance's own error maps to ctl_exit_error, malformed arguments to ctl_exit_usage, and a
// missing instance or an unresolvable socket path to ctl_exit_no_instance.
TEST_F(ServerTest, CommandLineFailuresExitAsDocumented) {
    start();
    auto r = ctl({"read", "c_gone"});
    EXPECT_EQ(r.status, ctl_exit_error);
    EXPECT_EQ(r.err, "kivo-chat ctl: no channel c_gone\n");
    EXPECT_EQ(r.out, "");

    for (std::vector<std::string_view> bad :
         std::vector<std::vector<std::string_view>>{{},
                                                    {"explode"},
                                                    {"read"},
                                                    {"read", "c", "--last", "x"},
                                                    {"dispatch", "{nope"},
                                                    {"search", "q", "--last", "2"}}) {
        r = ctl(bad);
        EXPECT_EQ(r.status, ctl_exit_usage) << r.err;
    }
    r = ctl({"--help"});
    EXPECT_EQ(r.status, 0);
    for (auto verb : {"resources", "resource ADDRESS", "invoke ADDRESS ACTION [TEXT]", "dispatch JSON",
                      "operation JSON", "search QUERY", "read CHANNEL_ID [--last N]", "watch",
                      "kivo-chat ctl invoke chat.channel:c_crit post"})
        EXPECT_NE(r.out.find(verb), std::string::npos) << verb;

    ui.stop();       // the drain thread uses the server until it has stopped
    server.reset();  // no instance any more
    r = ctl({"resources"});
    EXPECT_EQ(r.status, ctl_exit_no_instance);
    EXPECT_EQ(r.err, "kivo-chat ctl: no running kivo-chat instance for this data directory\n");
    EXPECT_EQ(run_ctl(std::vector<std::string_view>{"resources"}, kivo::fail("XDG_RUNTIME_DIR is not set"),
                      {std::tmpfile(), std::tmpfile()}),
              ctl_exit_no_instance);
}

// max_line is lowered to 4096 so a 10,000-character line is oversized; a valid request afterwards
// proves the reader resumed at the next line.
TEST_F(ServerTest, BadLinesGetAnErrorAndTheConnectionStaysUsable) {
    ServerOptions options;
    options.max_line = 4096;
    start(std::move(options));
    auto client = connect();
    Json answer = ask(client, "{not json");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["id"].is_null());
    answer = ask(client, R"({"id":"u","verb":"explode"})");
    EXPECT_EQ(answer["id"], "u");
    EXPECT_EQ(answer["error"], "unknown verb `explode`");
    // The id 9 is lost because the socket thread answers the oversized line without parsing it.
    answer = ask(client, R"({"id":9,"verb":"read","channel":")" + std::string(10'000, 'x') + "\"}");
    EXPECT_EQ(answer["error"], "request line longer than 4096 bytes");
    answer = ask(client, R"({"id":10,"verb":"read","channel":"c_crit","last":1})");
    EXPECT_EQ(answer["id"], 10);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["result"]["messages"].size(), 1u);
}

// With one request per drain, five requests sent in one write need five drains; each drain that
// reports more wakes the UI again, and the answers come back in request order on the one
// connection.
TEST_F(ServerTest, ABurstIsSpreadOverDrainsAndEveryRequestAnswered) {
    ServerOptions options;
    options.requests_per_drain = 1;
    start(std::move(options));
    auto client = connect();
    std::string burst;
    for (int id = 1; id <= 5; ++id)
        burst += R"({"id":)" + std::to_string(id) +
                 R"(,"verb":"read","channel":"c_crit","last":1})"
                 "\n";
    ASSERT_TRUE(client.send_line(burst));
    for (int id = 1; id <= 5; ++id) {
        Json const answer = next(client);
        EXPECT_EQ(answer["id"], id);
        EXPECT_EQ(answer["ok"], true);
    }
}

// The window draws after a drain only when the drain may have changed
// something: reads and refused writes draw nothing, a write does (once for
// its batch), and the limits leave the rest waiting and wake the UI again.
TEST(DrainReport, SaysWhetherABatchMayHaveChangedAnything) {
    // Calls drain on the test thread with no DrainThread; wakes counts every wake_ui call, whether
    // it comes from the socket thread or from a drain that hit its limit.
    std::string pattern = (fs::temp_directory_path() / "kivo-control-XXXXXX").string();
    fs::path const runtime = ::mkdtemp(pattern.data());
    Document doc;
    seed_demo(doc);
    std::atomic<int> wakes{0};
    ServerOptions options;
    options.requests_per_drain = 3;
    auto server = ControlServer::start(
        socket_path(runtime.string(), "/data/dir"), [&] { ++wakes; }, std::move(options));
    ASSERT_TRUE(server) << server.error().message;
    HeadlessTarget writer(doc, "u_me", kivo_ui::PermissionContext::permissive());
    HeadlessTarget reader(doc, "u_me", kivo_ui::PermissionContext::view_only());
    RequestExecutor const may_write(writer.ports());
    RequestExecutor const read_only(reader.ports());
    auto client = ControlClient::connect((*server)->path());
    ASSERT_TRUE(client) << client.error().message;

    // Sends `lines` at once and drains until the socket thread has handed
    // them over; the first drain that found any.
    auto send = [&](const std::string& lines, const RequestExecutor& executor) {
        int const before = wakes;
        EXPECT_TRUE(client->send_line(lines));
        for (int i = 0; i < 5000 && wakes == before; ++i) std::this_thread::sleep_for(1ms);
        return (*server)->drain(executor, doc);
    };
    std::string const read = R"({"id":1,"verb":"read","channel":"c_crit","last":1})";
    std::string const post =
        R"({"id":2,"verb":"dispatch","action":{"SendMessage":{"channel":"c_crit","id":"m_drain","author":"u_me","ts":1,"text":"hi"}}})";

    // Five reads with a limit of 3: three run, more is set, and reads change nothing.
    DrainReport report = send(read + "\n" + read + "\n" + read + "\n" + read + "\n" + read, may_write);
    EXPECT_EQ(report.executed, 3u);
    EXPECT_TRUE(report.more);
    EXPECT_FALSE(report.changed);
    int const woken = wakes;
    // The remaining two run, the queue empties below the limit, so more stays false and no wake
    // follows.
    report = (*server)->drain(may_write, doc);
    EXPECT_EQ(report.executed, 2u);
    EXPECT_FALSE(report.more);
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(wakes, woken) << "nothing more waits: no wake";

    // The view-only executor refuses the post, so the drain reports no change.
    report = send(post, read_only);
    EXPECT_EQ(report.executed, 1u);
    EXPECT_FALSE(report.changed) << "a refused write changes nothing";
    // One successful post in the batch is enough to mark the whole drain as changed.
    report = send(read + "\n" + post, may_write);
    EXPECT_EQ(report.executed, 2u);
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(list_messages(doc, "c_crit").back().id, "m_drain");
    server->reset();
    fs::remove_all(runtime);
}

// The credential hook reports a different uid, so the server sends one refusal line and closes the
// connection.
TEST_F(ServerTest, AnotherUsersConnectionIsRefused) {
    ServerOptions options;
    options.credentials = [](int) -> kivo::Result<PeerCredential> {
        return PeerCredential{4242, ::getuid() + 1, 0};
    };
    start(std::move(options));
    auto client = connect();
    Json const answer = next(client);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "connection from user " + std::to_string(::getuid() + 1) + " refused");
    (void)client.send_line(R"({"id":1,"verb":"resources"})");
    auto closed = client.read_line(5000);
    EXPECT_FALSE(closed);  // the instance hung up

    // ctl sees the same refusal and exits with the error status rather than the no-instance one.
    auto r = ctl({"resources"});
    EXPECT_EQ(r.status, ctl_exit_error);
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

// A view-only instance refuses the write but still answers reads, and the change count stays the
// same once the drain thread has stopped.
TEST_F(ServerTest, ViewOnlyInstanceRefusesWritesOverTheSocket) {
    start({}, kivo_ui::PermissionContext::view_only());
    auto const changes = doc.change_count();
    auto r = ctl({"invoke", "chat.channel:c_crit", "post", "hello"});
    EXPECT_EQ(r.status, ctl_exit_error);
    EXPECT_EQ(r.err, "kivo-chat ctl: " + std::string(view_only_error) + "\n");
    r = ctl({"read", "c_crit"});
    EXPECT_EQ(r.status, 0);
    ui.stop();
    EXPECT_EQ(doc.change_count(), changes);
}

// max_output is lowered to 64 KiB so a client that never reads is dropped quickly.
TEST_F(ServerTest, SubscribersHearOfEachChangeAndSlowReadersAreDropped) {
    ServerOptions options;
    options.max_output = 64 * 1024;
    start(std::move(options));
    auto watcher = connect();
    Json answer = ask(watcher, R"({"id":"w","verb":"subscribe"})");
    EXPECT_EQ(answer["result"]["subscribed"], true);

    auto writer = connect();
    answer = ask(writer,
                 R"({"id":1,"verb":"invoke","address":"chat.channel:c_crit","action":"post","text":"hi"})");
    EXPECT_EQ(answer["ok"], true);
    // The event carries the subscribe request's id "w" and the names changed by the post.
    Json const event = next(watcher);
    EXPECT_EQ(event["id"], "w");
    EXPECT_EQ(event["event"], "changed");
    EXPECT_EQ(event["changed"], Json::array({"messages:c_crit"}));
    answer = ask(writer, R"({"id":2,"verb":"read","channel":"c_crit","last":1})");
    // A short wait sees no event after a read, because a drain that only reads sends none.
    EXPECT_EQ(next(watcher, 300), Json());  // reading changes nothing

    // A client that asks and never reads is cut off; the others go on.
    auto slow = connect();
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += R"({"id":1,"verb":"resources"})"
                 "\n";
    EXPECT_TRUE(slow.send_line(burst));
    // The pause lets the slow client's burst be queued before the writer's request, so the
    // writer's answer comes only after those requests are handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The slow client's requests queued first are answered first; a
    // sanitizer build takes seconds for them.
    EXPECT_TRUE(writer.send_line(R"({"id":3,"verb":"read","channel":"c_crit","last":1})"));
    answer = next(writer, 60000);
    EXPECT_EQ(answer["ok"], true);
    // The slow client's connection was cut before all 200 answers went out, so it reads fewer
    // lines than it asked for.
    int answers = 0;
    for (;;) {
        auto line = slow.read_line(5000);
        if (!line || !*line) break;
        ++answers;
    }
    EXPECT_LT(answers, 200);
}

}  // namespace
}  // namespace chat::control
