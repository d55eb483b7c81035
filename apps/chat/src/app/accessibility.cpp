#include "apps/chat/src/app/accessibility.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/targets.h"

namespace chat::app {

namespace {

using kivo_ui::AccessNode;
using kivo_ui::AccessRole;

std::string channel_label(const ChatApp& app, std::string_view id) {
    const ChannelRow* row = app.find_channel(id);
    if (!row) return {};
    std::string from;
    if (app.inbox_mode) {
        const WorkspaceInfo* ws = app.find_workspace(row->info.workspace);
        from = fmt::format(", from {}", ws ? ws->name : std::string());
    }
    std::string unread = row->unread > 0 ? fmt::format(", {} unread", row->unread) : std::string();
    return fmt::format("{} {}{}{}", row->info.kind == ChannelKind::Voice ? "🔊" : "#", row->info.name, from,
                       unread);
}

std::string category_label(const ChatApp& app, std::string_view id) {
    auto it = std::find_if(app.categories.begin(), app.categories.end(),
                           [&](const CategoryInfo& c) { return c.id == id; });
    if (it == app.categories.end()) return {};
    return fmt::format("{} {}", it->collapsed ? "Expand" : "Collapse", it->name);
}

std::string reaction_label(const ChatApp& app, std::string_view rest) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view message = rest.substr(0, colon);
    std::string_view emoji = rest.substr(colon + 1);
    bool mine = false;
    for (const MessageInfo& m : app.messages) {
        if (m.id != message) continue;
        for (const ReactionGroup& g : m.reactions)
            if (g.emoji == emoji)
                mine = std::find(g.users.begin(), g.users.end(), app.local_user) != g.users.end();
    }
    return fmt::format("{} {} reaction", mine ? "Remove" : "Add", emoji);
}

struct FixedLabel {
    std::string_view id;
    std::string_view label;
};

constexpr FixedLabel k_fixed[] = {
    {target::rename, "Rename field"},
    {target::edit_save, "Save message edit"},
    {target::edit_cancel, "Cancel message edit"},
    {target::message_edit, "Edit message"},
    {target::composer, "Message composer"},
    {target::thread_composer, "Thread reply composer"},
    {target::send, "Send message"},
    {target::jump_to_latest, "Jump to latest message"},
    {target::composer_emoji, "Insert emoji"},
    {target::attach, "Attach a workspace file"},
    {target::start_call, "Start or open call"},
    {target::close_thread, "Close thread"},
    {target::call_mute, "Mute microphone"},
    {target::call_deafen, "Deafen call audio"},
    {target::toggle_navigation, "Show conversation navigation"},
    {target::toggle_details, "Show people or thread"},
    {target::call_participants, "Show call participants"},
    {target::call_audio_only, "Turn camera off"},
    {target::call_share_screen, "Share screen"},
    {target::call_expand, "Expand or restore call"},
    {target::call_leave, "Leave call"},
};

// The text field behind a target id, if it is one.
kivo_ui::TextInput* field_of(const ChatApp& app, std::string_view id) {
    if (id == target::composer) return &app.composer.main;
    if (id == target::thread_composer) return &app.composer.thread;
    if (id == target::message_edit) return &app.composer.editor;
    if (id == target::rename) return &app.composer.rename;
    return nullptr;
}

AccessRole role_of(std::string_view id) {
    if (id == target::composer || id == target::thread_composer || id == target::message_edit ||
        id == target::rename)
        return AccessRole::TextField;
    return AccessRole::Button;
}

}  // namespace

