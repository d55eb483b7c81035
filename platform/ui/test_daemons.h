#pragma once

// The toolkit's test support: tools a test needs, and the fixture that runs
// a real window on a private X server and session bus (private_daemons.h).
// Header-only; included by tests alone.

#include <SDL.h>
#include <gtest/gtest.h>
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

#include "platform/ui/private_daemons.h"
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
