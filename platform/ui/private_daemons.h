#pragma once

// Daemons of a test's or benchmark's own: an X server (Xvfb) and a D-Bus
// session bus (dbus-daemon), each started in a place of its own and ended by
// its process id, so that nothing they run reaches the user's display or
// bus. Header-only, and free of any test framework.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kivo_ui::testing_support {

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

}  // namespace kivo_ui::testing_support
