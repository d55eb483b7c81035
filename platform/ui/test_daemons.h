#pragma once

// Private daemons for the toolkit's tests: an X server (Xvfb) and a D-Bus
// session bus (dbus-daemon), each started in a place of its own and ended by
// its process id, and the fixture that runs a real window on them.
// Header-only; included by tests alone.

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace kivo_ui::testing_support {

// Whether `tool` is on PATH.
inline bool have_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A test whose tool is missing skips on a developer's machine and fails
// under CI, where every tool must be installed.
#define KIVO_REQUIRE_TOOL(tool)                                                           \
    do {                                                                                  \
        if (!::kivo_ui::testing_support::have_tool(tool)) {                               \
            const char* ci = std::getenv("CI");                                           \
            if (ci && std::string(ci) == "true") FAIL() << (tool) << " is not installed"; \
            GTEST_SKIP() << (tool) << " is not installed";                                \
        }                                                                                 \
    } while (0)

// Ends a real window's loop from a test's driver thread, as closing the
// window would; a driver calls it on every path, so no test can hang.
inline void end_window_loop() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// Whether an OpenGL library is mapped into this process: a window that
// presents through its own surface never loads one.
inline bool maps_an_opengl_driver() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libGL") != std::string::npos || line.find("_dri.so") != std::string::npos ||
            line.find("libLLVM") != std::string::npos)
            return true;
    return false;
}

// Leak checks paused for a real window's life: X11, Mesa and D-Bus keep
// per-process allocations after SDL shuts video down, from code built
// without frame pointers, so no suppression can tell them apart.
class PausedLeakChecks {
public:
    PausedLeakChecks() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~PausedLeakChecks() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    PausedLeakChecks(const PausedLeakChecks&) = delete;
    PausedLeakChecks& operator=(const PausedLeakChecks&) = delete;
};

// A child process that prints one line (an address, a display number) on
// the descriptor it is told, then runs until the object ends it.
class LineDaemon {
public:
    // `argv` may contain "{fd}", replaced by the number of the pipe's write end.
    explicit LineDaemon(std::vector<std::string> argv) {
        int fds[2];
        if (pipe(fds) != 0) return;
        for (std::string& a : argv)
            if (size_t at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDERR_FILENO);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            m_line += c;
        }
        close(fds[0]);
    }
    ~LineDaemon() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    LineDaemon(const LineDaemon&) = delete;
    LineDaemon& operator=(const LineDaemon&) = delete;
    const std::string& line() const { return m_line; }

private:
    pid_t m_pid = -1;
    std::string m_line;
};

// A private X server; display() is ":N", empty when it did not start.
class PrivateXvfb {
public:
    explicit PrivateXvfb(std::string screen = "800x600x24")
        : m_daemon({"Xvfb", "-displayfd", "{fd}", "-screen", "0", std::move(screen), "-nolisten", "tcp"}) {}
    std::string display() const { return m_daemon.line().empty() ? "" : ":" + m_daemon.line(); }

private:
    LineDaemon m_daemon;
};

// A private session bus listening in its own temporary folder; address() is
// empty when it did not start.
class PrivateSessionBus {
public:
    PrivateSessionBus()
        : m_dir(make_dir()),
          m_daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:dir=" + m_dir,
                    "--print-address={fd}"}) {}
    ~PrivateSessionBus() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    const std::string& address() const { return m_daemon.line(); }

private:
    static std::string make_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo-bus-XXXXXX").string();
        return mkdtemp(pattern.data()) ? pattern : std::string();
    }
    std::string m_dir;
    LineDaemon m_daemon;
};

// An environment variable set for the object's life, then put back as it was.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        setenv(m_name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A real window's test on a desktop of its own: a private X server of
// `screen` and a private session bus, which the process's DISPLAY and
// DBUS_SESSION_BUS_ADDRESS name while the test runs (so neither SDL nor the
// toolkit ever reaches the machine's), with the screen-reader bridge off.
// A missing tool (Xvfb, dbus-daemon or one of `tools`) skips the test, or
// fails it under CI; a daemon that does not start fails it.
class PrivateDesktopTest : public ::testing::Test {
protected:
    explicit PrivateDesktopTest(std::string screen = "800x600x24",
                                std::vector<std::string> tools = {"xdotool"})
        : m_screen(std::move(screen)), m_tools(std::move(tools)) {}

    void SetUp() override {
        KIVO_REQUIRE_TOOL("Xvfb");
        KIVO_REQUIRE_TOOL("dbus-daemon");
        for (const std::string& tool : m_tools) KIVO_REQUIRE_TOOL(tool);
        m_server.emplace(m_screen);
        ASSERT_FALSE(m_server->display().empty()) << "Xvfb did not start";
        // SDL would otherwise autolaunch a bus from this threaded process
        // (which can hang the child under the sanitizers) or use the user's.
        m_bus.emplace();
        ASSERT_FALSE(m_bus->address().empty()) << "dbus-daemon did not start";
        m_env.emplace_back(std::make_unique<ScopedEnv>("DISPLAY", m_server->display()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_bus->address()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1"));
    }
    void TearDown() override {
        m_env.clear();
        m_bus.reset();
        m_server.reset();
    }

    std::string display() const { return m_server->display(); }
    const std::string& bus_address() const { return m_bus->address(); }

    // The window loop on this desktop, its desktop services on this bus,
    // with leak checks paused for the window's life.
    kivo::Status run_window(App& app, WindowOptions options) const {
        options.require_display = true;
        if (options.bus_address.empty()) options.bus_address = bus_address();
        PausedLeakChecks paused;
        return kivo_ui::run_window(app, options);
    }

private:
    std::string m_screen;
    std::vector<std::string> m_tools;
    std::optional<PrivateXvfb> m_server;
    std::optional<PrivateSessionBus> m_bus;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

}  // namespace kivo_ui::testing_support
