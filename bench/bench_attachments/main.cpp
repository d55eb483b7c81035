// Figures for attachment sharing: how long the application's whole update
// pass (results, refresh, read marking) takes while a 32 MiB import runs in
// the background (the UI thread must never wait on the file), and how long
// the import itself takes.
//
// Prints "name value unit" per line; each value is the median of five runs.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "apps/chat/src/app/chat_app.h"
#include "platform/blobstore/global_store.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Run {
    double import_ms = 0;
    double update_median_us = 0;
    double update_max_us = 0;
};

// Removing the blob folder and installing a new global store on it means every run imports into an
// empty store.
Run run_once(const fs::path& file, const fs::path& blobs) {
    fs::remove_all(blobs);
    blobstore::set_store(std::make_shared<blobstore::FsBlobStore>(blobs, blobstore::BlobLimits{}));
    chat::app::ChatApp app;
    kivo_ui::Theme theme = kivo_ui::Theme::dark();
    kivo_ui::UpdateContext ctx;
    ctx.window = {0, 0, 1280, 800};
    ctx.theme = &theme;
    app.update(ctx);  // seeds the demo workspace

    // The clock starts before start_import, so import_ms counts the call itself and all polling
    // until pending_import clears, up to one 4 ms sleep past the real finish.
    auto started = Clock::now();
    if (!app.start_import(app.state().current_channel, file.string())) {
        std::fprintf(stderr, "bench-attachments: the import was not accepted\n");
        std::exit(1);
    }
    std::vector<double> passes;
    // Each loop iteration times one whole update pass; the 4 ms sleep spaces passes like frames,
    // so their count depends on how long the import runs.
    while (app.state().sharing.pending_import) {
        auto before = Clock::now();
        // ctx.now is seconds since the import began, e.g. 0.25 after a quarter second.
        ctx.now = std::chrono::duration<double>(before - started).count();
        app.update(ctx);
        auto after = Clock::now();
        passes.push_back(std::chrono::duration<double, std::micro>(after - before).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // A failed import is only reported; the run's figures are still returned and counted.
    if (app.state().sharing.status != "Attachment shared")
        std::fprintf(stderr, "bench-attachments: import failed: %s\n",
                     app.state().sharing.status.value_or("").c_str());
    double import_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return {import_ms, median(passes), *std::max_element(passes.begin(), passes.end())};
}

}  // namespace

int main() {
    // mkdtemp rewrites the XXXXXX in the buffer itself, so it needs the string's writable data().
    std::string pattern = (fs::temp_directory_path() / "kivo-bench-attach-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path folder = root / "workspace";
    fs::create_directories(folder);
    ::setenv("KIVO_CHAT_ATTACH_DIR", folder.c_str(), 1);
    const fs::path file = folder / "capture.bin";
    {
        // 33,554,432 bytes is 32 × 1024 × 1024, the 32 MiB file.
        std::vector<char> bytes(33'554'432);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<double> import_ms, update_median, update_max;
    // All five runs import the same file; only the blob folder is reset between them.
    for (int i = 0; i < 5; ++i) {
        Run run = run_once(file, root / "blobs");
        import_ms.push_back(run.import_ms);
        update_median.push_back(run.update_median_us);
        update_max.push_back(run.update_max_us);
    }
    // The global store is dropped before the folder it writes into is removed.
    blobstore::set_store(nullptr);
    fs::remove_all(root);

    std::printf("attach_import_32mib %.1f ms\n", median(import_ms));
    std::printf("attach_update_pass_during_import_median %.2f us\n", median(update_median));
    // The worst pass printed is the median of the five per-run maxima, so one outlying run cannot
    // set it.
    std::printf("attach_update_pass_during_import_max %.2f us\n", median(update_max));
    return 0;
}
