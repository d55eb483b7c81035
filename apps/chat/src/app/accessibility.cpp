/*
 * Builds the accessibility tree and keyboard focus from the hit regions of the last drawn frame.
 * label_of decides both which targets are nodes and what they are called, fill_states adds
 * selected, checked and expanded, and build_access_tree adds a list of the messages in view, a
 * heading for the current channel and the open context menu's items. Focus is an index into
 * focusable_regions of the last frame, which move_focus, focused_target and build_access_tree all
 * count the same way. perform_semantic sends an action to a menu item, a text field or the app's
 * activate. The ChatApp slots at the end check the thread and hand over to these functions.
 */
#include "apps/chat/src/app/accessibility.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "apps/chat/src/app/catalog.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/app/desktop_labels.h"
#include "apps/chat/src/app/frame_layout.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/render_call/call_scene.h"

namespace chat::app {

namespace {

using kivo_ui::AccessNode;
using kivo_ui::AccessRole;

// In inbox mode this gives, for example, "# general, from Acme, 3 unread". An unknown channel
// gives an empty label, which still makes a node.
std::string channel_label(const ChatState& state, std::string_view id) {
    const ChannelRow* row = state.find_channel(id);
    if (!row) return {};
    std::string from;
    if (state.inbox_mode) {
        const WorkspaceInfo* ws = state.find_workspace(row->info.workspace);
        from = fmt::format(", from {}", ws ? ws->name : std::string());
    }
    std::string unread = row->unread > 0 ? fmt::format(", {} unread", row->unread) : std::string();
    return fmt::format("{} {}{}{}", row->info.kind == ChannelKind::Voice ? "🔊" : "#", row->info.name, from,
                       unread);
}

// Names what the toggle will do: a collapsed category reads "Expand <name>".
std::string category_label(const ChatState& state, std::string_view id) {
    auto it = std::find_if(state.categories.begin(), state.categories.end(),
                           [&](const CategoryInfo& c) { return c.id == id; });
    if (it == state.categories.end()) return {};
    return fmt::format("{} {}", it->collapsed ? "Expand" : "Collapse", it->name);
}

// Resolves the message of a reaction chip; the tree passes the messages in
// view, so that a long channel is not searched once per chip.
using FindMessage = std::function<const MessageInfo*(std::string_view)>;

// Whether the local user made the reaction `emoji` on `message`.
bool reacted(const ChatState& state, const MessageInfo* message, std::string_view emoji) {
    // Only the first group with a matching emoji is consulted; a missing message counts as not
    // reacted.
    if (!message) return false;
    for (const ReactionGroup& g : message->reactions)
        if (g.emoji == emoji)
            return std::find(g.users.begin(), g.users.end(), state.local_user) != g.users.end();
    return false;
}

// A reaction id's rest ("m_id:emoji") split at its colon.
std::optional<std::pair<std::string_view, std::string_view>> reaction_parts(std::string_view rest) {
    // The split is at the first colon, so an emoji containing a colon stays whole.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, colon), rest.substr(colon + 1)};
}

// An id without a colon gets an empty label, which label_of still returns as a value.
std::string reaction_label(const ChatState& state, std::string_view rest, const FindMessage& find) {
    auto parts = reaction_parts(rest);
    if (!parts) return {};
    bool mine = reacted(state, find(parts->first), parts->second);
    return fmt::format("{} {} reaction", mine ? "Remove" : "Add", parts->second);
}

struct FixedLabel {
    std::string_view id;
    std::string_view label;
};

// Exact ids are matched before any prefix rule in label_of.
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
    {target::close_details, "Close people"},
    {target::call_participants, "Show call participants"},
    {target::call_audio_only, "Turn camera off"},
    {target::call_share_screen, "Share screen"},
    {target::call_expand, "Expand or restore call"},
    {target::call_leave, "Leave call"},
};

// The text field behind a target id, if it is one.
// (TextFields or const TextFields.)
template <typename Fields>
auto field_of(Fields& fields, std::string_view id) -> decltype(&fields.main) {
    // The return type follows the argument's constness, so const fields yield a pointer to const.
    if (id == target::composer) return &fields.main;
    if (id == target::thread_composer) return &fields.thread;
    if (id == target::message_edit) return &fields.editor;
    if (id == target::rename) return &fields.rename;
    return nullptr;
}

// These are the same four ids that field_of maps to a text field.
AccessRole role_of(std::string_view id) {
    if (id == target::composer || id == target::thread_composer || id == target::message_edit ||
        id == target::rename)
        return AccessRole::TextField;
    return AccessRole::Button;
}

// Returns nullopt for targets that are not nodes. The order of tests matters: message targets and
// floating-card controls are excluded before any other rule applies.
std::optional<std::string> label_of(const ChatState& state, std::string_view id, const FindMessage& find) {
    // Messages are not controls; they appear as items of the message list.
    if (target::after(id, target::message)) return std::nullopt;
    if (id.starts_with("chat.control:floating")) return std::nullopt;
    for (const FixedLabel& f : k_fixed)
        if (f.id == id) return std::string(f.label);
    if (id == target::inbox) {
        // The unread counts are summed over every channel, not only those of one workspace.
        std::uint64_t unread = 0;
        for (const ChannelRow& row : state.channels) unread += row.unread;
        return unread > 0 ? fmt::format("Inbox, {} unread", unread) : std::string("Inbox");
    }
    if (id == target::current_context) {
        const WorkspaceInfo* ws = state.find_workspace(state.context_workspace);
        // An unknown workspace or an empty name falls back to "Current workspace".
        std::string name = ws && !ws->name.empty() ? ws->name : std::string("Current workspace");
        return fmt::format("{} channels, current workspace", name);
    }
    if (auto channel = target::after(id, target::channel)) return channel_label(state, *channel);
    if (auto channel = target::after(id, target::voice_channel)) return channel_label(state, *channel);
    if (auto category = target::after(id, target::category_toggle)) return category_label(state, *category);
    if (target::after(id, target::add_channel)) return std::string("Add channel");
    if (target::after(id, target::add_category)) return std::string("Add category");
    if (auto rest = target::after(id, target::reaction)) return reaction_label(state, *rest, find);
    if (target::after(id, target::add_reaction)) return std::string("Add reaction");
    if (target::after(id, target::open_thread)) return std::string("Open message thread");
    if (target::after(id, target::edit_history)) return std::string("Show edit history");
    if (auto message = target::after(id, target::agent_work))
        return std::string(state.expanded_work.contains(*message) ? "Hide agent work" : "Show agent work");
    if (auto emoji = target::after(id, target::emoji_choice)) return fmt::format("Choose {}", *emoji);
    // desktop_label is tried only after every chat-specific prefix.
    if (std::optional<std::string> label = desktop_label(state, id)) return label;
    if (auto path = target::after(id, target::attach_pick)) {
        const auto& listing = state.sharing.listing;
        auto it =
            std::find_if(listing.begin(), listing.end(), [&](const auto& e) { return e.path == *path; });
        return fmt::format("Attach {}", it != listing.end() ? it->name : std::string(*path));
    }
    if (id == target::search_query) return std::string("Search query");
    if (target::after(id, target::search_hit)) {
        std::optional<Target> hit = parse_target(id);
        const auto* row = hit ? std::get_if<target::SearchHit>(&*hit) : nullptr;
        // A hit that cannot be parsed, or whose index lies past the current hits, is no node.
        if (!row || row->index >= state.palette.hits.size()) return std::nullopt;
        return state.palette.hits[row->index].result.title;
    }
    // The dismiss layers and the surfaces that only keep clicks from what
    // lies below are no controls of their own.
    return std::nullopt;
}

// Whether a target id is a node of the tree: what label_of gives a label,
// decided without composing the label.
bool is_node(const ChatState& state, std::string_view id) {
    // Every reaction chip is a control; its label needs its message.
    if (target::after(id, target::reaction)) return true;
    // A finder that always returns null keeps this test from searching the messages.
    return label_of(state, id, [](std::string_view) { return nullptr; }).has_value();
}

// The states a person needs of a target besides its focus: the current
// channel and the mode tile are selected, toggles are checked or not, and
// what opens a part of the window says whether it is open.
void fill_states(const ChatState& state, std::string_view id, AccessNode& node, const FindMessage& find) {
    // At most one branch applies. Any state that a branch does not set keeps the node's default,
    // so checked and expanded stay empty where a target has neither.
    const LocalCall& call = state.call;
    if (id == target::inbox) {
        node.selected = state.inbox_mode;
    } else if (id == target::current_context) {
        node.selected = !state.inbox_mode;
    } else if (auto channel = target::after(id, target::channel)) {
        node.selected = *channel == state.current_channel;
    } else if (auto voice = target::after(id, target::voice_channel)) {
        // A voice channel is selected only while the local call is on that channel.
        node.selected = call.in_call && *voice == call.call_channel;
    } else if (auto category = target::after(id, target::category_toggle)) {
        auto it = std::find_if(state.categories.begin(), state.categories.end(),
                               [&](const CategoryInfo& c) { return c.id == *category; });
        // An unknown category leaves expanded empty.
        if (it != state.categories.end()) node.expanded = !it->collapsed;
    } else if (auto root = target::after(id, target::open_thread)) {
        node.expanded = state.open_thread == *root;
    } else if (auto rest = target::after(id, target::reaction)) {
        if (auto parts = reaction_parts(*rest))
            node.checked = reacted(state, find(parts->first), parts->second);
    } else if (id == target::toggle_navigation) {
        node.expanded = state.sidebar_slide.target_visible(state.narrow);
    } else if (id == target::toggle_details) {
        node.expanded = state.right_slide.target_visible(state.compact);
    } else if (id == target::call_mute) {
        node.checked = call.muted;
    } else if (id == target::call_deafen) {
        node.checked = call.deafened;
    } else if (id == target::call_audio_only) {
        node.checked = call.audio_only;
    } else if (id == target::call_share_screen) {
        node.checked = call.sharing_screen;
    } else if (id == target::call_expand) {
        node.expanded = call.call_expanded;
    } else if (id == target::call_participants) {
        node.expanded = call.roster_expanded;
    }
}

}  // namespace

