/*
 * Mirrors snapshots of the accessibility tree into ATK objects on the bridge thread. apply
 * replaces the flat tree with one built from each snapshot, diffs it against the old tree, and
 * turns the differences into ATK signals for the root's child, children lists, focus, names,
 * states, text and selection. object_for makes an object for a key only when a client or a focus
 * change needs one, caches it, and apply marks the objects of vanished nodes defunct and releases
 * them. read refreshes the tree before a lookup and wakes the UI thread when snapshots were not
 * flowing; request queues a semantic action and wakes it too. The m_applying flag keeps a read or
 * apply_pending reached while apply runs from starting another apply.
 */
#include "platform/ui/atspi_model.h"

#include <algorithm>
#include <unordered_set>

#include "platform/ui/atspi_objects.h"
#include "platform/ui/window.h"

namespace kivo_ui {

namespace {

// A read that finds the snapshot stale waits this long for the UI thread to
// draw a fresh one; past it, the stale one answers.
constexpr std::chrono::milliseconds fresh_wait{1000};

// A parent whose children changed by more than this many nodes (a channel
// of thousands of messages replaced by another) announces only the first
// ones; clients read the rest when they walk the parent.
constexpr size_t max_child_events = 64;

// The span of characters that differs between two texts.
struct TextEdit {
    // The offset handed to ATK's text signals, converted by char_offset from the byte length of
    // the common prefix.
    long at = 0;
    std::string removed;
    std::string inserted;
};

TextEdit text_edit(const std::string& before, const std::string& after) {
    size_t prefix = 0;
    // The prefix grows to the first differing byte, then backs up while after[prefix] is a UTF-8
    // continuation byte, so the edit starts on a character boundary: "é" to "è" share the lead
    // byte 0xC3, and the prefix drops from 1 back to 0.
    size_t limit = std::min(before.size(), after.size());
    while (prefix < limit && before[prefix] == after[prefix]) ++prefix;
    while (prefix > 0 && (static_cast<unsigned char>(after[prefix]) & 0xC0) == 0x80) --prefix;
    size_t suffix = 0;
    // The suffix is capped at limit - prefix so it never overlaps the prefix: for "aa" to "aaa"
    // the prefix is 2 and the suffix 0, giving nothing removed and "a" inserted at offset 2. It
    // then backs up to a character boundary in the same way.
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    while (suffix > 0 && (static_cast<unsigned char>(after[after.size() - suffix]) & 0xC0) == 0x80) --suffix;
    return {char_offset(after, prefix), before.substr(prefix, before.size() - suffix - prefix),
            after.substr(prefix, after.size() - suffix - prefix)};
}

}  // namespace

// The root has the empty key, which object_for maps back to it, and no text interface.
AtspiModel::AtspiModel(AtspiChannel& channel, std::string app_name)
    : m_channel(channel), m_app_name(std::move(app_name)) {
    m_root = new_atspi_object(*this, std::string(), false, ATK_ROLE_APPLICATION);
}

// Releases the model's one reference to each cached object and to the root, on the owning thread.
AtspiModel::~AtspiModel() {
    m_thread.check();
    for (auto& [key, object] : m_objects) g_object_unref(object);
    g_object_unref(m_root);
}

void AtspiModel::apply_pending() {
    m_thread.check();
    // While apply runs, the snapshot stays in the slot for the next call.
    if (m_applying) return;
    if (std::unique_ptr<AccessSnapshot> s = m_channel.take_snapshot()) apply(std::move(*s));
}

const FlatNode* AtspiModel::read(const std::string& key) {
    m_thread.check();
    if (!m_applying) {
        bool flowing = m_channel.note_read();
        // note_read returns false when no snapshots were flowing, so the tree held may be old; a
        // model that never got a tree waits as well.
        if (!flowing || !m_has_tree) {
            // Nothing was drawn for the tree while no one listened: ask the
            // UI thread for a frame and answer from it.
            wake_ui_thread();
            if (std::unique_ptr<AccessSnapshot> s = m_channel.wait_snapshot(fresh_wait)) apply(std::move(*s));
        } else {
            // Snapshots are flowing: take the newest one if it arrived, without waiting.
            apply_pending();
        }
    }
    // The empty key stands for the application root, which has no node, but the refresh above
    // still happens for it.
    return key.empty() ? nullptr : m_tree.find(key);
}

AtkObject* AtspiModel::object_for(const std::string& key) {
    m_thread.check();
    if (key.empty()) return m_root;
    if (auto it = m_objects.find(key); it != m_objects.end()) return it->second;
    const FlatNode* node = m_tree.find(key);
    if (!node) return nullptr;
    // Whether the object offers text is fixed here, from the node as it is now; the cached object
    // is reused later even if the node gains or loses its text.
    AtkObject* object =
        new_atspi_object(*this, key, node->data.text.has_value(), atk_role_of(node->data.role));
    m_objects.emplace(key, object);
    return object;
}

// Bounds arrive in surface pixels and are divided by the pixel ratio (a non-positive ratio counts
// as 1): at ratio 2 an x of 200 becomes 100 points, and a window origin of 50 makes it 150 on the
// screen.
Rect AtspiModel::extents(const FlatNode& node, AtkCoordType coords) const {
    const Rect& b = node.data.bounds;
    double r = m_ratio > 0 ? m_ratio : 1.0;
    Rect out{b.x / r, b.y / r, b.width / r, b.height / r};
    if (coords == ATK_XY_SCREEN) {
        out.x += m_origin.x;
        out.y += m_origin.y;
    } else if (coords == ATK_XY_PARENT) {
        // Without a parent node the extents stay relative to the window.
        if (const FlatNode* parent = m_tree.find(node.parent)) {
            out.x -= parent->data.bounds.x / r;
            out.y -= parent->data.bounds.y / r;
        }
    }
    return out;
}

bool AtspiModel::request(SemanticAction action) {
    m_thread.check();
    // A full queue drops the action without waking the UI thread, and the caller sees false.
    if (!m_channel.push_action(std::move(action))) return false;
    wake_ui_thread();
    return true;
}

// The flag is set first so that anything the emitted signals call back into does not apply again;
// the old tree is kept for the diff.
void AtspiModel::apply(AccessSnapshot snapshot) {
    m_applying = true;
    FlatTree before = std::move(m_tree);
    m_tree = flatten(std::move(snapshot.tree));
    m_origin = snapshot.window_origin;
    m_ratio = snapshot.pixel_ratio;
    bool first = !m_has_tree;
    m_has_tree = true;
    // The root's single child is announced at index 0 on the first tree, and replaced when the
    // root node's id changes.
    if (first) {
        if (!m_tree.root.empty())
            g_signal_emit_by_name(m_root, "children-changed::add", 0, object_for(m_tree.root));
    } else if (before.root != m_tree.root) {
        if (auto old = m_objects.find(before.root); old != m_objects.end())
            g_signal_emit_by_name(m_root, "children-changed::remove", 0, old->second);
        if (!m_tree.root.empty())
            g_signal_emit_by_name(m_root, "children-changed::add", 0, object_for(m_tree.root));
    }
    // Objects of vanished nodes are dropped only after this, so removal signals can still hand
    // clients the objects of removed children.
    for (const TreeChange& change : diff_trees(before, m_tree)) announce(before, change);
    // Objects of nodes that are gone answer as defunct from now on.
    std::vector<std::string> gone;
    // Keys are gathered first because drop_object erases from m_objects.
    for (const auto& [key, object] : m_objects)
        if (!m_tree.nodes.contains(key)) gone.push_back(key);
    for (const std::string& key : gone) drop_object(key);
    m_applying = false;
}

void AtspiModel::drop_object(const std::string& key) {
    auto it = m_objects.find(key);
    if (it == m_objects.end()) return;
    AtkObject* object = it->second;
    m_objects.erase(it);
    // The entry is erased before the notification, so a lookup made meanwhile cannot find the
    // dying object.
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(object);
}

void AtspiModel::announce_children(const FlatTree& before, const std::string& key) {
    auto parent_it = m_objects.find(key);
    // Nobody has seen a parent without an object, nor its children.
    if (parent_it == m_objects.end()) return;
    AtkObject* parent = parent_it->second;
    const FlatNode* was = before.find(key);
    const FlatNode* now = m_tree.find(key);
    if (!was || !now) return;
    std::unordered_set<std::string_view> kept(now->children.begin(), now->children.end());
    size_t announced = 0;
    // Removals run from the highest old index down, so each index still matches the list as it
    // stands after the later removals; removed children no client has an object for are skipped.
    for (size_t i = was->children.size(); i-- > 0;) {
        const std::string& child = was->children[i];
        if (kept.contains(child)) continue;
        auto it = m_objects.find(child);
        if (it == m_objects.end()) continue;
        g_signal_emit_by_name(parent, "children-changed::remove", gint(i), it->second);
    }
    std::unordered_set<std::string_view> had(was->children.begin(), was->children.end());
    // Only additions are capped at max_child_events; each one creates the child's object.
    for (size_t i = 0; i < now->children.size() && announced < max_child_events; ++i) {
        const std::string& child = now->children[i];
        if (had.contains(child)) continue;
        g_signal_emit_by_name(parent, "children-changed::add", gint(i), object_for(child));
        ++announced;
    }
}

void AtspiModel::announce(const FlatTree& before, const TreeChange& change) {
    if (change.kind == TreeChangeKind::ChildrenChanged) {
        announce_children(before, change.id);
        return;
    }
    if (change.kind == TreeChangeKind::FocusMoved) {
        // Focus is worth an object even for a node no client has seen yet.
        AtkObject* object = object_for(change.id);
        if (!object) return;
        const FlatNode* was = before.find(change.id);
        // A node absent from the old tree has no earlier state to compare, so its focus is
        // announced directly.
        if (!was) atk_object_notify_state_change(object, ATK_STATE_FOCUSED, TRUE);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(object);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return;
    }
    // Other changes are reported only for objects a client already holds, and only for nodes in
    // both trees.
    auto it = m_objects.find(change.id);
    if (it == m_objects.end()) return;
    AtkObject* object = it->second;
    const FlatNode* was = before.find(change.id);
    const FlatNode* now = m_tree.find(change.id);
    if (!was || !now) return;
    const AccessNode& a = was->data;
    const AccessNode& b = now->data;
    switch (change.kind) {
        case TreeChangeKind::NameChanged:
            g_object_notify(G_OBJECT(object), "accessible-name");
            break;
        case TreeChangeKind::DescriptionChanged:
            g_object_notify(G_OBJECT(object), "accessible-description");
            break;
        case TreeChangeKind::StateChanged:
            if (a.focused != b.focused) atk_object_notify_state_change(object, ATK_STATE_FOCUSED, b.focused);
            if (a.selected != b.selected)
                atk_object_notify_state_change(object, ATK_STATE_SELECTED, b.selected);
            if (a.checked != b.checked)
                atk_object_notify_state_change(object, ATK_STATE_CHECKED, b.checked.value_or(false));
            if (a.expanded != b.expanded)
                atk_object_notify_state_change(object, ATK_STATE_EXPANDED, b.expanded.value_or(false));
            break;
        case TreeChangeKind::TextChanged: {
            if (!ATK_IS_TEXT(object)) break;
            // Removal comes before insertion at the same character offset, with lengths in
            // characters; the case then falls through so the caret is reported too.
            TextEdit edit = text_edit(a.text.value_or(std::string()), b.text.value_or(std::string()));
            if (!edit.removed.empty())
                g_signal_emit_by_name(object, "text-remove", gint(edit.at),
                                      gint(char_offset(edit.removed, edit.removed.size())),
                                      edit.removed.c_str());
            if (!edit.inserted.empty())
                g_signal_emit_by_name(object, "text-insert", gint(edit.at),
                                      gint(char_offset(edit.inserted, edit.inserted.size())),
                                      edit.inserted.c_str());
            [[fallthrough]];
        }
        case TreeChangeKind::SelectionChanged: {
            if (!ATK_IS_TEXT(object)) break;
            TextSelection sa = a.selection.value_or(TextSelection{});
            TextSelection sb = b.selection.value_or(TextSelection{});
            const std::string& text = b.text ? *b.text : std::string();
            // The caret is the selection's end, converted to characters in the new text, and is
            // reported whenever it moved or the text changed.
            if (sa.end != sb.end || a.text != b.text)
                g_signal_emit_by_name(object, "text-caret-moved", gint(char_offset(text, sb.end)));
            // A caret that only moves, with no selection before or after, gives no selection
            // signal.
            if (sa.start != sa.end || sb.start != sb.end)
                g_signal_emit_by_name(object, "text-selection-changed");
            break;
        }
        default:
            break;
    }
}

}  // namespace kivo_ui
