/*
 * Measures how much a save interrupts the user's frames, first with a compaction run on the
 * calling thread and then with a store that compacts in the background while frames go on. Both
 * halves start from the same encoded workspace image, built once per process from the model
 * workload and written atomically into a temporary directory that is removed when run_save
 * returns. The background half records thirty idle frames, starts the compaction in the next
 * frame, and keeps paced frames going until the store stops reporting a save in progress. It then
 * closes the store and reads the file back before it reports the figures.
 */
#include "bench/bench_doc/save_workload.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/bench_doc/cpu_time.h"
#include "bench/bench_doc/model_workload.h"
#include "platform/crdt/file.h"
#include "platform/persist/store.h"

namespace bench_doc {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench-doc save: %s\n", why.c_str());
    std::exit(1);
}

// Built and encoded once per process, then reused by both halves of every run.
const std::vector<std::uint8_t>& workspace_image() {
    static const std::vector<std::uint8_t> image = [] {
        chat::Document doc{crdt::ActorId{9}};
        build_model_workspace(doc);
        return crdt::encode_document_file(doc);
    }();
    return image;
}

// mkdtemp rewrites the XXXXXX in place, hence the writable pattern.data(); the destructor deletes
// the directory and all it holds.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "bench-save-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) die("mkdtemp");
        path = pattern;
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_image(const std::string& path) {
    if (auto st = crdt::write_file_atomically(path, workspace_image()); !st) die(st.error().message);
}

}  // namespace

std::vector<Figure> run_save() {
    TempDir dir;
    std::string path = (dir.path / "workspace.kivodoc").string();
    // Message numbers far above the build's ids; each frame adds the next.
    std::size_t n = 1'000'000;

    // Before: the compaction runs on the calling thread.
    write_image(path);
    double blocking = 0, blocking_cpu = 0;
    {
        auto file = crdt::DocumentFile::open(path);
        if (!file) die(file.error().message);
        // One new message gives the append a change to write before the compaction is timed.
        add_model_message((*file)->document(), n++);
        if (auto st = (*file)->append(); !st) die(st.error().message);
        // Wall-clock and processor time span the compaction alone.
        auto t0 = Clock::now();
        double c0 = cpu_ms();
        if (auto st = (*file)->compact(); !st) die(st.error().message);
        blocking_cpu = cpu_ms() - c0;
        blocking = ms(Clock::now() - t0);
    }

    // After: frames at 60 Hz, a message arriving in each, while the
    // compaction runs on the saver thread.
    write_image(path);
    auto opened = kivo_persist::open_migrating({"org.kivo.Bench"}, kivo_persist::Access::ReadWrite, path);
    if (!opened) die(opened.error().message);
    auto& store = **opened;
    std::vector<double> frames, frames_cpu;
    auto frame = [&](bool start) {
        auto t0 = Clock::now();
        double c0 = cpu_ms();
        add_model_message(store.document(), n++);
        if (start) {
            if (auto st = store.start_compaction(t0); !st) die(st.error().message);
        }
        if (auto st = store.end_frame(t0); !st) die(st.error().message);
        frames.push_back(ms(Clock::now() - t0));
        frames_cpu.push_back(cpu_ms() - c0);
        // Paces frames to 60 Hz from their start: a frame taking 5 ms then sleeps about 11.7 ms,
        // and one longer than 16.667 ms does not sleep.
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(16'667));
    };
    // Thirty frames, about half a second without a save, form the idle baseline.
    for (int i = 0; i < 30; ++i) frame(false);
    std::vector<double> idle = frames;
    frames.clear();
    frames_cpu.clear();
    auto started = Clock::now();
    // The frame that starts the compaction counts among the background frames.
    frame(true);
    while (store.saving()) {
        frame(false);
        // Two minutes of wall time without the save finishing ends the process.
        if (Clock::now() - started > std::chrono::minutes(2)) die("the save never finished");
    }
    double whole = ms(Clock::now() - started);
    if (auto st = store.close(); !st) die(st.error().message);
    // Reading the closed file back makes a save that leaves a file that does not read fail the
    // run.
    auto loaded = crdt::read_document_file(path);
    if (!loaded) die(loaded.error().message);

    double idle_longest = *std::max_element(idle.begin(), idle.end());
    std::sort(idle.begin(), idle.end());
    double longest = *std::max_element(frames.begin(), frames.end());
    double longest_cpu = *std::max_element(frames_cpu.begin(), frames_cpu.end());
    // The medians below take index size/2, the upper middle for an even count.
    std::sort(frames.begin(), frames.end());
    // Wall-clock figures on a shared machine include the neighbours and the
    // disk; the processor time of the calling thread is its own work.
    return {{"save.blocking_compaction_stall", blocking, "ms"},
            {"save.blocking_compaction_cpu", blocking_cpu, "ms"},
            {"save.background_longest_frame", longest, "ms"},
            {"save.background_longest_frame_cpu", longest_cpu, "ms"},
            {"save.background_median_frame", frames[frames.size() / 2], "ms"},
            {"save.idle_median_frame", idle[idle.size() / 2], "ms"},
            {"save.idle_longest_frame", idle_longest, "ms"},
            {"save.background_duration", whole, "ms"},
            {"save.file_size", static_cast<double>(fs::file_size(path)) / 1e6, "MB"}};
}

}  // namespace bench_doc
