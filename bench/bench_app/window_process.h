#pragma once

// The memory of the real window: kivo-chat on an X server and session bus
// of its own (private_display.h) with a workspace written by the benchmark,
// read 4 s after start, or later while a big workspace is still loading.
// Everything the process maps counts here, drivers included, unlike the
// in-process figures.

#include <filesystem>
#include <optional>

namespace bench {

enum class Workspace {
    Demo,  // the demo seed
    Big,   // the demo seed plus 100,000 messages, 20,000 in the channel on screen
};

// Writes the workspace file into `data_dir` as kivo-chat looks for it
// there (KIVO_CHAT_DATA); false, with the reason on standard error, when it
// cannot.
bool write_workspace(Workspace kind, const std::filesystem::path& data_dir);

struct ProcessMemory {
    double resident_mb = 0;       // VmRSS
    double proportional_mb = 0;   // Pss: shared pages divided among their users
    double peak_resident_mb = 0;  // VmHWM
};

// One run of kivo-chat (built beside this program) on `data_dir`; nothing,
// with the reason on standard error, when it or the display is missing or
// the window did not stay up.
std::optional<ProcessMemory> window_process_memory(const std::filesystem::path& data_dir);

}  // namespace bench