// Looks messages up across the whole state instead of only those in view.
std::optional<std::string> access_label(const ChatState& state, std::string_view id) {
    return label_of(state, id, [&](std::string_view message) { return state.find_message(message); });
}

std::optional<std::string> icon_tooltip(const ChatState& state, std::string_view id) {
    // Only controls that show an icon without text reuse their accessible label as a tooltip.
    bool icon_only = id == target::inbox || id == target::current_context ||
                     target::after(id, target::add_reaction) || id == target::send ||
                     id == target::composer_emoji || id == target::attach ||
                     id == target::toggle_navigation || id == target::toggle_details;
    if (!icon_only) return std::nullopt;
    return access_label(state, id);
}

std::string tooltip_text(const ChatState& state, std::string_view id) {
    if (std::optional<std::string> label = icon_tooltip(state, id)) return *label;
    if (id == target::inbox) return "Inbox";
    if (id == target::current_context) {
        const WorkspaceInfo* ws = state.find_workspace(state.context_workspace);
        return ws ? ws->name : std::string();
    }
    if (id == target::toggle_navigation) return "Channels";
    if (target::after(id, target::add_reaction)) return "Add reaction";
    if (target::after(id, target::add_channel)) return "Create channel";
    // The call tooltips name the action the toggle would take next.
    if (id == target::call_mute) return t(state.call.muted ? "chat-call-unmute" : "chat-call-mute");
    if (id == target::call_deafen) return t(state.call.deafened ? "chat-call-undeafen" : "chat-call-deafen");
    return {};
}

