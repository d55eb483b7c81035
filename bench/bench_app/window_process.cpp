#include "bench/bench_app/window_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace {

namespace fs = std::filesystem;

// Starts `argv` with `env` added to this process's environment; stdin and
// stdout as given (-1: inherited), stderr to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1) {
    std::vector<std::string> all_env(env);
    for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

std::optional<double> resident_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return std::nullopt;
}

}  // namespace

std::optional<double> window_process_resident_mb() {
    fs::path const bin = fs::read_symlink("/proc/self/exe").parent_path();
    if (!fs::exists(bin / "kivo-chat") || !fs::exists(bin / "kivo-doc")) {
        std::fprintf(stderr, "# window process: kivo-chat or kivo-doc not built beside %s\n", bin.c_str());
        return std::nullopt;
    }
    char dir_template[] = "/tmp/bench-app-window-XXXXXX";
    if (!mkdtemp(dir_template)) return std::nullopt;
    fs::path const dir = dir_template;
    std::optional<double> resident;
    int pipe_fds[2];
    pid_t xvfb = -1;
    if (pipe(pipe_fds) == 0) {
        xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, {},
                     pipe_fds[1]);
        close(pipe_fds[1]);
        std::string display;
        char c;
        while (xvfb > 0 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') display += c;
        close(pipe_fds[0]);
        pid_t seed =
            display.empty()
                ? -1
                : spawn({(bin / "kivo-doc").string(), "seed", (dir / "workspace.kivodoc").string(), "demo"},
                        {});
        if (seed > 0 && wait_exit(seed) == 0) {
            pid_t chat = spawn({(bin / "kivo-chat").string()},
                               {"DISPLAY=:" + display, "KIVO_CHAT_DATA=" + dir.string()});
            std::this_thread::sleep_for(std::chrono::seconds(4));
            if (chat > 0 && waitpid(chat, nullptr, WNOHANG) == 0) resident = resident_of(chat);
            stop(chat);
        } else {
            std::fprintf(stderr, "# window process: no display or no demo workspace\n");
        }
    }
    stop(xvfb);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return resident;
}

}  // namespace bench
