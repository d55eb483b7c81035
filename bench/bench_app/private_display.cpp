/*
 * Starts and stops the child processes that the private desktop uses, and gives their children the
 * addresses they need. spawn merges the given variables over the inherited environment and
 * silences standard error. stop asks the child to end, then forces it. PrivateDisplay reports on
 * standard error whichever daemon failed to start.
 */
#include "bench/bench_app/private_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

extern char** environ;

namespace bench {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Ours first; an inherited variable of the same name is left out.
    std::vector<std::string> all_env(env);
    // Matches names up to and including '=': our "DISPLAY=:1" drops an inherited "DISPLAY=:0".
    for (char** e = environ; *e; ++e) {
        std::string_view inherited(*e);
        bool replaced = false;
        for (const std::string& ours : env)
            replaced = replaced ||
                       inherited.substr(0, inherited.find('=') + 1) == ours.substr(0, ours.find('=') + 1);
        if (!replaced) all_env.emplace_back(inherited);
    }
    std::vector<char*> args;
    // posix_spawnp takes non-const arrays, and the strings outlive the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The program is looked up on PATH, and any spawn failure returns -1.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 100 checks 50 ms apart, about five seconds, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

PrivateDisplay::PrivateDisplay(const std::string& screen) : m_xvfb(screen) {
    if (display().empty()) std::fprintf(stderr, "# no private display: is Xvfb installed?\n");
    if (bus_address().empty()) std::fprintf(stderr, "# no private session bus: is dbus-daemon installed?\n");
}

std::vector<std::string> PrivateDisplay::environment() const {
    return {"DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + bus_address()};
}

}  // namespace bench
