#pragma once

// The command-line verbs that run without a window:
//
//   kivo-chat serve        keep the workspace saved and in sync (no display needed)
//   kivo-chat invite       print a join code for another machine
//   kivo-chat join CODE    make this machine a member and take the workspace
//
// Each returns the process's exit status and writes plain lines to stderr.

#include <string_view>
#include <vector>

namespace chat::service {

int serve_command(const std::vector<std::string_view>& args);
int invite_command(const std::vector<std::string_view>& args);
int join_command(const std::vector<std::string_view>& args);

// The verb's handler, or nothing when `verb` is none of them.
using Command = int (*)(const std::vector<std::string_view>&);
Command find_command(std::string_view verb);

}  // namespace chat::service
