// kivo-chat serve: the persistence and sync services without a window.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "apps/chat/src/control/control_endpoint.h"
#include "apps/chat/src/control/headless_target.h"
#include "apps/chat/src/doc/data_dir.h"
#include "apps/chat/src/doc/storage.h"
#include "apps/chat/src/identity/local_identity.h"
#include "apps/chat/src/service/commands.h"
#include "apps/chat/src/service/service_log.h"
#include "apps/chat/src/service/sync_setup.h"
#include "platform/ui/permission_context.h"

namespace chat::service {
namespace {

// A descriptor closed when the scope ends.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

int serve_command(const std::vector<std::string_view>& args) {
    if (!args.empty()) {
        log_line("usage: kivo-chat serve");
        return 2;
    }
    auto dir = resolve_chat_data_dir(current_data_dir_lookups());
    if (!dir || dir->empty()) {
        log_line("no data directory: set KIVO_CHAT_DATA");
        return 1;
    }
    if (!sync_enabled()) {
        log_line("KIVO_CHAT_SYNC=off: there is nothing to serve");
        return 1;
    }
    // SIGTERM and SIGINT are taken through a descriptor, blocked before any
    // thread starts, so they end the loop below instead of the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    Fd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
    Fd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (signals.get() < 0 || wake_fd.get() < 0) {
        log_line("cannot set up the event loop");
        return 1;
    }

    auto store = open_persistence({"kivo-chat-serve"}, kivo_persist::Access::ReadWrite);
    if (!store) {
        log_line(store.error().message);
        return 1;
    }
    if (!(*store)->notice().empty()) log_line((*store)->notice());
    crdt::Document& doc = (*store)->document();

    int wake_target = wake_fd.get();
    auto sync = SyncHook::start(
        *dir,
        [wake_target] {
            std::uint64_t one = 1;
            (void)!::write(wake_target, &one, sizeof one);
        },
        log_line);
    if (!sync) return 1;
    log_line("serving " + *dir + " as " + sync->service().node_id().to_hex().substr(0, 12) + " at " +
             sync->service().address_json());
    std::string status = sync->status_text();
    log_line("sync: " + status);

    // Other programs and agents reach this instance as they reach a window:
    // through the control socket of its data directory, answered in this
    // loop, which owns the document. Without a socket it serves on.
    control::HeadlessTarget target(doc, load_local_identity(std::filesystem::path(*dir)).user_id,
                                   kivo_ui::PermissionContext::from_environment());
    control::ExecutorPorts ports = target.ports();
    // `kivo-chat invite` asks here, so that the code names the address this
    // service listens on now.
    ports.invite = [&sync] { return sync->join_code(std::time(nullptr)); };
    auto control = control::ControlEndpoint::start(std::move(ports), doc, [wake_target] {
        std::uint64_t one = 1;
        (void)!::write(wake_target, &one, sizeof one);
    });
    if (!control) log_line("no control socket: " + control.error().message);

    bool running = true;
    while (running) {
        pollfd fds[2] = {{wake_fd.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        ::poll(fds, 2, 1000);
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            (void)!::read(signals.get(), &info, sizeof info);
            log_line(std::string("stopping on ") + (info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT"));
            running = false;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd.get(), &count, sizeof count);
        }
        if (control) (*control)->drain();
        auto report = sync->on_frame(doc);
        // Received changes go to the file like a window's frame: appended
        // at once, synced by the file's own thread.
        if (auto saved = (*store)->end_frame(); !saved) log_line(saved.error().message);
        if (report.applied > 0) log_line("sync: applied " + std::to_string(report.applied) + " changes");
        if (auto now = sync->status_text(); now != status) {
            status = now;
            log_line("sync: " + status);
        }
    }
    if (control) control->reset();
    sync.reset();
    if (auto closed = (*store)->close(); !closed) {
        log_line(closed.error().message);
        return 1;
    }
    log_line("stopped");
    return 0;
}

}  // namespace chat::service
