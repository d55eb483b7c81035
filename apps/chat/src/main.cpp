// Entry point of kivo-chat: installs the process-wide blob store, then runs a
// window-less verb (ctl, serve, invite, join), hands a plain start over to the
// window already running for this data directory, or hands the launch record
// to the toolkit, which owns the process from there on.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/icon_svg.h"
#include "apps/chat/src/app/hand_over.h"
#include "apps/chat/src/app/launch_record.h"
#include "apps/chat/src/control/ctl_command.h"
#include "apps/chat/src/control/socket_place.h"
#include "apps/chat/src/doc/data_dir.h"
#include "apps/chat/src/service/commands.h"
#include "platform/blobstore/global_store.h"
#include "platform/ui/desktop_dialog.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("kivo-chat %s\n", KIVO_CHAT_VERSION);
        return 0;
    }
    // `kivo-chat ctl ...` talks to the running instance and never opens a window.
    if (argc >= 2 && std::string_view(argv[1]) == "ctl") {
        std::vector<std::string_view> const args(argv + 2, argv + argc);
        return chat::control::run_ctl(args, chat::control::current_socket_path());
    }
    blobstore::BlobLimits limits;
    limits.max_blob_bytes = 33'554'432;
    limits.max_total_bytes = 268'435'456;
    limits.max_blob_count = 8'192;
    limits.max_scan_entries = 16'384;
    blobstore::set_store(
        std::make_shared<blobstore::FsBlobStore>(chat::blobs_dir(chat::chat_data_dir()), limits));
    if (argc >= 2) {
        if (auto command = chat::service::find_command(argv[1]))
            return command(std::vector<std::string_view>(argv + 2, argv + argc));
    }
    // A plain start while a window of this data directory runs brings that
    // window to the front instead of failing on its workspace lock.
    if (argc == 1) {
        if (auto socket = chat::control::current_socket_path()) {
            switch (chat::app::hand_over_to_running(*socket, 10'000)) {
                case chat::app::HandOver::Done:
                    std::fprintf(stderr, "kivo-chat: already running; its window was brought to the front\n");
                    return 0;
                case chat::app::HandOver::Failed:
                    return 1;
                case chat::app::HandOver::NoInstance:
                    break;
            }
        }
    }
    kivo_ui::LaunchRecord record = chat::app::make_launch_record();
    record.title = "Kivo Chat";
    record.icon_svg = chat::icon_svg;
    // Someone who started the program from a menu never sees stderr.
    record.report_startup_error = [](const std::string& message) {
        kivo_ui::show_error_dialog("Kivo Chat cannot start", message);
    };
    kivo_ui::run_or_exit(record);
    return 0;
}
