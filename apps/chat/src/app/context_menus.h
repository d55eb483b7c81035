#pragma once

// The context menus opened by a secondary click: a fixed item list per kind
// of target, and the workspace change each item makes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/app/targets.h"
#include "platform/ui/geometry.h"

namespace chat::app {

class ChatApp;

enum class MenuCode : std::uint8_t {
    Rename = 0,
    Delete = 1,
    MoveUp = 2,
    MoveDown = 3,
    NewTextChannel = 4,
    NewVoiceChannel = 5,
    NewCategory = 6,
    CollapseExpand = 7,
    ArchiveUnarchive = 8,
    EditMessage = 9,
    PinUnpin = 10,
    DeleteMessage = 11,
};

struct MenuItemSpec {
    MenuCode code;
    std::string_view label;
    std::uint8_t icon;  // the toolkit's icon code
    bool destructive;
};
const MenuItemSpec& menu_item_spec(MenuCode code);

enum class MenuKind { Channel, Category, Message, Workspace };

// What the open menu was opened for.
struct MenuContext {
    MenuKind kind = MenuKind::Workspace;
    std::string id;
    bool operator==(const MenuContext&) const = default;
};

// The items of a kind of menu, in the order shown.
std::vector<MenuCode> menu_codes(MenuKind kind);

// The menu a secondary click on `target` opens (a channel row, a category
// header or its "+", a message body, anything else); nothing on a surface
// that keeps its own clicks (the edit-history popup).
std::optional<MenuContext> menu_context_for(const ChatApp& app, const std::optional<Target>& target);

// Fills and opens the menu at the pointer, kept inside `window` unless it is
// empty.
void open_context_menu(ChatApp& app, const MenuContext& context, kivo_ui::Point at,
                       const kivo_ui::Rect& window);

// Performs a chosen item (its id is the code's number) for the open menu's
// context; does nothing for a user who may not write. The menu is closed.
void perform_menu_item(ChatApp& app, std::string_view item_id);

}  // namespace chat::app
