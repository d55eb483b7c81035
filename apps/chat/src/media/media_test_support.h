#pragma once

// Test support for real media: two call instances over peer transports on
// loopback, a recorder of what they publish, and helpers to start daemons
// in a private place and end them by PID.

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/chat/src/media/live_call_media.h"
#include "apps/chat/src/media/peer_media_transport.h"

extern char** environ;

namespace chat::testing {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

inline bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A child process started with the current environment, output to a log
// file, ended with SIGTERM (then SIGKILL) by its PID.
class Child {
public:
    Child(std::vector<std::string> argv, const std::string& log) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Waits for the child to end by itself, then stops it; its exit code,
    // or -1 when it had to be stopped or died of a signal.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_exit_code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return m_exit_code;
    }
    int exit_code() const { return m_exit_code; }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_exit_code = -1;
};

// Runs a command to completion; its exit status (or -1).
inline int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets an environment variable for as long as it lives, then puts back
// what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Fails the test in CI (CI=true) and skips it elsewhere when any of these
// programs or GStreamer elements is missing. True when all are there.
inline bool require(const std::vector<std::string>& programs, const std::vector<std::string>& elements) {
    std::string missing;
    for (const auto& p : programs)
        if (!have_program(p)) missing += " " + p;
    if (!gst_init_check(nullptr, nullptr, nullptr)) missing += " gstreamer";
    for (const auto& e : elements) {
        GstElementFactory* factory = gst_element_factory_find(e.c_str());
        if (!factory) missing += " " + e;
        if (factory) gst_object_unref(factory);
    }
    if (missing.empty()) return true;
    if (in_ci()) ADD_FAILURE() << "missing:" << missing << " (run scripts/install-deps)";
    return false;
}

// Ends a test whose programs or GStreamer elements (require's two lists) are
// missing: skipped on a developer's machine, failed under CI, where
// scripts/install-deps installs every one of them.
#define KIVO_REQUIRE_MEDIA(...)                                                      \
    do {                                                                             \
        if (!::chat::testing::require(__VA_ARGS__)) {                                \
            if (::chat::testing::in_ci()) FAIL() << "a media tool is not installed"; \
            GTEST_SKIP() << "a media tool is not installed";                         \
        }                                                                            \
    } while (0)

// A sound server of our own: a private session bus, PipeWire, WirePlumber
// and the PulseAudio bridge, in a fresh runtime directory. This process's
// environment points at it while it lives; the daemons end by PID.
class SoundServer {
public:
    static std::vector<std::string> programs() {
        return {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl"};
    }

    SoundServer() {
        char pattern[] = "/tmp/kivo-sound.XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_dir = pattern;
        m_env.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_dir));
        const std::string bus = "unix:path=" + m_dir + "/bus";
        m_env.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus));
        m_children.push_back(std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + bus},
            log("dbus")));
        if (!wait_for([&] { return std::filesystem::exists(m_dir + "/bus"); })) return;
        m_children.push_back(std::make_unique<Child>(std::vector<std::string>{"pipewire"}, log("pipewire")));
        if (!wait_for([&] { return std::filesystem::exists(m_dir + "/pipewire-0"); })) return;
        m_children.push_back(
            std::make_unique<Child>(std::vector<std::string>{"wireplumber"}, log("wireplumber")));
        m_children.push_back(
            std::make_unique<Child>(std::vector<std::string>{"pipewire-pulse"}, log("pulse")));
        m_ready = wait_for([] { return run("pactl info >/dev/null 2>&1") == 0; });
        if (!m_ready) print_logs();
    }
    ~SoundServer() {
        // In the reverse order of starting, so nothing loses what it depends on first.
        while (!m_children.empty()) m_children.pop_back();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }

    bool ready() const { return m_ready; }
    const std::string& dir() const { return m_dir; }
    // A null sink; its monitor, "<name>.monitor", is a source that hears it.
    bool add_null_sink(const std::string& name) {
        return run("pactl load-module module-null-sink sink_name=" + name + " >/dev/null 2>&1") == 0;
    }
    // Starts another daemon that lives as long as the server.
    void spawn(std::vector<std::string> argv, const std::string& name) {
        m_children.push_back(std::make_unique<Child>(std::move(argv), log(name)));
    }

