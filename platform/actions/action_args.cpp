/*
 * Keeps an invocation's named text arguments in a name-ordered map; setting a name again replaces
 * its text, and lookup returns a copy.
 */
#include "platform/actions/action_args.h"

namespace kivo_actions {

ActionArgs ActionArgs::value(std::string text) {
    ActionArgs args;
    args.set("value", std::move(text));
    return args;
}

ActionArgs& ActionArgs::set(std::string name, std::string text) {
    // insert_or_assign overwrites, so set("value", "a").set("value", "b") leaves "b".
    m_values.insert_or_assign(std::move(name), std::move(text));
    return *this;
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

}  // namespace kivo_actions
