#include "bench/bench_app/window_process.h"

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "apps/chat/src/doc/seed.h"
#include "bench/bench_app/private_display.h"
#include "bench/bench_doc/model_workload.h"
#include "platform/crdt/file.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// The value in MB of the first line of /proc/PID/`file` that starts with
// `key` (the kernel writes kB).
std::optional<double> proc_mb(pid_t pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return std::nullopt;
}

}  // namespace

bool write_workspace(Workspace kind, const fs::path& data_dir) {
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    auto file = crdt::DocumentFile::open((data_dir / "workspace.kivodoc").string());
    if (!file) {
        std::fprintf(stderr, "# workspace: %s\n", file.error().message.c_str());
        return false;
    }
    if (kind == Workspace::Demo)
        chat::seed_demo((*file)->document());
    else
        bench_doc::build_model_workspace((*file)->document());
    // One snapshot, as a workspace that has been saved a while looks.
    if (auto written = (*file)->compact(); !written) {
        std::fprintf(stderr, "# workspace: %s\n", written.error().message.c_str());
        return false;
    }
    return true;
}

std::optional<ProcessMemory> window_process_memory(const fs::path& data_dir) {
    fs::path const bin = fs::read_symlink("/proc/self/exe").parent_path();
    if (!fs::exists(bin / "kivo-chat")) {
        std::fprintf(stderr, "# window process: kivo-chat not built beside %s\n", bin.c_str());
        return std::nullopt;
    }
    PrivateDisplay desktop;
    if (!desktop.ok()) return std::nullopt;
    std::vector<std::string> env = desktop.environment();
    env.push_back("KIVO_CHAT_DATA=" + data_dir.string());
    pid_t chat = spawn({(bin / "kivo-chat").string()}, env);
    // A big workspace may still be loading at 4 s: read once the resident
    // size has held still (within 1 MB) for a second, or after a minute.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    double last = -1;
    for (int i = 0; i < 56 && chat > 0 && waitpid(chat, nullptr, WNOHANG) == 0; ++i) {
        double now = proc_mb(chat, "status", "VmRSS:").value_or(0);
        if (std::abs(now - last) < 1) break;
        last = now;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::optional<ProcessMemory> memory;
    if (chat > 0 && waitpid(chat, nullptr, WNOHANG) == 0) {
        auto rss = proc_mb(chat, "status", "VmRSS:");
        auto pss = proc_mb(chat, "smaps_rollup", "Pss:");
        auto peak = proc_mb(chat, "status", "VmHWM:");
        if (rss && pss && peak) memory = ProcessMemory{*rss, *pss, *peak};
    } else {
        std::fprintf(stderr, "# window process: kivo-chat did not stay up\n");
    }
    stop(chat);
    return memory;
}

}  // namespace bench