std::optional<std::string> access_label(const ChatApp& app, std::string_view id) {
    if (target::after(id, target::message)) return std::nullopt;
    if (id.starts_with("chat.control:floating")) return std::nullopt;
    for (const FixedLabel& f : k_fixed)
        if (f.id == id) return std::string(f.label);
    if (id == target::inbox) {
        std::uint64_t unread = 0;
        for (const ChannelRow& row : app.channels) unread += row.unread;
        return unread > 0 ? fmt::format("Inbox, {} unread", unread) : std::string("Inbox");
    }
    if (id == target::current_context) {
        const WorkspaceInfo* ws = app.find_workspace(app.context_workspace);
        std::string name = ws && !ws->name.empty() ? ws->name : std::string("Current workspace");
        return fmt::format("{} channels, current workspace", name);
    }
    if (auto channel = target::after(id, target::channel)) return channel_label(app, *channel);
    if (auto channel = target::after(id, target::voice_channel)) return channel_label(app, *channel);
    if (auto category = target::after(id, target::category_toggle)) return category_label(app, *category);
    if (target::after(id, target::add_channel)) return std::string("Add channel");
    if (target::after(id, target::add_category)) return std::string("Add category");
    if (auto rest = target::after(id, target::reaction)) return reaction_label(app, *rest);
    if (target::after(id, target::add_reaction)) return std::string("Add reaction");
    if (target::after(id, target::open_thread)) return std::string("Open message thread");
    if (target::after(id, target::edit_history)) return std::string("Show edit history");
    if (auto emoji = target::after(id, target::emoji_choice)) return fmt::format("Choose {}", *emoji);
    if (auto path = target::after(id, target::attach_pick)) {
        const auto& listing = app.sharing.listing;
        auto it =
            std::find_if(listing.begin(), listing.end(), [&](const auto& e) { return e.path == *path; });
        return fmt::format("Attach {}", it != listing.end() ? it->name : std::string(*path));
    }
    // Other "chat.control:" targets (dismiss layers, the search palette's
    // rows) carry no label of their own.
    return std::string();
}

std::optional<std::string> icon_tooltip(const ChatApp& app, std::string_view id) {
    bool icon_only = id == target::inbox || id == target::current_context ||
                     target::after(id, target::add_reaction) || id == target::send ||
                     id == target::composer_emoji || id == target::attach ||
                     id == target::toggle_navigation || id == target::toggle_details;
    if (!icon_only) return std::nullopt;
    return access_label(app, id);
}

std::vector<const kivo_ui::HitRegion*> focusable_regions(const ChatApp& app) {
    std::vector<const kivo_ui::HitRegion*> out;
    for (const kivo_ui::HitRegion& r : app.access.regions)
        if (access_label(app, r.target)) out.push_back(&r);
    return out;
}

AccessNode build_access_tree(const ChatApp& app) {
    AccessNode root;
    root.id = "chat";
    root.role = AccessRole::Window;
    root.label = "Chat";
    root.description = app.inbox_mode ? "Inbox: conversations across Kivo workspaces"
                                      : "Channels in the current Kivo workspace";
    std::vector<const kivo_ui::HitRegion*> regions = focusable_regions(app);
    for (size_t i = 0; i < regions.size(); ++i) {
        const kivo_ui::HitRegion& r = *regions[i];
        std::string label = access_label(app, r.target).value_or(std::string());
        AccessNode node;
        if (kivo_ui::TextInput* field = field_of(app, r.target)) node = field->access_node(r.target, label);
        node.id = r.target;
        node.role = role_of(r.target);
        node.label = std::move(label);
        node.bounds = r.rect;
        node.focused = app.access.focus == i;
        root.children.push_back(std::move(node));
    }

    AccessNode list;
    list.id = "message-list";
    list.role = AccessRole::List;
    list.label = "Messages";
    for (const MessageInfo* m : app.shown_messages()) {
        AccessNode item;
        item.id = m->id;
        item.role = AccessRole::ListItem;
        item.label = fmt::format("{}: {}", author_display_name(m->author, app.local_user, app.people),
                                 m->text.empty() ? std::string("(no text)") : m->text);
        list.children.push_back(std::move(item));
    }
    root.children.push_back(std::move(list));

    if (const ChannelRow* row = app.find_channel(app.current_channel)) {
        AccessNode heading;
        heading.id = "conversation-heading";
        heading.role = AccessRole::Heading;
        heading.label =
            fmt::format("{} {}", row->info.kind == ChannelKind::Voice ? "🔊" : "#", row->info.name);
        heading.bounds = app.access.header;
        bool blank = std::all_of(row->info.topic.begin(), row->info.topic.end(),
                                 [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; });
        if (!blank) heading.description = row->info.topic;
        root.children.push_back(std::move(heading));
    }

    if (app.menu.menu.is_open())
        for (AccessNode& n : app.menu.menu.access_nodes()) root.children.push_back(std::move(n));
    return root;
}

