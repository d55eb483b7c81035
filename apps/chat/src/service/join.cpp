// kivo-chat join CODE and kivo-chat invite.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/control/socket_place.h"
#include "apps/chat/src/doc/data_dir.h"
#include "apps/chat/src/doc/storage.h"
#include "apps/chat/src/service/commands.h"
#include "apps/chat/src/service/join_rules.h"
#include "apps/chat/src/service/service_log.h"
#include "apps/chat/src/service/sync_setup.h"
#include "platform/crdt/file.h"

namespace chat::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long joining waits for the inviting machine and its workspace.
constexpr auto kJoinWait = 120s;
// Long enough for a busy window to get to the request.
constexpr int kInviteAnswerMs = 30'000;

// Null when no data directory resolves, or when it resolves to an empty path.
std::optional<fs::path> data_folder() {
    auto dir = resolve_chat_data_dir(current_data_dir_lookups());
    if (!dir || dir->empty()) return std::nullopt;
    return fs::path(*dir);
}

// Wall-clock seconds since the epoch, used for invitation times and stamped backup names.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A backup name beside the document that does not exist yet.
fs::path backup_path(const fs::path& document) {
    fs::path plain = document;
    plain += ".before-join";
    std::error_code ec;
    if (!fs::exists(plain, ec)) return plain;
    fs::path stamped = document;
    stamped += ".before-join-" + std::to_string(now_seconds());
    return stamped;
}

// The code is flushed to stdout before the hint goes to stderr.
int print_join_code(const std::string& code) {
    // The code goes to stdout only: it is a secret, never a log line.
    std::printf("%s\n", code.c_str());
    std::fflush(stdout);
    log_line("the join code above works once, for 24 hours; on the other machine run: kivo-chat join CODE");
    return 0;
}

}  // namespace

// Takes no arguments; any argument is a usage error with exit 2. A running instance is asked
// first, and the code is made locally only when no instance is there. Any other failure ends with
// exit 1.
int invite_command(const std::vector<std::string_view>& args) {
    if (!args.empty()) {
        log_line("usage: kivo-chat invite");
        return 2;
    }
    // A running instance of this data directory makes the code: it knows
    // the address it listens on now and starts listening if it did not yet.
    if (auto socket = control::current_socket_path()) {
        auto answer = control::ask_instance(*socket, control::Verb::Invite, Json::object(), kInviteAnswerMs);
        if (answer) {
            auto code = answer->find("code");
            // The reply must hold a string "code". Anything else is an error, not a fallback.
            if (code == answer->end() || !code->is_string()) {
                log_line("cannot invite: the running instance gave no join code");
                return 1;
            }
            return print_join_code(code->get<std::string>());
        }
        if (!answer.error().no_instance) {
            log_line("cannot invite: " + answer.error().message);
            return 1;
        }
    }
    auto dir = data_folder();
    if (!dir) {
        log_line("no data directory: set KIVO_CHAT_DATA");
        return 1;
    }
    // The fallback builds the code from the data directory's own records, stamped with the current
    // time.
    auto code = kivo::sync::make_join_code(*dir, now_seconds());
    if (!code) {
        log_line(code.error().message);
        return 1;
    }
    return print_join_code(*code);
}

// Parses the code (a bad one exits 2), opens and locks the document, and refuses when it already
// has messages. It then runs sync in join mode until caught up or until 120 s pass, backs up any
// first-start content, and atomically replaces the file.
int join_command(const std::vector<std::string_view>& args) {
    if (args.size() != 1) {
        log_line("usage: kivo-chat join CODE");
        return 2;
    }
    auto code = kivo::sync::parse_join_code(args[0]);
    if (!code) {
        log_line("cannot join: " + code.error().message);
        return 2;
    }
    auto dir = data_folder();
    if (!dir) {
        log_line("no data directory: set KIVO_CHAT_DATA");
        return 1;
    }
    std::error_code ec;
    // The error is not checked here; a missing directory surfaces when DocumentFile::open fails.
    fs::create_directories(*dir, ec);
    fs::path path = *dir / workspace_file_name;

    // Holding the document's lock keeps a window or a serve from starting
    // meanwhile; the file is replaced below while we hold it.
    auto file = crdt::DocumentFile::open(path.string());
    // The hint to stop it first is for an open failure such as the lock being held by a window or
    // serve.
    if (!file) {
        log_line("cannot join: " + file.error().message + "; stop it first");
        return 1;
    }
    crdt::Document& mine = (*file)->document();
    // Joining would replace the file with the other machine's workspace, so local messages block
    // it.
    if (has_history_of_its_own(mine)) {
        log_line(
            "cannot join: this machine's workspace has messages of its own; joining would hide them. "
            "Move " +
            path.string() + " away (or use another KIVO_CHAT_DATA), then join again");
        return 1;
    }

    // The wake callback writes to this eventfd. The loop below wakes on a 5 ms sleep rather than
    // waiting on it.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto options = sync_options(
        *dir,
        [wake] {
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        },
        log_line);
    if (!options) {
        log_line("cannot join: " + options.error().message);
        return 1;
    }
    // Setting join puts the service into join mode, using the parsed code.
    options->join = *code;
    auto sync = kivo::sync::SyncService::start(std::move(*options));
    if (!sync) {
        log_line("cannot join: " + sync.error().message);
        return 1;
    }
    // theirs starts empty and gathers the inviting machine's changes. mine is left as it was until
    // the file is replaced.
    crdt::Document theirs;
    auto until = std::chrono::steady_clock::now() + kJoinWait;
    bool done = false;
    // Ends on caught_up, a refusal or the 120 s deadline, whichever comes first.
    while (!done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        (*sync)->pump(theirs);
        if (auto refused = (*sync)->status().join_refused) {
            log_line("join refused: " + *refused);
            ::close(wake);
            return 1;
        }
        done = (*sync)->caught_up(theirs);
    }
    // The service is stopped before wake is closed, so its callback is gone when the descriptor
    // goes.
    sync->reset();
    ::close(wake);
    if (!done) {
        log_line("cannot join: the inviting machine did not answer; is kivo-chat running there?");
        return 1;
    }

    // A backup is made only when the local file had first-start changes. With copy_options::none
    // the copy fails if the backup name exists.
    if (mine.change_count() > 0) {
        fs::path backup = backup_path(path);
        fs::copy_file(path, backup, fs::copy_options::none, ec);
        if (ec) {
            log_line("cannot keep a backup of " + path.string() + ": " + ec.message());
            return 1;
        }
        log_line("kept this machine's first-start workspace as " + backup.string());
    }
    // The file is still open and locked while it is rewritten with the received document.
    if (auto written = crdt::write_file_atomically(path.string(), crdt::encode_document_file(theirs));
        !written) {
        log_line("cannot write the joined workspace: " + written.error().message);
        return 1;
    }
    log_line("joined: " + std::to_string(theirs.change_count()) +
             " changes received; start kivo-chat or kivo-chat serve to stay in sync");
    return 0;
}

}  // namespace chat::service
