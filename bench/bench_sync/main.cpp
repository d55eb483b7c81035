// bench-sync: the sync service on loopback.
//
//   first_sync_ms        a new member takes a 100,000-message workspace
//   latency_p50_ms/p99   one message from A's commit to B's pump applying it
//   stream_bytes_per_msg frame bytes per one-message change, and the change itself
//   udp_bytes_per_msg    all loopback traffic while messages flow, per message
//   added_rss_*_mb       resident memory the services add: after the first sync
//                        (beyond the new member's copy), and while messages flow
//   engine_*             the same transfer done by the engine alone, in process:
//                        the sender's changes_since, the receiver's apply, and
//                        the memory of a document built from received changes
//
// Each node runs on a thread of its own that owns its document and pumps
// when its service wakes it, as a window's frame loop does.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/doc/writers.h"
#include "platform/persist/sync/sync_service.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kMessages = 100000;
constexpr std::size_t kLatencySamples = 300;

double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::uint64_t loopback_bytes() {
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo") continue;
        std::uint64_t rx = 0;
        std::sscanf(line.c_str() + colon + 1, "%lu", &rx);
        return rx;
    }
    return 0;
}

// One message as one change, written as the chat's writers do (without
// the duplicate check a dispatched SendMessage makes, which would cost the
// set-up minutes at this size).
void send(chat::Document& doc, std::size_t n) {
    chat::MessageRecord record;
    record.author = "u_me";
    record.time = 1782477600 + static_cast<std::int64_t>(n);
    record.text = "Message " + std::to_string(n) + " about the release notes and the meeting tomorrow";
    chat::append_message(doc, "c_general", "m_bench_" + std::to_string(n), record);
    doc.commit();
}

// One machine: a thread that owns the document and pumps on every wake.
class Node {
public:
    explicit Node(chat::Document doc) : m_doc(std::move(doc)) {
        char pattern[] = "/tmp/bench-sync-XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    ~Node() {
        stop();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    const fs::path& dir() const { return m_dir; }

    void start(std::optional<kivo::sync::JoinCode> join = {}) {
        kivo::sync::SyncOptions options;
        options.data_dir = m_dir;
        options.bind_ip = asio::ip::address_v4::loopback();
        options.join = std::move(join);
        options.wake = [this] {
            std::lock_guard lock(m_mutex);
            m_woken = true;
            m_cv.notify_one();
        };
        options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        auto sync = kivo::sync::SyncService::start(std::move(options));
        if (!sync) {
            std::fprintf(stderr, "bench-sync: %s\n", sync.error().message.c_str());
            std::exit(1);
        }
        m_sync = std::move(*sync);
        m_running = true;
        m_thread = std::thread([this] { loop(); });
    }

    void stop() {
        if (!m_running) return;
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
            m_cv.notify_one();
        }
        m_thread.join();
        m_sync.reset();
    }

