/*
 * Reads a picture from the system clipboard by running wl-paste or xclip as child processes. It
 * first lists the offered types and then reads the first picture type that is offered, in the
 * fixed order of picture_types. capture does the process work: it spawns the tool with stdout on a
 * pipe and stderr sent to /dev/null. It then reads against a deadline, kills the child when
 * stopping early, and always reaps it. Failures to start a tool are reported as errors, while
 * other listing failures mean there is no picture.
 */
#include "platform/ui/clipboard_image.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kivo_ui {

namespace {

// Order of preference: the first of these that the clipboard offers is the one read.
constexpr const char* picture_types[] = {"image/png", "image/jpeg", "image/webp", "image/gif"};
// The deadline applies to each capture call, so one read can take up to two timeouts.
constexpr auto tool_timeout = std::chrono::seconds(5);

// Runs `argv` (looked up in PATH) and returns its standard output, failing
// past `max_bytes`, on a non-zero exit, or when it outlives the timeout, in
// which case it is killed.
kivo::Result<std::string> capture(std::vector<std::string> argv, size_t max_bytes) {
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the child except the stdout copy made by dup2, which
    // does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return kivo::fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // argv is taken by value so data() yields mutable char pointers that stay alive through the
    // spawn.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end of file after the child
    // exits.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return kivo::fail(argv[0] + " cannot run: " + std::strerror(spawned));
    }
    std::string out;
    std::string failure;
    auto deadline = std::chrono::steady_clock::now() + tool_timeout;
    for (;;) {
        // The remaining time is recomputed each pass, so the total wait stays bounded no matter
        // how many reads happen.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = argv[0] + " did not answer in time";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll timeout loops back to the deadline check, which then ends the loop.
        if (ready <= 0) continue;
        char buffer[65536];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file: the child closed its output.
        if (n <= 0) break;
        // The size is checked before appending, so out never exceeds max_bytes; with a limit of
        // 1000, the first large chunk fails.
        if (out.size() + size_t(n) > max_bytes) {
            failure = "the clipboard's picture is larger than the limit";
            break;
        }
        out.append(buffer, size_t(n));
    }
    close(fds[0]);
    // The child is killed only when reading stopped early; waitpid then reaps it in every case,
    // retrying after signal interruptions.
    if (!failure.empty()) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!failure.empty()) return kivo::fail(failure);
    // A non-zero exit or death by a signal counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kivo::fail(argv[0] + " failed");
    return out;
}

std::vector<std::string> list_command(ClipboardSystem system) {
    if (system == ClipboardSystem::Wayland) return {"wl-paste", "--list-types"};
    return {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
}

std::vector<std::string> read_command(ClipboardSystem system, const std::string& type) {
    if (system == ClipboardSystem::Wayland) return {"wl-paste", "--no-newline", "--type", type};
    return {"xclip", "-selection", "clipboard", "-t", type, "-o"};
}

}  // namespace

ClipboardSystem current_clipboard_system() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    return wayland && *wayland ? ClipboardSystem::Wayland : ClipboardSystem::X11;
}

kivo::Result<std::optional<ClipboardImage>> read_clipboard_image(size_t max_bytes, ClipboardSystem system) {
    // Both tools fail when the clipboard is empty or has no owner; that is
    // "no picture", not an error.
    auto listed = capture(list_command(system), 64 * 1024);
    if (!listed) {
        // Only spawn failures carry "cannot run" in their message, so a missing tool is an error,
        // while timeouts and failed exits read as no picture.
        if (listed.error().message.find("cannot run") != std::string::npos)
            return kivo::Unexpected(listed.error());
        return std::optional<ClipboardImage>{};
    }
    std::string_view types = listed.value();
    auto offers = [&](std::string_view type) {
        size_t at = 0;
        while (at < types.size()) {
            size_t end = types.find('\n', at);
            if (end == std::string_view::npos) end = types.size();
            std::string_view line = types.substr(at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
            if (line == type) return true;
            at = end + 1;
        }
        return false;
    };
    for (const char* type : picture_types) {
        if (!offers(type)) continue;
        auto bytes = capture(read_command(system, type), max_bytes);
        // Once a type is offered, failing to read it is an error rather than a fall-through to the
        // next type.
        if (!bytes) return kivo::Unexpected(bytes.error());
        // Empty output counts as no picture.
        if (bytes.value().empty()) return std::optional<ClipboardImage>{};
        const std::string& b = bytes.value();
        return std::optional<ClipboardImage>{ClipboardImage{type, std::vector<uint8_t>(b.begin(), b.end())}};
    }
    return std::optional<ClipboardImage>{};
}

}  // namespace kivo_ui
