// A small program around the endpoint, so that tests can put real peers in
// real processes and network namespaces: one that listens and echoes, one
// that dials and checks the echo (or a stranger that is not let in).
//
//   p2p-harness listen [--seed N] [--allow HEX]... [--bind IP:PORT]
//       Prints "addr <address JSON>", then "accepted <node id>" for every
//       connection it accepts. On each one it reads length-prefixed records
//       (u32 little-endian) from the first stream and sends each back on a
//       stream of its own. Runs until its standard input closes.
//   p2p-harness dial <address JSON> [--seed N] [--frames N] [--size BYTES]
//       Connects, sends the records, waits for all of them to come back and
//       prints "ok <set-up ms>", or "error <text>" (exit status 1).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/p2p/endpoint.h"
#include "platform/p2p/oneshot.h"
#include "platform/p2p/runtime.h"

namespace {

using namespace kivo::p2p;
using namespace std::chrono_literals;

constexpr const char* kAlpn = "kivo-harness/0";

std::mutex g_out_lock;

void say(const std::string& line) {
    std::lock_guard lock(g_out_lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Options {
    std::string mode;
    std::string ticket;
    std::optional<SecretKey> key;
    std::vector<NodeId> allow;
    bool filtered = false;
    std::optional<asio::ip::udp::endpoint> bind;
    int frames = 10;
    std::size_t size = 1000;
};

std::optional<Options> parse(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options o;
    o.mode = argv[1];
    int i = 2;
    if (o.mode == "dial") {
        if (argc < 3) return std::nullopt;
        o.ticket = argv[i++];
    } else if (o.mode != "listen") {
        return std::nullopt;
    }
    for (; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--seed") {
            std::array<std::uint8_t, 32> seed{};
            seed.fill(static_cast<std::uint8_t>(std::atoi(value.c_str())));
            o.key = SecretKey::from_seed(seed);
        } else if (flag == "--allow") {
            auto id = NodeId::from_hex(value);
            if (!id) return std::nullopt;
            o.allow.push_back(*id);
            o.filtered = true;
        } else if (flag == "--bind") {
            auto addr = parse_socket_addr(value);
            if (!addr) return std::nullopt;
            o.bind = *addr;
        } else if (flag == "--frames") {
            o.frames = std::atoi(value.c_str());
        } else if (flag == "--size") {
            o.size = static_cast<std::size_t>(std::atoll(value.c_str()));
        } else {
            return std::nullopt;
        }
    }
    if (i != argc) return std::nullopt;
    return o;
}

Bytes with_length(Bytes body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes out(4 + body.size());
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
    return out;
}

// Reads length-prefixed records from `in` and hands each to `each`; `end`
// runs once with the reason the stream ended ("" for a clean end).
struct RecordLoop : std::enable_shared_from_this<RecordLoop> {
    RecvStream in;
    std::function<void(Bytes)> each;
    std::function<void(std::string)> end;

    RecordLoop(RecvStream stream, std::function<void(Bytes)> on_record,
               std::function<void(std::string)> on_end)
        : in(std::move(stream)), each(std::move(on_record)), end(std::move(on_end)) {}

    void next() {
        in.read_exact(4, [self = shared_from_this()](kivo::Result<Bytes> head) {
            if (!head) return self->end(head.error().message);
            const std::uint32_t n =
                (*head)[0] | (*head)[1] << 8 | (*head)[2] << 16 | std::uint32_t((*head)[3]) << 24;
            self->in.read_exact(n, [self](kivo::Result<Bytes> body) {
                if (!body) return self->end(body.error().message);
                self->each(std::move(*body));
                self->next();
            });
        });
    }
};

int listen(std::shared_ptr<Endpoint> endpoint) {
    endpoint->serve({kAlpn}, [](Connection conn) {
        say("accepted " + conn.remote_node_id().to_hex());
        conn.open_uni([conn](kivo::Result<SendStream> out) {
            if (!out) return;
            conn.accept_uni([out = *out](kivo::Result<RecvStream> in) {
                if (!in) return;
                auto loop = std::make_shared<RecordLoop>(
                    *in,
                    [out](Bytes record) { out.write(with_length(std::move(record)), [](kivo::Status) {}); },
                    [out](std::string) { out.finish(); });
                loop->next();
            });
        });
    });
    say("addr " + to_json(endpoint->addr()));
    // The test ends the listener by closing its standard input.
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

int dial(std::shared_ptr<Endpoint> endpoint, const Options& options) {
    auto peer = parse_endpoint_addr(options.ticket);
    if (!peer) {
        say("error " + peer.error().message);
        return 1;
    }
    auto [tx, rx] = make_oneshot<std::string>();
    auto answer = std::make_shared<OneshotSender<std::string>>(std::move(tx));
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto reply = [answer, once](std::string text) {
        if (!once->exchange(true)) answer->send(std::move(text));
    };
    const auto start = std::chrono::steady_clock::now();
    endpoint->connect(*peer, kAlpn, [reply, start, options](kivo::Result<Connection> conn) {
        if (!conn) return reply("error " + conn.error().message);
        const double setup_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (options.frames == 0) return reply("ok " + std::to_string(setup_ms));
        auto received = std::make_shared<int>(0);
        conn->accept_uni([reply, received, options, setup_ms](kivo::Result<RecvStream> in) {
            if (!in) return reply("error " + in.error().message);
            auto loop = std::make_shared<RecordLoop>(
                *in,
                [reply, received, options, setup_ms](Bytes record) {
                    if (record.size() != options.size) return reply("error echo has the wrong size");
                    if (++*received == options.frames) reply("ok " + std::to_string(setup_ms));
                },
                [reply](std::string why) { reply("error echo ended: " + why); });
            loop->next();
        });
        conn->open_uni([reply, options](kivo::Result<SendStream> out) {
            if (!out) return reply("error " + out.error().message);
            for (int i = 0; i < options.frames; ++i)
                out->write(with_length(Bytes(options.size, static_cast<std::uint8_t>(i))),
                           [](kivo::Status) {});
        });
    });
    auto text = rx.wait_for(60s).value_or("error no answer in time");
    say(text);
    return text.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fputs(
            "usage: p2p-harness listen|dial <address JSON> [--seed N] [--allow HEX]... [--bind IP:PORT] "
            "[--frames N] [--size BYTES]\n",
            stderr);
        return 2;
    }
    auto runtime = Runtime::create(2);
    if (!runtime) return 1;
    EndpointConfig config;
    config.secret_key = options->key;
    if (options->bind) config.bind_address = *options->bind;
    config.handshake_timeout = 5s;
    if (options->filtered) {
        auto allowed = options->allow;
        config.accept_filter = [allowed](const NodeId& id) {
            return std::find(allowed.begin(), allowed.end(), id) != allowed.end();
        };
    }
    auto bound = Endpoint::bind((*runtime)->context(), config);
    if (!bound) {
        say("error " + bound.error().message);
        return 1;
    }
    auto endpoint = *bound;
    int status = options->mode == "listen" ? listen(endpoint) : dial(endpoint, *options);
    auto [closed_tx, closed_rx] = make_oneshot<bool>();
    endpoint->close([tx = std::make_shared<decltype(closed_tx)>(std::move(closed_tx))] { tx->send(true); });
    closed_rx.wait_for(2s);
    (*runtime)->shutdown();
    return status;
}