// The regions keep their frame order, and that order is the focus order.
std::vector<const kivo_ui::HitRegion*> focusable_regions(const ChatState& state,
                                                         const std::vector<kivo_ui::HitRegion>& regions) {
    std::vector<const kivo_ui::HitRegion*> out;
    // The floating call card's controls lie between its two markers and are
    // left out: the card floats over the window and may leave it.
    bool in_card = false;
    for (const kivo_ui::HitRegion& r : regions) {
        // The begin marker is set before the node test, so the marker itself is left out as well.
        if (r.target == render_call::floating_begin) in_card = true;
        if (r.target == render_call::floating_end) in_card = false;
        if (!in_card && is_node(state, r.target)) out.push_back(&r);
    }
    return out;
}

AccessNode build_access_tree(const ChatApp& chat) {
    const ChatState& state = chat.state();
    const LastFrame& last = chat.services().last_frame;
    AccessNode root;
    root.id = "chat";
    root.role = AccessRole::Window;
    root.label = "Chat";
    root.description = state.inbox_mode ? "Inbox: conversations across Kivo workspaces"
                                        : "Channels in the current Kivo workspace";
    // Only the messages in view are nodes, so that the tree, and what the
    // bridge compares each frame, stays the size of the window however long
    // the channel is. Scrolling brings the others in.
    const FrameLayout& layout = chat.frame_layout();
    std::vector<const MessageInfo*> in_view;
    // Visible row i shows shown row first_visible + i; rows past the shown count are skipped, so
    // in_view can be shorter than visible_rows.
    for (size_t i = 0; i < layout.visible_rows.size(); ++i) {
        size_t row = layout.first_visible + i;
        if (row < state.shown.size()) in_view.push_back(&state.messages[state.shown[row]]);
    }
    // The messages in view are searched first, then the whole state.
    FindMessage find = [&](std::string_view id) -> const MessageInfo* {
        for (const MessageInfo* m : in_view)
            if (m->id == id) return m;
        return state.find_message(id);
    };

    std::vector<const kivo_ui::HitRegion*> regions = focusable_regions(state, last.regions);
    for (size_t i = 0; i < regions.size(); ++i) {
        const kivo_ui::HitRegion& r = *regions[i];
        std::string label = label_of(state, r.target, find).value_or(std::string());
        AccessNode node;
        // A text field starts from its own access node; the lines below then set the common
        // properties over it.
        if (const kivo_ui::TextInput* field = field_of(chat.fields(), r.target))
            node = field->access_node(r.target, label);
        node.id = r.target;
        node.role = role_of(r.target);
        node.label = std::move(label);
        node.bounds = r.rect;
        // The focus index is compared with the position among the focusable regions, the same list
        // move_focus counts.
        node.focused = state.access.focus == i;
        fill_states(state, r.target, node, find);
        root.children.push_back(std::move(node));
    }

    AccessNode list;
    list.id = "message-list";
    list.role = AccessRole::List;
    list.label = "Messages";
    list.bounds = layout.list;
    // For example, first_visible 280 with 20 rows in view of 300 shown gives "Messages 281 to 300
    // of 300".
    if (!in_view.empty())
        list.description = fmt::format("Messages {} to {} of {}", layout.first_visible + 1,
                                       layout.first_visible + in_view.size(), state.shown.size());
    for (size_t i = 0; i < in_view.size(); ++i) {
        const MessageInfo* m = in_view[i];
        AccessNode item;
        item.id = m->id;
        item.role = AccessRole::ListItem;
        // A message without text reads "(no text)".
        item.label = fmt::format("{}: {}", author_display_name(m->author, state.local_user, state.people),
                                 m->text.empty() ? std::string("(no text)") : m->text);
        item.bounds = layout.visible_rows[i];
        // The row a reveal jumped to stays highlighted; it is the one selected.
        item.selected = state.jump_target == m->id;
        list.children.push_back(std::move(item));
    }
    root.children.push_back(std::move(list));

    if (const ChannelRow* row = state.find_channel(state.current_channel)) {
        AccessNode heading;
        heading.id = "conversation-heading";
        heading.role = AccessRole::Heading;
        heading.label =
            fmt::format("{} {}", row->info.kind == ChannelKind::Voice ? "🔊" : "#", row->info.name);
        heading.bounds = chat.frame_layout().header;
        // A topic made only of spaces, tabs or line breaks is treated as having no description.
        bool blank = std::all_of(row->info.topic.begin(), row->info.topic.end(),
                                 [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; });
        if (!blank) heading.description = row->info.topic;
        root.children.push_back(std::move(heading));
    }

    const kivo_ui::ContextMenu& menu = chat.services().menu;
    // The menu's nodes come last, after the heading.
    if (menu.is_open())
        for (AccessNode& n : menu.access_nodes()) root.children.push_back(std::move(n));
    return root;
}

