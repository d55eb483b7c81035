/*
 * Builds permission contexts from a mode or an access setting and answers requests. Reads are
 * always allowed, writes only in Full mode, and the request's resource is never consulted.
 */
#include "platform/ui/permission_context.h"

#include <cstdlib>
#include <string_view>

namespace kivo_ui {

namespace {

// Only `a` is lowered, so `b` must already be lowercase, as the "read" literal is.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    // Strips spaces, tabs and line ends from both ends; inner blanks stay, so "re ad" never
    // matches.
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

PermissionContext PermissionContext::permissive() {
    return PermissionContext(Mode::Full);
}

PermissionContext PermissionContext::view_only() {
    return PermissionContext(Mode::ViewOnly);
}

PermissionContext PermissionContext::from_access_setting(const char* value) {
    // A null value counts as unset and, like any other text that does not match, gives a
    // permissive context.
    if (value && equals_ignoring_case(trim(value), "read")) return view_only();
    return permissive();
}

PermissionContext PermissionContext::from_environment() {
    return from_access_setting(std::getenv("KIVO_CHAT_ACCESS"));
}

bool PermissionContext::check(const PermissionRequest& request) const {
    switch (request.permission) {
        case Permission::Read:
            return true;
        case Permission::Write:
            return m_mode == Mode::Full;
    }
    // Reached only for a value outside the enum's named members, which is refused.
    return false;
}

}  // namespace kivo_ui
