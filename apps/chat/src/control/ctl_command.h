#pragma once

// `kivo-chat ctl VERB ...`: drives the running instance of this data
// directory from the command line. Human-readable output by default,
// `--json` prints the answer's result (or each event) as one JSON line.
//
// Exit status: 0 success; 1 the instance answered with an error (its text
// on standard error) or the connection failed; 2 bad arguments; 3 no
// instance runs for this data directory.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace chat::control {

inline constexpr int ctl_exit_error = 1;
inline constexpr int ctl_exit_usage = 2;
inline constexpr int ctl_exit_no_instance = 3;

struct CtlStreams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// `args` are the words after "ctl". `socket` is where the instance listens
// (current_socket_path() for the real program).
int run_ctl(std::span<const std::string_view> args, const kivo::Result<std::string>& socket,
            CtlStreams streams = {});

// The verbs with an example each.
std::string ctl_help();

}  // namespace chat::control
