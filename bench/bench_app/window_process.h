#pragma once

// The resident memory of the real window: kivo-chat with the demo workspace
// in an X server of its own (Xvfb), read 4 s after start. Everything the
// process maps counts here, drivers included, unlike the in-process figures.

#include <optional>

namespace bench {

// VmRSS in MB, or nothing (with the reason on standard error) when Xvfb or
// the programs beside this one are missing or the window did not start.
std::optional<double> window_process_resident_mb();

}  // namespace bench
