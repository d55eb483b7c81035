#pragma once

// Named text arguments of one invocation of an action, as a user typed them
// into a host's parameter field or another program passed them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_actions {

class ActionArgs {
public:
    ActionArgs() = default;

    // The usual single-parameter invocation: the text under the name "value".
    static ActionArgs value(std::string text);

    ActionArgs& set(std::string name, std::string text);

    // The text given under `name`, or nothing when the caller gave none.
    std::optional<std::string> text(std::string_view name) const;

    bool empty() const { return m_values.empty(); }
    bool operator==(const ActionArgs&) const = default;

private:
    std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace kivo_actions
