#pragma once

// What the person at the keyboard may do. Every gesture that would change
// the workspace asks `check` for Write first and does nothing when refused;
// reading attachment blobs asks for Read.

#include <cstdint>
#include <string>

namespace kivo_ui {

enum class Permission : std::uint8_t {
    Read,
    Write,
};

struct PermissionRequest {
    Permission permission = Permission::Write;
    std::string resource;  // what is touched, for hosts that decide per resource; may be empty

    bool operator==(const PermissionRequest&) const = default;
};

class PermissionContext {
public:
    enum class Mode : std::uint8_t {
        Full,      // read and write
        ViewOnly,  // read only
    };

    // Allows everything.
    static PermissionContext permissive();
    // Allows reading only.
    static PermissionContext view_only();
    // View-only when the environment variable KIVO_CHAT_ACCESS is "read"
    // (any letter case, surrounding blanks ignored); permissive otherwise.
    static PermissionContext from_environment();
    // The same rule for a given value of the variable (null: unset).
    static PermissionContext from_access_setting(const char* value);

    bool check(const PermissionRequest& request) const;
    bool can_write() const { return check({Permission::Write, {}}); }
    Mode mode() const { return m_mode; }

    bool operator==(const PermissionContext&) const = default;

private:
    explicit PermissionContext(Mode mode) : m_mode(mode) {}

    Mode m_mode;
};

}  // namespace kivo_ui
