// bench-control: round trips through the control socket to an idle window.
//
//   read_50_p50 / read_50_p99   a `read` of the last 50 messages of a channel,
//                               request written to answer parsed, in ms
//   send_1000s_worst_drain      the longest drain of a frame while 1,000
//                               SendMessage dispatches a second arrive, in ms
//   send_dispatch_at_N_messages one SendMessage dispatch (median of 100)
//                               once the workspace holds about N messages,
//                               in ms: the ceiling of any sustained rate
//
// The "window" is a thread that sleeps until the socket wakes it and then
// drains, as an idle frame loop does; the document is the demo seed with a
// channel of 200 messages.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/control/control_server.h"
#include "apps/chat/src/control/drain_thread.h"
#include "apps/chat/src/control/headless_target.h"
#include "apps/chat/src/control/socket_place.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/seed.h"

namespace {

using namespace chat;
using namespace chat::control;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto const index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[index];
}

std::string next_line(ControlClient& client) {
    auto line = client.read_line(10'000);
    if (!line || !*line) {
        std::fprintf(stderr, "bench-control: no answer\n");
        std::exit(1);
    }
    return **line;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "bench-control-XXXXXX").string();
    fs::path const runtime = ::mkdtemp(pattern.data());

    Document doc;
    seed_demo(doc);
    for (int i = 0; i < 200; ++i) {
        (void)apply_chat_action(doc,
                                {ChatAction::SendMessage{"c_crit",
                                                         "m_bench_" + std::to_string(i),
                                                         "u_lena",
                                                         1782472000 + i,
                                                         "Bench message number " + std::to_string(i) +
                                                             " with a sentence of ordinary length in it.",
                                                         std::nullopt,
                                                         std::nullopt,
                                                         {},
                                                         std::nullopt}});
        doc.commit();
    }
    DrainThread window;
    std::atomic<double> worst_drain{0};
    auto server = ControlServer::start(socket_path(runtime.string(), "bench"), [&] { window.wake(); });
    if (!server) {
        std::fprintf(stderr, "bench-control: %s\n", server.error().message.c_str());
        return 1;
    }
    ControlServer& control = **server;
    window.start([&] {
        // The target's action host belongs to the thread that drains.
        auto target = std::make_shared<HeadlessTarget>(doc, "u_me", kivo_ui::PermissionContext::permissive());
        auto executor = std::make_shared<RequestExecutor>(target->ports());
        return [&, target, executor] {
            auto const start = Clock::now();
            control.drain(*executor, doc);
            double const took = ms(Clock::now() - start);
            if (took > worst_drain.load()) worst_drain.store(took);
        };
    });
    auto client = ControlClient::connect((*server)->path());
    if (!client) return 1;

    std::string const read = R"({"id":1,"verb":"read","channel":"c_crit","last":50})";
    for (int i = 0; i < 50; ++i) {  // warm the caches
        (void)client->send_line(read);
        (void)next_line(*client);
    }
    std::vector<double> round_trips;
    for (int i = 0; i < 2000; ++i) {
        auto const start = Clock::now();
        (void)client->send_line(read);
        auto const answer = next_line(*client);
        round_trips.push_back(ms(Clock::now() - start));
        if (answer.find("\"ok\":true") == std::string::npos) return 1;
    }
    std::printf("read_50_p50 %.3f ms\n", percentile(round_trips, 0.50));
    std::printf("read_50_p99 %.3f ms\n", percentile(round_trips, 0.99));

    // 1,000 sends a second for two seconds, one per millisecond; answers are
    // read as they come, without waiting for them, so the socket never backs up.
    worst_drain.store(0);
    auto const start = Clock::now();
    int answered = 0;
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        std::string const line =
            R"({"id":2,"verb":"dispatch","action":{"SendMessage":{"channel":"c_crit","id":"m_s)" +
            std::to_string(i) +
            R"(","author":"u_me","ts":1782477600,"text":"fast","parent":null,"attachment":null,"mentions":[],"reference":null}}})";
        (void)client->send_line(line);
        while (true) {
            auto ready = client->read_line(0);
            if (!ready || !*ready) break;
            ++answered;
            refused += (*ready)->find("\"ok\":false") != std::string::npos;
        }
    }
    while (answered < 2000) {
        refused += next_line(*client).find("\"ok\":false") != std::string::npos;
        ++answered;
    }
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("send_rate %.0f per_s\n", 2000 / seconds);
    std::printf("send_refused %d count\n", refused);
    std::printf("send_1000s_worst_drain %.3f ms\n", worst_drain.load());

    window.stop();
    server->reset();
    fs::remove_all(runtime);

    // What one SendMessage dispatch costs as the workspace grows: the
    // ceiling of any sustained send rate, whatever the socket does.
    HeadlessTarget target(doc, "u_me", kivo_ui::PermissionContext::permissive());
    RequestExecutor const executor(target.ports());
    int next = 0;
    int count = int(list_messages(doc, "c_crit").size());
    for (int size : {2500, 5000, 10000}) {
        while (count < size - 100) {
            for (int i = 0; i < 500; ++i, ++count) {
                std::string const id = "m_grow" + std::to_string(next++);
                (void)apply_chat_action(doc, {ChatAction::SendMessage{"c_crit",
                                                                      id,
                                                                      "u_lena",
                                                                      1782472000,
                                                                      "growing",
                                                                      std::nullopt,
                                                                      std::nullopt,
                                                                      {},
                                                                      std::nullopt}});
            }
            doc.commit();
        }
        std::vector<double> took;
        for (int i = 0; i < 100; ++i) {
            auto request = parse_request(
                R"({"id":3,"verb":"dispatch","action":{"SendMessage":{"channel":"c_crit","id":"m_cost)" +
                std::to_string(size) + "_" + std::to_string(i) +
                R"(","author":"u_me","ts":1782477600,"text":"fast"}}})");
            if (!request) return 1;
            auto const start = Clock::now();
            if (!executor.execute(*request)) return 1;
            took.push_back(ms(Clock::now() - start));
            ++count;
        }
        std::printf("send_dispatch_at_%d_messages %.3f ms\n", size, percentile(took, 0.5));
    }
    return 0;
}
