#pragma once

// The accessibility tree applications build each time it is asked for, and
// the semantic actions assistive technology sends back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/geometry.h"

namespace kivo_ui {

enum class AccessRole {
    Window,
    Group,
    Button,
    TextField,
    List,
    ListItem,
    Heading,
    Menu,
    MenuItem,
    Image,
    Label,
    Link
};

// A selection in byte offsets of the node's text; start == end is a caret.
struct TextSelection {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const TextSelection&) const = default;
};

struct AccessNode {
    std::string id;
    AccessRole role = AccessRole::Group;
    std::string label;
    std::string description;
    Rect bounds;
    bool focused = false;
    // States a person needs besides the focus; absent where they do not
    // apply (a plain button is neither checked nor unchecked).
    bool selected = false;
    std::optional<bool> checked;
    std::optional<bool> expanded;
    std::optional<std::string> text;
    std::optional<TextSelection> selection;
    std::vector<AccessNode> children;

    bool operator==(const AccessNode&) const = default;

    // Depth-first search by id, this node included.
    const AccessNode* find(std::string_view wanted) const {
        if (id == wanted) return this;
        for (const AccessNode& c : children)
            if (const AccessNode* hit = c.find(wanted)) return hit;
        return nullptr;
    }
};

// What assistive technology may ask of a node.
enum class SemanticActionKind {
    Default,  // activate, like a click
    Focus,
    SetText,           // text fields: replace the whole text
    ReplaceSelection,  // text fields: insert `text` over the selection
    SetSelection,      // text fields: select [start, end)
};

struct SemanticAction {
    std::string target;
    SemanticActionKind kind = SemanticActionKind::Default;
    std::string text;
    size_t start = 0;
    size_t end = 0;
    bool operator==(const SemanticAction&) const = default;
};

}  // namespace kivo_ui
