#pragma once

// The kivo-doc commands form a table. A new command is one new .cpp file in
// this folder that defines a static Register object:
//
//   static const Register reg{{"name", "name FILE", "what it does", run}};

#include <string_view>
#include <vector>

namespace kivo_doc {

struct Command {
    std::string_view name;
    std::string_view usage;    // arguments after "kivo-doc"
    std::string_view summary;  // one line for the help text
    // Runs with the arguments after the command name; returns the exit status.
    int (*run)(const std::vector<std::string_view>& args);
};

std::vector<Command>& commands();

struct Register {
    explicit Register(const Command& c) { commands().push_back(c); }
};

// Prints "kivo-doc: <message>" to standard error and returns 1.
int failure(std::string_view message);

}  // namespace kivo_doc