private:
    std::string log(const std::string& name) const { return m_dir + "/" + name + ".log"; }
    // The daemons' last words, before the folder holding them is removed.
    void print_logs() const {
        for (const char* name : {"dbus", "pipewire", "wireplumber", "pulse"})
            run("echo '--- " + std::string(name) + "' >&2; tail -n 20 " + log(name) + " >&2");
    }
    // By the clock, not by tries: under a sanitizer and beside other tests
    // the daemons can take many seconds to come up, and each probe (pactl)
    // takes time of its own.
    template <typename F>
    static bool wait_for(F ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ready();
    }

    std::string m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;  // restored after the children end
    std::vector<std::unique_ptr<Child>> m_children;
    bool m_ready = false;
};

// The status line and stops as the call would perform them.
class RecordingControls final : public MediaControls {
public:
    RecordingControls(CallMedia& media, MediaTransport& transport) : m_media(media), m_transport(transport) {}
    void set_status(std::string text) override { status = std::move(text); }
    void stop_medium(MediaKind kind) override {
        stopped.push_back(kind);
        if (kind == MediaKind::Microphone) m_media.stop_microphone();
        if (kind == MediaKind::Camera) m_media.stop_camera();
        if (kind == MediaKind::Screen) {
            sharing = false;
            m_media.stop_share(m_transport);
        }
    }
    bool sharing_screen() const override { return sharing; }

    std::string status;
    std::vector<MediaKind> stopped;
    bool sharing = false;

private:
    CallMedia& m_media;
    MediaTransport& m_transport;
};

// One side of a call: its transport, media, sequence counter and controls.
struct CallSide {
    static std::unique_ptr<PeerMediaTransport> loopback_transport() {
        PeerTransportOptions options;
        options.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
        auto made = PeerMediaTransport::create(options);
        if (!made) {
            ADD_FAILURE() << made.error().message;
            std::abort();
        }
        return std::move(*made);
    }

    explicit CallSide(std::string user) : user(std::move(user)) {}

    void pump(const MediaSwitches& switches) {
        media.pump(MediaSendContext{*transport, sequence, controls, user}, switches);
    }
    void receive(bool deafened = false) { receive_frames(*transport, user, deafened, sequences, media); }

    std::string user;
    std::unique_ptr<PeerMediaTransport> transport = loopback_transport();
    LiveCallMedia media;
    std::uint64_t sequence = 0;
    SequenceTable sequences;
    RecordingControls controls{media, *transport};
};

// Power of one frequency in the samples (Goertzel), normalised by length.
inline double goertzel(const std::vector<float>& samples, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (samples.size() * double(samples.size()));
}

// The strongest frequency between 200 and 1200 Hz, to the hertz. A peak
// search, unlike counting zero crossings, is not thrown off by the short
// dropouts a loaded machine puts into the stream.
inline double strongest_hz(const std::vector<float>& samples, double rate) {
    double best = 0, best_power = -1;
    for (double hz = 200; hz <= 1200; hz += 1) {
        const double power = goertzel(samples, hz, rate);
        if (power > best_power) {
            best_power = power;
            best = hz;
        }
    }
    return best;
}

inline void drain_recorder(MediaPipeline& recorder, std::vector<float>& out) {
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(recorder.element()), 0)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto* pcm = reinterpret_cast<const float*>(map.data);
            out.insert(out.end(), pcm, pcm + map.size / sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
}

// Root mean square of the samples; 0 for none.
inline double rms(const std::vector<float>& samples) {
    double energy = 0;
    for (float x : samples) energy += x * x;
    return samples.empty() ? 0 : std::sqrt(energy / samples.size());
}

// Both sides dial each other and know whose frames to accept.
inline void join(CallSide& a, CallSide& b) {
    ASSERT_TRUE(a.transport->connect(*b.transport->ticket()));
    a.transport->add_peer(b.user);
    ASSERT_TRUE(b.transport->connect(*a.transport->ticket()));
    b.transport->add_peer(a.user);
}

}  // namespace chat::testing