    // Runs `fn` on the node's thread at its next frame and waits for it.
    template <typename F>
    auto on_thread(F fn) {
        std::promise<decltype(fn(m_doc, *m_sync))> result;
        auto future = result.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back([&] { result.set_value(fn(m_doc, *m_sync)); });
            m_woken = true;
            m_cv.notify_one();
        }
        return future.get();
    }

    std::atomic<std::size_t> applied{0};
    std::atomic<Clock::rep> last_applied{0};

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        while (m_running) {
            m_cv.wait_for(lock, 100ms, [&] { return m_woken || !m_running; });
            m_woken = false;
            auto tasks = std::move(m_tasks);
            m_tasks.clear();
            lock.unlock();
            for (auto& t : tasks) t();
            auto report = m_sync->pump(m_doc);
            if (report.applied > 0) {
                last_applied = Clock::now().time_since_epoch().count();
                applied += report.applied;
            }
            lock.lock();
        }
    }

    chat::Document m_doc;
    fs::path m_dir;
    std::unique_ptr<kivo::sync::SyncService> m_sync;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
    bool m_running = false;
    std::vector<std::function<void()>> m_tasks;
};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double rss_base = rss_mb();
    chat::Document source(crdt::ActorId{7});
    chat::seed_home(source, "u_me", "Me", "ME");
    for (std::size_t n = 0; n < kMessages; ++n) send(source, n);
    std::size_t changes = source.change_count();
    ::malloc_trim(0);
    double rss_doc = rss_mb();
    std::fprintf(stderr, "bench-sync: built %zu changes\n", changes);

    double copy_mb = 0;
    // What the engine alone costs for the same transfer, without a network:
    // the sender's changes_since, the receiver's apply_changes, and the
    // memory of a document built from received changes.
    {
        auto t = Clock::now();
        auto all = source.changes_since(crdt::VersionVector{});
        std::printf("engine_changes_since_ms %.0f\n", ms_since(t));
        t = Clock::now();
        std::size_t bytes = 0;
        for (const auto& change : all) bytes += change.encode().size();
        std::printf("engine_encode_ms %.0f\n", ms_since(t));
        std::printf("encoded_bytes_per_change %.0f\n", static_cast<double>(bytes) / all.size());
        ::malloc_trim(0);
        double before = rss_mb();
        // In batches of the size a sync frame carries, as the service applies them.
        constexpr std::size_t kPerBatch = kivo::sync::change_batch_bytes / 300;
        crdt::Document copy;
        t = Clock::now();
        for (std::size_t i = 0; i < all.size(); i += kPerBatch) {
            std::vector<crdt::Change> batch(
                std::make_move_iterator(all.begin() + i),
                std::make_move_iterator(all.begin() + std::min(all.size(), i + kPerBatch)));
            (void)copy.apply_changes(std::move(batch));
        }
        std::printf("engine_apply_ms %.0f\n", ms_since(t));
        all = {};
        ::malloc_trim(0);
        std::printf("rss_doc_built_locally_mb %.1f\n", rss_doc - rss_base);
        copy_mb = rss_mb() - before;
        std::printf("rss_doc_built_from_changes_mb %.1f\n", copy_mb);
    }
    ::malloc_trim(0);
    double rss_before_sync = rss_mb();

    // First sync to a new member.
    Node a(std::move(source));
    Node b(chat::Document{});
    a.start();
    auto code = kivo::sync::make_join_code(a.dir(), std::time(nullptr));
    if (!code) {
        std::fprintf(stderr, "bench-sync: %s\n", code.error().message.c_str());
        return 1;
    }
    auto t0 = Clock::now();
    b.start(*kivo::sync::parse_join_code(*code));
    while (b.applied < changes) {
        if (Clock::now() - t0 > 120s) {
            std::fprintf(stderr, "bench-sync: first sync stalled at %zu of %zu\n", b.applied.load(), changes);
            return 1;
        }
        std::this_thread::sleep_for(1ms);
    }
    double first_sync = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("first_sync_ms %.0f\n", first_sync);
    std::printf("first_sync_changes %zu\n", changes);
    // What the first sync left resident beyond the new member's copy of
    // the document (measured above, built from the same changes): as the
    // process holds it, and after handing freed heap back to the system.
    std::printf("added_rss_first_sync_mb %.1f\n", rss_mb() - rss_before_sync - copy_mb);
    ::malloc_trim(0);
    std::printf("added_rss_first_sync_trimmed_mb %.1f\n", rss_mb() - rss_before_sync - copy_mb);

    // Steady state: both members connected, one message at a time.
    double rss_before = rss_mb();
    std::vector<double> latencies;
    std::uint64_t wire_before = loopback_bytes();
    for (std::size_t i = 0; i < kLatencySamples; ++i) {
        std::size_t seen = b.applied;
        auto start = a.on_thread([i](chat::Document& doc, kivo::sync::SyncService& sync) {
            send(doc, kMessages + i);
            auto at = Clock::now();
            sync.pump(doc);
            return at;
        });
        auto waiting = Clock::now();
        while (b.applied == seen) {
            if (Clock::now() - waiting > 10s) {
                std::fprintf(stderr, "bench-sync: message %zu never arrived\n", i);
                return 1;
            }
            std::this_thread::sleep_for(50us);
        }
        auto applied_at = Clock::time_point(Clock::duration(b.last_applied.load()));
        latencies.push_back(std::chrono::duration<double, std::milli>(applied_at - start).count());
        std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(200ms);
    std::uint64_t wire = loopback_bytes() - wire_before;
    std::printf("latency_p50_ms %.2f\n", percentile(latencies, 0.5));
    std::printf("latency_p99_ms %.2f\n", percentile(latencies, 0.99));

    auto sizes = a.on_thread([](chat::Document& doc, kivo::sync::SyncService&) {
        auto change = doc.change_at(doc.change_count() - 1);
        auto bytes = change->encode();
        kivo::sync::ChangesWriter writer;
        writer.add(crdt::sha256(bytes), bytes);
        return std::pair<std::size_t, std::size_t>(bytes.size(), writer.finish().size());
    });
    std::printf("change_bytes %zu\n", sizes.first);
    std::printf("stream_bytes_per_msg %zu\n", sizes.second);
    std::printf("udp_bytes_per_msg %.0f\n", static_cast<double>(wire) / kLatencySamples);
    std::printf("added_rss_steady_mb %.1f\n", rss_mb() - rss_before);
    // What the two services themselves hold: the memory stopping them hands back.
    ::malloc_trim(0);
    double running = rss_mb();
    a.stop();
    b.stop();
    ::malloc_trim(0);
    std::printf("rss_held_by_services_mb %.1f\n", running - rss_mb());
    return 0;
}
