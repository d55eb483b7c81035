// Figures of the peer-to-peer media path on loopback: connection set-up,
// one-way latency of audio-like frames, throughput of small and of 2 MiB
// frames and CPU time per frame; the throughput also across a veth pair
// (Ethernet-sized datagrams) where namespaces can be made. Prints "name value unit" per line; each figure is
// the median of several runs.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/chat/src/media/peer_media_transport.h"
#include "platform/p2p/oneshot.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using chat::MediaFrame;
using chat::PeerMediaTransport;

constexpr int run_count = 5;
// How long a user's thread waits when its queue is full or empty: short
// enough that neither queue runs dry, without spinning on the two cores the
// network side needs.
constexpr auto idle_poll = 50us;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto tv = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

chat::PeerTransportOptions loopback() {
    chat::PeerTransportOptions options;
    options.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    return options;
}

std::unique_ptr<PeerMediaTransport> make_transport(const chat::PeerTransportOptions& options) {
    auto transport = PeerMediaTransport::create(options);
    if (!transport) {
        std::fprintf(stderr, "bench-p2p: %s\n", transport.error().message.c_str());
        std::exit(1);
    }
    return std::move(*transport);
}

// Two users' transports, each knowing the other, with a warm connection.
struct Pair {
    std::unique_ptr<PeerMediaTransport> a;
    std::unique_ptr<PeerMediaTransport> b;