// Focus wraps in both directions: with 5 targets, forward from 4 goes to 0 and backward from 0
// goes to 4. An index left over from a larger frame is dropped, and focus then starts at an end.
void move_focus(ChatApp& chat, bool backward) {
    ChatState& state = chat.state();
    const std::vector<kivo_ui::HitRegion>& last = chat.services().last_frame.regions;
    size_t count = focusable_regions(state, last).size();
    if (count == 0) {
        state.access.focus.reset();
        return;
    }
    std::optional<size_t>& focus = state.access.focus;
    if (focus && *focus >= count) focus.reset();
    if (!focus)
        focus = backward ? count - 1 : 0;
    else
        focus = backward ? (*focus + count - 1) % count : (*focus + 1) % count;
    // Moving onto a composer also sets which composer receives typing.
    std::string id = focusable_regions(state, last)[*focus]->target;
    if (id == target::composer)
        state.thread_focus = false;
    else if (id == target::thread_composer)
        state.thread_focus = true;
}

std::optional<std::string> focused_target(const ChatApp& chat) {
    const ChatState& state = chat.state();
    if (!state.access.focus) return std::nullopt;
    std::vector<const kivo_ui::HitRegion*> regions =
        focusable_regions(state, chat.services().last_frame.regions);
    // An index past the current regions yields no target.
    if (*state.access.focus >= regions.size()) return std::nullopt;
    return regions[*state.access.focus]->target;
}