void move_focus(ChatApp& app, bool backward) {
    size_t count = focusable_regions(app).size();
    if (count == 0) {
        app.access.focus.reset();
        return;
    }
    std::optional<size_t>& focus = app.access.focus;
    if (focus && *focus >= count) focus.reset();
    if (!focus)
        focus = backward ? count - 1 : 0;
    else
        focus = backward ? (*focus + count - 1) % count : (*focus + 1) % count;
    std::string id = focusable_regions(app)[*focus]->target;
    if (id == target::composer)
        app.thread_focus = false;
    else if (id == target::thread_composer)
        app.thread_focus = true;
}

std::optional<std::string> focused_target(const ChatApp& app) {
    if (!app.access.focus) return std::nullopt;
    std::vector<const kivo_ui::HitRegion*> regions = focusable_regions(app);
    if (*app.access.focus >= regions.size()) return std::nullopt;
    return regions[*app.access.focus]->target;
}

void draw_focus_ring(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app) {
    if (!app.access.focus) return;
    std::vector<const kivo_ui::HitRegion*> regions;
    for (const kivo_ui::HitRegion& r : frame.regions)
        if (access_label(app, r.target)) regions.push_back(&r);
    if (*app.access.focus >= regions.size()) return;
    double s = frame.theme->interface_scale;
    canvas.stroke_rounded(regions[*app.access.focus]->rect.inset(-2 * s), 9 * s, 2 * s,
                          frame.theme->colors.focus);
}

bool perform_semantic(ChatApp& app, const kivo_ui::SemanticAction& action) {
    if (action.target.starts_with(kivo_ui::ContextMenu::item_prefix)) {
        if (!app.menu.menu.is_open()) return false;
        std::optional<std::string> item = app.menu.menu.perform_semantic_action(action.target);
        if (!item) return false;
        perform_menu_item(app, *item);
        return true;
    }
    auto hit = std::find_if(app.access.regions.begin(), app.access.regions.end(),
                            [&](const kivo_ui::HitRegion& r) { return r.target == action.target; });
    if (hit == app.access.regions.end() || !access_label(app, hit->target)) return false;
    kivo_ui::TextInput* field = field_of(app, action.target);
    bool text_action = action.kind == kivo_ui::SemanticActionKind::SetText ||
                       action.kind == kivo_ui::SemanticActionKind::ReplaceSelection ||
                       action.kind == kivo_ui::SemanticActionKind::SetSelection;
    if (field && (text_action || action.kind == kivo_ui::SemanticActionKind::Focus)) {
        bool composer = action.target == target::composer || action.target == target::thread_composer;
        if (composer && !app.may_write()) return false;
        if (action.target == target::thread_composer)
            app.thread_focus = true;
        else if (action.target == target::composer)
            app.thread_focus = false;
        if (!text_action) return true;
        bool done = field->perform_action(action);
        if (action.target == target::composer)
            update_draft(app, ComposerKind::Main);
        else if (action.target == target::thread_composer)
            update_draft(app, ComposerKind::Thread);
        else if (action.target == target::rename && app.rename_target)
            app.rename_target->text = field->text();
        return done;
    }
    if (action.kind != kivo_ui::SemanticActionKind::Default) return false;
    app.activate(hit->target, hit->rect.center());
    return true;
}

}  // namespace chat::app

// --- The application's accessibility and menu slots ----------------------

namespace chat::app {

bool ChatApp::context_menu_open() const {
    return menu.menu.is_open();
}

std::optional<kivo_ui::Rect> ChatApp::context_menu_anchor() const {
    if (!menu.menu.is_open()) return std::nullopt;
    return menu.menu.rect();
}

kivo_ui::AccessNode ChatApp::accessibility_tree() const {
    return build_access_tree(*this);
}

bool ChatApp::perform_context_menu_item(std::string_view item_id) {
    if (!menu.menu.is_open()) return false;
    if (item_id.starts_with(kivo_ui::ContextMenu::item_prefix))
        return perform_semantic(*this, kivo_ui::SemanticAction{std::string(item_id)});
    perform_menu_item(*this, item_id);
    return true;
}

std::vector<std::string> ChatApp::semantic_action_targets() const {
    std::vector<std::string> out;
    for (const kivo_ui::HitRegion* r : focusable_regions(*this)) out.push_back(r->target);
    if (menu.menu.is_open())
        for (const kivo_ui::AccessNode& n : menu.menu.access_nodes()) out.push_back(n.id);
    return out;
}

bool ChatApp::perform_semantic_action(const kivo_ui::SemanticAction& action) {
    return perform_semantic(*this, action);
}

}  // namespace chat::app