    Pair(std::unique_ptr<PeerMediaTransport> first, std::unique_ptr<PeerMediaTransport> second)
        : a(std::move(first)), b(std::move(second)) {
        a->connect(*b->ticket());
        a->add_peer("u_b");
        b->connect(*a->ticket());
        b->add_peer("u_a");
        // Warm the connection up so that set-up is not part of the figures.
        MediaFrame hello{"u_a", {1}, chat::MediaTimestamp(0), 0, chat::MediaKind::Microphone};
        a->send(hello);
        auto deadline = Clock::now() + 5s;
        while (b->poll().empty() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
};

using PairMaker = std::function<Pair()>;

Pair loopback_pair() {
    return Pair(make_transport(loopback()), make_transport(loopback()));
}

// Two network namespaces joined by a veth pair (MTU 1500): a path that
// leaves the host as far as the endpoint can tell, so datagrams are
// Ethernet-sized. Needs root and iproute2; ready() says whether it worked.
class VethPath {
public:
    VethPath() {
        const std::string tag = std::to_string(::getpid() % 100000);
        m_a = "kivo-bench-a-" + tag;
        m_b = "kivo-bench-b-" + tag;
        const std::string script =
            "set -e; ip netns add " + m_a + "; ip netns add " + m_b + "; ip link add kba" + tag + " netns " +
            m_a + " type veth peer name kbb" + tag + " netns " + m_b + "; ip -n " + m_a +
            " addr add 10.233.0.1/24 dev kba" + tag + "; ip -n " + m_b + " addr add 10.233.0.2/24 dev kbb" +
            tag + "; ip -n " + m_a + " link set kba" + tag + " up; ip -n " + m_b + " link set kbb" + tag +
            " up";
        m_ready = ::geteuid() == 0 && std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~VethPath() {
        std::system(("(ip netns del " + m_a + "; ip netns del " + m_b + ") >/dev/null 2>&1").c_str());
    }

    bool ready() const { return m_ready; }

    // One transport in each namespace; their run times stay there.
    Pair pair() const {
        chat::PeerTransportOptions options;
        int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        enter(m_a);
        auto a = make_transport(options);
        enter(m_b);
        auto b = make_transport(options);
        ::setns(home, CLONE_NEWNET);
        ::close(home);
        return Pair(std::move(a), std::move(b));
    }

private:
    static void enter(const std::string& name) {
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            std::perror("bench-p2p: setns");
            std::exit(1);
        }
        ::close(fd);
    }

    std::string m_a;
    std::string m_b;
    bool m_ready = false;
};

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double setup_ms() {
    auto runtime = *kivo::p2p::Runtime::create(2);
    kivo::p2p::EndpointConfig config;
    config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    auto server = *kivo::p2p::Endpoint::bind(runtime->context(), config);
    auto client = *kivo::p2p::Endpoint::bind(runtime->context(), config);
    server->serve({chat::media_alpn}, [](kivo::p2p::Connection) {});
    auto [tx, rx] = kivo::p2p::make_oneshot<bool>();
    auto start = Clock::now();
    client->connect(server->addr(), chat::media_alpn,
                    [tx = std::make_shared<decltype(tx)>(std::move(tx))](
                        kivo::Result<kivo::p2p::Connection> c) { tx->send(c.has_value()); });
    bool ok = rx.wait_for(5s).value_or(false);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    server->close();
    client->close();
    std::this_thread::sleep_for(5ms);
    runtime->shutdown();
    return ok ? ms : 1e9;
}

// Audio-like frames at 50 per second; the receiver polls continuously.
std::pair<double, double> latency_ms(int frames) {
    Pair pair = loopback_pair();
    std::vector<double> samples;
    for (int i = 1; i <= frames; ++i) {
        MediaFrame f{"u_a", std::vector<std::uint8_t>(120), chat::MediaTimestamp(0),
                     static_cast<std::uint64_t>(i), chat::MediaKind::Microphone};
        std::uint64_t sent = now_ns();
        std::memcpy(f.payload.data(), &sent, sizeof sent);
        pair.a->send(f);
        auto next = Clock::now() + 20ms;
        while (Clock::now() < next) {
            for (auto& got : pair.b->poll()) {
                std::uint64_t stamp = 0;
                std::memcpy(&stamp, got.payload.data(), sizeof stamp);
                samples.push_back(static_cast<double>(now_ns() - stamp) / 1e6);
            }
            std::this_thread::sleep_for(50us);
        }
    }
    if (samples.empty()) return {1e9, 1e9};
    return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

struct Throughput {
    double megabytes_per_second;
    // What reached the receiver's queue, whether it had room or not.
    double carried_megabytes_per_second;
    double frames_per_second;
    double cpu_us_per_frame;
    double delivered_percent;
    double dropped_percent;
    double lost_frames;
};

// The sending user's thread offers frames as fast as its peer queue takes
// them; the receiving user's thread polls continuously, as two apps would,
// each on its own thread. Frames the receiver's bounded incoming queue had
// to drop (it was full when they arrived) are counted apart; any other
// frame that was sent but not delivered is lost. The run ends once every
// frame is delivered, or everything is sent and the receiver has been idle
// for a while. CPU time is that of the network side: both transports' run
// times, without the two users' threads.
Throughput throughput(const PairMaker& make_pair, std::size_t payload, int frames) {
    Pair pair = make_pair();
    std::atomic<bool> all_sent = false;
    double cpu_start = process_cpu_seconds();
    auto start = Clock::now();

    int received = 0;
    auto last_receipt = start;
    double receiver_cpu = 0;
    std::thread receiver([&] {
        double own_start = thread_cpu_seconds();
        auto deadline = start + 60s;
        while (received < frames && Clock::now() < deadline) {
            auto got = pair.b->poll();
            if (!got.empty()) {
                received += static_cast<int>(got.size());
                last_receipt = Clock::now();
            } else if (all_sent && Clock::now() - last_receipt > 500ms) {
                break;
            } else {
                std::this_thread::sleep_for(idle_poll);
            }
        }
        receiver_cpu = thread_cpu_seconds() - own_start;
    });

    double sender_start = thread_cpu_seconds();
    MediaFrame f{"u_a", std::vector<std::uint8_t>(payload, 0x5A), chat::MediaTimestamp(0), 0,
                 chat::MediaKind::Screen};
    auto deadline = start + 60s;
    for (int sent = 0; sent < frames && Clock::now() < deadline;) {
        f.sequence = static_cast<std::uint64_t>(sent + 1);
        if (pair.a->send(f))
            ++sent;
        else
            std::this_thread::sleep_for(idle_poll);
    }
    all_sent = true;
    double sender_cpu = thread_cpu_seconds() - sender_start;
    receiver.join();

    double seconds = std::chrono::duration<double>(last_receipt - start).count();
    double cpu = process_cpu_seconds() - cpu_start - sender_cpu - receiver_cpu;
    const auto dropped = static_cast<double>(pair.b->dropped_incoming());
    return {static_cast<double>(payload) * received / seconds / 1e6,
            static_cast<double>(payload) * (received + dropped) / seconds / 1e6,
            received / seconds,
            cpu / std::max(1, received) * 1e6,
            100.0 * received / frames,
            100.0 * dropped / frames,
            frames - received - dropped};
}

void report_throughput(const std::string& name_text, const PairMaker& make_pair, std::size_t payload,
                       int frames) {
    const char* name = name_text.c_str();
    std::vector<double> mbps;
    std::vector<double> carried;
    std::vector<double> fps;
    std::vector<double> cpu;
    std::vector<double> delivered;
    std::vector<double> dropped;
    double lost = 0;
    for (int i = 0; i < 3; ++i) {
        auto t = throughput(make_pair, payload, frames);
        mbps.push_back(t.megabytes_per_second);
        carried.push_back(t.carried_megabytes_per_second);
        fps.push_back(t.frames_per_second);
        cpu.push_back(t.cpu_us_per_frame);
        delivered.push_back(t.delivered_percent);
        dropped.push_back(t.dropped_percent);
        lost += t.lost_frames;
    }
    std::printf("p2p_throughput_%s %.1f MB/s\n", name, median(mbps));
    std::printf("p2p_carried_%s %.1f MB/s\n", name, median(carried));
    std::printf("p2p_frames_per_second_%s %.0f frames/s\n", name, median(fps));
    std::printf("p2p_cpu_per_frame_%s %.1f us\n", name, median(cpu));
    std::printf("p2p_delivered_%s %.1f %%\n", name, median(delivered));
    std::printf("p2p_dropped_by_full_queue_%s %.1f %%\n", name, median(dropped));
    // Summed over all runs: anything but 0 is a fault.
    std::printf("p2p_lost_%s %.0f frames\n", name, lost);
}

// coturn on loopback, started here in a private folder and ended by PID.
class LoopbackRelay {
public:
    LoopbackRelay() {
        char dir[] = "/tmp/kivo-bench-relay-XXXXXX";
        if (!::mkdtemp(dir)) return;
        m_dir = dir;
        const std::string conf = m_dir + "/turnserver.conf";
        std::FILE* out = std::fopen(conf.c_str(), "w");
        if (!out) return;
        std::fprintf(out,
                     "listening-port=3478\nlistening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlt-cred-mech\n"
                     "user=bench:bench\nrealm=bench\nno-tls\nno-dtls\nno-cli\nallow-loopback-peers\n"
                     "userdb=%s/db\npidfile=%s/pid\nlog-file=/dev/null\nmin-port=49160\nmax-port=49400\n",
                     m_dir.c_str(), m_dir.c_str());
        std::fclose(out);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("turnserver", "turnserver", "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(700ms);
    }
    ~LoopbackRelay() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
    }
    bool ready() const { return m_pid > 0; }

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

// Two endpoints on loopback, each with an allocation on the relay; `via_relay`
// dials the relayed address only, so every packet goes through coturn.
struct RelayPair {
    std::unique_ptr<kivo::p2p::Runtime> runtime = *kivo::p2p::Runtime::create(2);
    std::shared_ptr<kivo::p2p::Endpoint> server;
    std::shared_ptr<kivo::p2p::Endpoint> client;

    RelayPair() {
        kivo::p2p::EndpointConfig config;
        config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
        config.nat.turn = kivo::p2p::TurnSettings{
            asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 3478), "bench", "bench", false};
        server = bind(config);
        client = bind(config);
    }
    ~RelayPair() {
        server->close();
        client->close();
        std::this_thread::sleep_for(20ms);
        runtime->shutdown();
    }
    std::shared_ptr<kivo::p2p::Endpoint> bind(const kivo::p2p::EndpointConfig& config) {
        auto [tx, rx] = kivo::p2p::make_oneshot<kivo::Result<std::shared_ptr<kivo::p2p::Endpoint>>>();
        kivo::p2p::Endpoint::bind_async(
            runtime->context(), config,
            [tx = std::make_shared<decltype(tx)>(std::move(tx))](auto e) { tx->send(std::move(e)); });
        auto bound = rx.wait_for(10s);
        if (!bound || !*bound) {
            std::fputs("bench-p2p: relay bind failed\n", stderr);
            std::exit(1);
        }
        return **bound;
    }

    // Connects (through the relay or directly); the set-up time in ms, and
    // the connection and the stream the server reads.
    std::optional<kivo::p2p::Connection> connect(bool via_relay, double& ms) {
        kivo::p2p::EndpointAddr target = server->addr();
        if (via_relay) target.direct_addresses.clear();
        server->expect(client->addr());
        std::this_thread::sleep_for(50ms);
        auto [tx, rx] = kivo::p2p::make_oneshot<kivo::Result<kivo::p2p::Connection>>();
        auto start = Clock::now();
        client->connect(
            target, chat::media_alpn,
            [tx = std::make_shared<decltype(tx)>(std::move(tx))](auto c) { tx->send(std::move(c)); });
        auto conn = rx.wait_for(10s);
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!conn || !*conn) return std::nullopt;
        return **conn;
    }
};

// Set-up direct vs through the relay, one-way latency of 120-byte frames
// at 50 per second through it, and 2 MiB frames through it.
void relay_figures() {
    LoopbackRelay relay;
    if (!relay.ready()) {
        std::fputs("bench-p2p: no relay figures (needs coturn)\n", stderr);
        return;
    }
    std::vector<double> direct_ms;
    std::vector<double> relay_ms;
    std::vector<double> p99;
    std::vector<double> mbps;
    for (int run = 0; run < 3; ++run) {
        RelayPair pair;
        double ms = 0;
        // Frames are read on the server as they arrive: a one-way stamp.
        auto received = std::make_shared<kivo::p2p::Sender<std::pair<std::uint64_t, std::size_t>>>();
        auto [frames_tx, frames_rx] = kivo::p2p::make_channel<std::pair<std::uint64_t, std::size_t>>(4096);
        *received = std::move(frames_tx);
        pair.server->serve({chat::media_alpn}, [received](kivo::p2p::Connection conn) {
            conn.accept_uni([received](kivo::Result<kivo::p2p::RecvStream> stream) {
                if (!stream) return;
                auto read = std::make_shared<std::function<void()>>();
                auto in = *stream;
                *read = [received, in, read] {
                    in.read_exact(12, [received, in, read](kivo::Result<kivo::p2p::Bytes> head) {
                        if (!head) return;
                        std::uint64_t stamp = 0;
                        std::uint32_t size = 0;
                        std::memcpy(&stamp, head->data(), 8);
                        std::memcpy(&size, head->data() + 8, 4);
                        in.read_exact(size, [received, read, stamp](kivo::Result<kivo::p2p::Bytes> body) {
                            if (!body) return;
                            received->try_send({stamp, body->size()});
                            (*read)();
                        });
                    });
                };
                (*read)();
            });
        });
        if (pair.connect(false, ms)) direct_ms.push_back(ms);
        auto conn = pair.connect(true, ms);
        if (!conn) continue;
        relay_ms.push_back(ms);
        auto [out_tx, out_rx] = kivo::p2p::make_oneshot<kivo::Result<kivo::p2p::SendStream>>();
        conn->open_uni(
            [tx = std::make_shared<decltype(out_tx)>(std::move(out_tx))](auto s) { tx->send(std::move(s)); });
        auto out = out_rx.wait_for(2s);
        if (!out || !*out) continue;
        auto frame = [&](std::size_t size) {
            kivo::p2p::Bytes bytes(12 + size, 0x5a);
            std::uint64_t stamp = now_ns();
            const auto n = static_cast<std::uint32_t>(size);
            std::memcpy(bytes.data(), &stamp, 8);
            std::memcpy(bytes.data() + 8, &n, 4);
            (*out)->write(std::move(bytes), [](kivo::Status) {});
        };
        std::vector<double> samples;
        for (int i = 0; i < 150; ++i) {
            frame(120);
            auto next = Clock::now() + 20ms;
            while (Clock::now() < next) {
                while (auto got = frames_rx.try_receive())
                    samples.push_back(static_cast<double>(now_ns() - got->first) / 1e6);
                std::this_thread::sleep_for(50us);
            }
        }
        if (!samples.empty()) p99.push_back(percentile(samples, 0.99));
        constexpr int kBig = 20;
        auto start = Clock::now();
        for (int i = 0; i < kBig; ++i) frame(2 << 20);
        int got = 0;
        auto last = start;
        while (got < kBig && Clock::now() - start < 60s) {
            if (frames_rx.try_receive()) {
                ++got;
                last = Clock::now();
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
        if (got == kBig)
            mbps.push_back(kBig * 2.0 * (1 << 20) / std::chrono::duration<double>(last - start).count() /
                           1e6);
    }
    if (!direct_ms.empty()) std::printf("p2p_setup_direct_with_relay %.2f ms\n", median(direct_ms));
    if (!relay_ms.empty()) std::printf("p2p_relay_setup %.2f ms\n", median(relay_ms));
    if (!p99.empty()) std::printf("p2p_relay_audio_latency_p99 %.3f ms\n", median(p99));
    if (!mbps.empty()) std::printf("p2p_relay_throughput_2mib %.1f MB/s\n", median(mbps));
}

}  // namespace

// With arguments, runs only the named groups: setup, latency, 1k, 2mib, veth,
// relay.
int main(int argc, char** argv) {
    auto wanted = [&](std::string_view group) {
        return argc < 2 || std::any_of(argv + 1, argv + argc, [&](const char* arg) { return group == arg; });
    };
    if (wanted("setup")) {
        std::vector<double> setup;
        for (int i = 0; i < 2 * run_count + 1; ++i) setup.push_back(setup_ms());
        std::printf("p2p_connection_setup %.2f ms\n", median(setup));
    }

    if (wanted("latency")) {
        std::vector<double> p50;
        std::vector<double> p99;
        for (int i = 0; i < 3; ++i) {
            auto [a, b] = latency_ms(150);
            p50.push_back(a);
            p99.push_back(b);
        }
        std::printf("p2p_audio_latency_p50 %.3f ms\n", median(p50));
        std::printf("p2p_audio_latency_p99 %.3f ms\n", median(p99));
    }

    // Loopback runs are named by size ("1k", "2mib"); both sizes across a
    // veth pair run under "veth", where it can be set up.
    std::optional<VethPath> veth;
    if (wanted("veth")) {
        veth.emplace();
        if (!veth->ready()) {
            std::fputs("bench-p2p: no veth figures (needs root and ip netns)\n", stderr);
            veth.reset();
        }
    }
    const std::tuple<const char*, std::size_t, int> sizes[] = {{"1k", std::size_t(1024), 20000},
                                                               {"2mib", chat::max_payload_bytes, 40}};
    for (auto [size_name, payload, frames] : sizes) {
        if (wanted(size_name)) report_throughput(size_name, loopback_pair, payload, frames);
    }
    if (wanted("relay")) relay_figures();
    if (veth) {
        for (auto [size_name, payload, frames] : sizes)
            report_throughput(
                std::string("veth_") + size_name, [&] { return veth->pair(); }, payload, frames);
    }
    return 0;
}