// The focused region is counted over the frame being drawn. The ring is drawn 2 scaled pixels
// outside the region, with a 9 pixel radius and a 2 pixel stroke.
void draw_focus_ring(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state) {
    if (!state.access.focus) return;
    std::vector<const kivo_ui::HitRegion*> regions;
    for (const kivo_ui::HitRegion& r : frame.regions)
        if (is_node(state, r.target)) regions.push_back(&r);
    if (*state.access.focus >= regions.size()) return;
    double s = frame.theme->interface_scale;
    canvas.stroke_rounded(regions[*state.access.focus]->rect.inset(-2 * s), 9 * s, 2 * s,
                          frame.theme->colors.focus);
}

bool perform_semantic(ChatApp& chat, const kivo_ui::SemanticAction& action) {
    ChatState& state = chat.state();
    kivo_ui::ContextMenu& menu = chat.services().menu;
    // Menu item ids are handled only while the menu is open, and only when the menu recognises the
    // item.
    if (action.target.starts_with(kivo_ui::ContextMenu::item_prefix)) {
        if (!menu.is_open()) return false;
        std::optional<std::string> item = menu.perform_semantic_action(action.target);
        if (!item) return false;
        perform_menu_item(chat, *item);
        return true;
    }
    const std::vector<kivo_ui::HitRegion>& regions = chat.services().last_frame.regions;
    auto hit = std::find_if(regions.begin(), regions.end(),
                            [&](const kivo_ui::HitRegion& r) { return r.target == action.target; });
    // The target must be a region of the last frame and a node of the tree.
    if (hit == regions.end() || !is_node(state, hit->target)) return false;
    kivo_ui::TextInput* field = field_of(chat.fields(), action.target);
    bool text_action = action.kind == kivo_ui::SemanticActionKind::SetText ||
                       action.kind == kivo_ui::SemanticActionKind::ReplaceSelection ||
                       action.kind == kivo_ui::SemanticActionKind::SetSelection;
    if (field && (text_action || action.kind == kivo_ui::SemanticActionKind::Focus)) {
        bool composer = action.target == target::composer || action.target == target::thread_composer;
        // While the state does not allow writing, a composer refuses both text actions and focus.
        if (composer && !state.may_write()) return false;
        if (action.target == target::thread_composer)
            state.thread_focus = true;
        else if (action.target == target::composer)
            state.thread_focus = false;
        // A bare Focus action only chooses which composer is active.
        if (!text_action) return true;
        bool done = field->perform_action(action);
        // After a text change the matching draft is updated, or the rename target takes the
        // field's text.
        if (action.target == target::composer)
            update_draft(chat, ComposerKind::Main);
        else if (action.target == target::thread_composer)
            update_draft(chat, ComposerKind::Thread);
        else if (action.target == target::rename && state.rename_target)
            state.rename_target->text = field->text();
        return done;
    }
    // Any other target accepts only the default action, which activates it at its centre, as a
    // click there would.
    if (action.kind != kivo_ui::SemanticActionKind::Default) return false;
    chat.activate(hit->target, hit->rect.center());
    return true;
}

}  // namespace chat::app

// --- The application's accessibility and menu slots ----------------------

namespace chat::app {

bool ChatApp::context_menu_open() const {
    return m_services.menu.is_open();
}

std::optional<kivo_ui::Rect> ChatApp::context_menu_anchor() const {
    if (!m_services.menu.is_open()) return std::nullopt;
    return m_services.menu.rect();
}

kivo_ui::AccessNode ChatApp::accessibility_tree() const {
    m_thread.check();
    return build_access_tree(*this);
}

bool ChatApp::perform_context_menu_item(std::string_view item_id) {
    m_thread.check();
    if (!m_services.menu.is_open()) return false;
    // Prefixed ids go through perform_semantic; any other id is taken as a menu item id itself.
    if (item_id.starts_with(kivo_ui::ContextMenu::item_prefix))
        return perform_semantic(*this, kivo_ui::SemanticAction{std::string(item_id)});
    perform_menu_item(*this, item_id);
    return true;
}

// The targets come in the tree's order: focusable regions first, then the menu's items.
std::vector<std::string> ChatApp::semantic_action_targets() const {
    std::vector<std::string> out;
    for (const kivo_ui::HitRegion* r : focusable_regions(m_state, m_services.last_frame.regions))
        out.push_back(r->target);
    if (m_services.menu.is_open())
        for (const kivo_ui::AccessNode& n : m_services.menu.access_nodes()) out.push_back(n.id);
    return out;
}

bool ChatApp::perform_semantic_action(const kivo_ui::SemanticAction& action) {
    m_thread.check();
    return perform_semantic(*this, action);
}

}  // namespace chat::app
