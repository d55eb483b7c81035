/*
 * Builds and carries out the right-click menus for channels, categories, messages and the
 * workspace. open_context_menu fills the shared menu with the codes for a context, using each
 * code's number as the item id, and stores the context in the state. perform_menu_item later
 * parses that id back and applies the code to the stored context through a dispatched action.
 * Creating a channel or a category also sets it as the rename target, so the new item opens in the
 * rename field.
 */
#include "apps/chat/src/app/context_menus.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/doc/ids.h"

namespace chat::app {

namespace {

// menu_item_spec indexes this table by the code's numeric value, so the rows must stay in the
// MenuCode enum's order and the size must match the number of codes.
constexpr std::array<MenuItemSpec, 12> k_specs = {{
    {MenuCode::Rename, "Rename", 49, false},
    {MenuCode::Delete, "Delete", 78, true},
    {MenuCode::MoveUp, "Move up", 15, false},
    {MenuCode::MoveDown, "Move down", 16, false},
    {MenuCode::NewTextChannel, "New text channel", 18, false},
    {MenuCode::NewVoiceChannel, "New voice channel", 18, false},
    {MenuCode::NewCategory, "New category", 18, false},
    {MenuCode::CollapseExpand, "Collapse / expand", 16, false},
    {MenuCode::ArchiveUnarchive, "Archive / unarchive", 36, false},
    {MenuCode::EditMessage, "Edit message", 49, false},
    {MenuCode::PinUnpin, "Pin / unpin", 55, false},
    {MenuCode::DeleteMessage, "Delete message", 78, true},
}};

// The channel goes into the category's workspace. If the category isn't in the state, it falls
// back to the current workspace.
void create_channel(ChatApp& app, const std::string& category, ChannelKind kind, std::string name) {
    auto it = std::find_if(app.state().categories.begin(), app.state().categories.end(),
                           [&](const CategoryInfo& c) { return c.id == category; });
    std::string workspace =
        it != app.state().categories.end() ? it->workspace : app.state().current_workspace;
    std::string id = new_id("c_");
    app.dispatch({ChatAction::CreateChannel{workspace, category, id, name, kind}});
    app.state().rename_target = RenameTarget{RenameKind::Channel, id, std::move(name)};
}

void channel_item(ChatApp& app, MenuCode code, const std::string& id) {
    const ChannelRow* row = app.state().find_channel(id);
    if (!row) return;
    switch (code) {
        case MenuCode::Rename:
            app.state().rename_target = RenameTarget{RenameKind::Channel, id, row->info.name};
            break;
        case MenuCode::Delete:
            app.dispatch({ChatAction::DeleteChannel{id}});
            // Deleting the open channel leaves no channel selected.
            if (app.state().current_channel == id) app.state().current_channel.clear();
            break;
        case MenuCode::MoveUp:
        case MenuCode::MoveDown:
            app.dispatch({ChatAction::ReorderChannel{id, code == MenuCode::MoveUp}});
            break;
        case MenuCode::ArchiveUnarchive: {
            bool archive = !row->info.archived;
            app.dispatch({ChatAction::ArchiveChannel{id, archive}});
            // Only archiving clears the selection; unarchiving keeps whatever channel is open.
            if (archive && app.state().current_channel == id) app.state().current_channel.clear();
            break;
        }
        // Codes that a channel menu doesn't offer do nothing, so a stale or mismatched code is
        // harmless here.
        default:
            break;
    }
}

void category_item(ChatApp& app, MenuCode code, const std::string& id) {
    auto it = std::find_if(app.state().categories.begin(), app.state().categories.end(),
                           [&](const CategoryInfo& c) { return c.id == id; });
    if (it == app.state().categories.end()) return;
    switch (code) {
        case MenuCode::NewTextChannel:
            create_channel(app, id, ChannelKind::Text, "new-channel");
            break;
        case MenuCode::NewVoiceChannel:
            create_channel(app, id, ChannelKind::Voice, "New Voice");
            break;
        case MenuCode::Rename:
            app.state().rename_target = RenameTarget{RenameKind::Category, id, it->name};
            break;
        case MenuCode::CollapseExpand:
            app.dispatch({ChatAction::SetCategoryCollapsed{id, !it->collapsed}});
            break;
        case MenuCode::Delete:
            app.dispatch({ChatAction::DeleteCategory{id}});
            break;
        default:
            break;
    }
}

void message_item(ChatApp& app, MenuCode code, const std::string& id) {
    auto it = std::find_if(app.state().messages.begin(), app.state().messages.end(),
                           [&](const MessageInfo& m) { return m.id == id; });
    if (it == app.state().messages.end()) return;
    switch (code) {
        case MenuCode::EditMessage:
            start_edit(app, id);
            break;
        case MenuCode::PinUnpin:
            // Pin toggles against the pinned flag in the state's message list and targets the
            // current channel, not a channel stored with the message.
            app.dispatch({ChatAction::PinMessage{app.state().current_channel, id, !it->pinned}});
            break;
        case MenuCode::DeleteMessage:
            app.dispatch({ChatAction::DeleteMessage{app.state().current_channel, id}});
            break;
        default:
            break;
    }
}

}  // namespace

const MenuItemSpec& menu_item_spec(MenuCode code) {
    return k_specs[static_cast<size_t>(code)];
}

std::vector<MenuCode> menu_codes(MenuKind kind) {
    using C = MenuCode;
    switch (kind) {
        case MenuKind::Channel:
            return {C::Delete, C::ArchiveUnarchive, C::Rename, C::MoveUp, C::MoveDown};
        case MenuKind::Category:
            return {C::NewTextChannel, C::NewVoiceChannel, C::Rename, C::CollapseExpand, C::Delete};
        case MenuKind::Message:
            return {C::EditMessage, C::PinUnpin, C::DeleteMessage};
        case MenuKind::Workspace:
            break;
    }
    // The workspace menu, and any kind not matched by the switch, offers only New category.
    return {C::NewCategory};
}

std::optional<MenuContext> menu_context_for(const ChatApp& app, const std::optional<Target>& target) {
    MenuContext workspace{MenuKind::Workspace, app.state().current_workspace};
    // A right-click on nothing opens the workspace menu.
    if (!target) return workspace;
    return std::visit(Overloaded{
                          [](const target::Channel& c) -> std::optional<MenuContext> {
                              return MenuContext{MenuKind::Channel, c.id};
                          },
                          [](const target::VoiceChannel& c) -> std::optional<MenuContext> {
                              return MenuContext{MenuKind::Channel, c.id};
                          },
                          [](const target::CategoryToggle& c) -> std::optional<MenuContext> {
                              return MenuContext{MenuKind::Category, c.id};
                          },
                          [](const target::AddChannel& c) -> std::optional<MenuContext> {
                              return MenuContext{MenuKind::Category, c.category};
                          },
                          [](const target::MessageBody& m) -> std::optional<MenuContext> {
                              return MenuContext{MenuKind::Message, m.message};
                          },
                          [&](const target::Surface& s) -> std::optional<MenuContext> {
                              // The history popup surface gets no menu at all; every other surface
                              // and target falls back to the workspace menu.
                              if (s.name == target::history_popup_surface) return std::nullopt;
                              return workspace;
                          },
                          [&](const auto&) -> std::optional<MenuContext> { return workspace; },
                      },
                      *target);
}

void open_context_menu(ChatApp& app, const MenuContext& context, kivo_ui::Point at,
                       const kivo_ui::Rect& window) {
    kivo_ui::ContextMenu& menu = app.services().menu;
    menu.close();
    menu.clear();
    for (MenuCode code : menu_codes(context.kind)) {
        const MenuItemSpec& spec = menu_item_spec(code);
        // The decimal code is the item id that perform_menu_item parses back.
        std::string item_id = std::to_string(static_cast<int>(code));
        if (spec.destructive)
            menu.push_destructive(std::string(spec.label), item_id);
        else
            menu.push(std::string(spec.label), item_id);
    }
    // Stored so that perform_menu_item acts on this context even after the pointer has moved on.
    app.state().menu_context = context;
    // An empty window means the menu opens at the point without clamping.
    if (window.empty())
        menu.open_at(at);
    else
        menu.open_at_clamped(at, window);
}

void perform_menu_item(ChatApp& app, std::string_view item_id) {
    // The menu closes even when the item id turns out to be invalid.
    app.services().menu.close();
    int number = -1;
    // Rejects non-numeric ids, ids with trailing characters and numbers outside the table, so "3x"
    // or "12" does nothing.
    auto [end, error] = std::from_chars(item_id.data(), item_id.data() + item_id.size(), number);
    if (error != std::errc() || end != item_id.data() + item_id.size() || number < 0 ||
        number >= static_cast<int>(k_specs.size()))
        return;
    // View-only users can open menus but cannot change anything; returning here also skips the
    // refresh.
    if (!app.state().may_write()) return;
    auto code = static_cast<MenuCode>(number);
    MenuContext context = app.state().menu_context;
    switch (context.kind) {
        case MenuKind::Channel:
            channel_item(app, code, context.id);
            break;
        case MenuKind::Category:
            category_item(app, code, context.id);
            break;
        case MenuKind::Message:
            message_item(app, code, context.id);
            break;
        case MenuKind::Workspace:
            if (code == MenuCode::NewCategory) {
                std::string id = new_id("cat_");
                app.dispatch({ChatAction::CreateCategory{context.id, id, "New Category"}});
                app.state().rename_target = RenameTarget{RenameKind::Category, id, "New Category"};
            }
            break;
    }
    // Every accepted item ends with a refresh, even when the code did nothing for its context.
    app.refresh();
}

}  // namespace chat::app
