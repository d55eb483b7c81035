#include "bench/bench_app/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace bench {

namespace {

// The first line a child writes on the pipe (its display number, its bus
// address), waiting up to 10 s.
std::string first_line(int fd) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Starts `argv` ("{fd}" in it stands for descriptor 3) and reads its first
// line from there.
pid_t spawn_reporting(std::vector<std::string> argv, std::string& line) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = spawn(argv, {}, fds[1]);
    close(fds[1]);
    if (pid > 0) line = first_line(fds[0]);
    close(fds[0]);
    return pid;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3) {
    // Ours first; an inherited variable of the same name is left out.
    std::vector<std::string> all_env(env);
    for (char** e = environ; *e; ++e) {
        std::string_view inherited(*e);
        bool replaced = false;
        for (const std::string& ours : env)
            replaced = replaced ||
                       inherited.substr(0, inherited.find('=') + 1) == ours.substr(0, ours.find('=') + 1);
        if (!replaced) all_env.emplace_back(inherited);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

PrivateDisplay::PrivateDisplay(const std::string& screen) {
    std::string number;
    m_xvfb = spawn_reporting({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, number);
    if (!number.empty()) m_display = ":" + number;
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-app-bus-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
        m_folder = pattern;
        m_dbus = spawn_reporting({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=unix:dir=" + m_folder, "--print-address=3"},
                                 m_bus);
    }
    if (m_display.empty()) std::fprintf(stderr, "# no private display: is Xvfb installed?\n");
    if (m_bus.empty()) std::fprintf(stderr, "# no private session bus: is dbus-daemon installed?\n");
}

PrivateDisplay::~PrivateDisplay() {
    stop(m_dbus);
    stop(m_xvfb);
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::vector<std::string> PrivateDisplay::environment() const {
    return {"DISPLAY=" + m_display, "DBUS_SESSION_BUS_ADDRESS=" + m_bus};
}

}  // namespace bench
