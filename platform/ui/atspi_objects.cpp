/*
 * Defines two GObject types for the ATK side: a base type that answers AtkObject, AtkComponent and
 * AtkAction, and a text subtype that adds AtkText and AtkEditableText. Each instance stores only
 * the model pointer and the key of its node, and every callback reads the node through the model
 * on each call, so answers come from the current snapshot. Requests that change something become
 * SemanticActions queued through the model, carrying UTF-8 byte offsets that are converted from
 * the character offsets ATK uses. new_atspi_object must set the model and key before any callback
 * runs, because instance init leaves the model null.
 */
#include "platform/ui/atspi_objects.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/atspi_model.h"

namespace {

using kivo_ui::AtspiModel;
using kivo_ui::FlatNode;
using kivo_ui::SemanticAction;
using kivo_ui::SemanticActionKind;

// The AtkObject must stay the first member so that a pointer to the instance is also a valid
// AtkObject pointer. The key is held by pointer because GObject allocates instance memory without
// running C++ constructors; init allocates it and finalize deletes it.
struct KivoAccessible {
    AtkObject parent;
    AtspiModel* model;
    std::string* key;
};

struct KivoAccessibleClass {
    AtkObjectClass parent_class;
};

// Adds no fields; a separate GType is needed so that only text-bearing nodes implement the text
// interfaces.
struct KivoTextAccessible {
    KivoAccessible parent;
};

struct KivoTextAccessibleClass {
    KivoAccessibleClass parent_class;
};

// Declared ahead because the type definitions below name them before their bodies appear.
void component_init(AtkComponentIface* iface);
void action_init(AtkActionIface* iface);
void text_init(AtkTextIface* iface);
void editable_init(AtkEditableTextIface* iface);

// Also defines kivo_accessible_get_type and kivo_accessible_parent_class, and expects
// kivo_accessible_init and kivo_accessible_class_init below; the text type derives from this one.
G_DEFINE_TYPE_WITH_CODE(KivoAccessible, kivo_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, action_init))

G_DEFINE_TYPE_WITH_CODE(KivoTextAccessible, kivo_text_accessible, kivo_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, text_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, editable_init))

KivoAccessible* self(gpointer object) {
    // Valid for the object pointer and for each interface pointer ATK passes, since all of them
    // point at the instance, whose first member is the AtkObject.
    return reinterpret_cast<KivoAccessible*>(object);
}

const std::string& key_of(gpointer object) {
    return *self(object)->key;
}

// The empty key marks the application object.
bool is_app(gpointer object) {
    return key_of(object).empty();
}

// The node behind an object, read on a client's behalf; null for the
// application object and for nodes that are gone.
const FlatNode* node_of(gpointer object) {
    KivoAccessible* s = self(object);
    // Read runs even for the application object, so a stale snapshot is refreshed before any
    // answer; the node it returns is then discarded for that object.
    const FlatNode* node = s->model->read(*s->key);
    return s->key->empty() ? nullptr : node;
}

const std::string* text_of(gpointer object) {
    // Null when the node has no text at all, which keeps a text field whose text is empty apart
    // from a node without text.
    const FlatNode* node = node_of(object);
    return node && node->data.text ? &*node->data.text : nullptr;
}

// The action names the node by data.id, the application's id, not by its key, so a node keyed
// "row#2" still sends "row". The result says only whether the action was queued: false for a node
// that is gone or when the queue is full.
bool request(gpointer object, SemanticActionKind kind, std::string text = {}, size_t start = 0,
             size_t end = 0) {
    const FlatNode* node = node_of(object);
    if (!node) return false;
    return self(object)->model->request(SemanticAction{node->data.id, kind, std::move(text), start, end});
}

// --- AtkObject ------------------------------------------------------------

void kivo_accessible_init(KivoAccessible* object) {
    // Stays null until new_atspi_object sets it.
    object->model = nullptr;
    object->key = new std::string();
}

void kivo_accessible_finalize(GObject* object) {
    delete self(object)->key;
    // Chains up so AtkObject's own cleanup still runs.
    G_OBJECT_CLASS(kivo_accessible_parent_class)->finalize(object);
}

const gchar* get_name(AtkObject* object) {
    if (is_app(object)) return self(object)->model->app_name().c_str();
    const FlatNode* node = node_of(object);
    // Gone nodes report an empty name rather than null.
    return node ? node->data.label.c_str() : "";
}

const gchar* get_description(AtkObject* object) {
    const FlatNode* node = node_of(object);
    return node ? node->data.description.c_str() : "";
}

AtkObject* get_parent(AtkObject* object) {
    if (is_app(object)) return nullptr;
    AtspiModel& model = *self(object)->model;
    const FlatNode* node = node_of(object);
    if (!node) return nullptr;
    // For the window node the parent key is empty, which is the application object's key.
    return model.object_for(node->parent);
}

gint get_n_children(AtkObject* object) {
    AtspiModel& model = *self(object)->model;
    if (is_app(object)) {
        // Refreshes the snapshot so that window_key reflects the newest tree; the application has
        // one child, the window, once a snapshot exists.
        model.read(std::string());
        return model.window_key().empty() ? 0 : 1;
    }
    const FlatNode* node = node_of(object);
    return node ? gint(node->children.size()) : 0;
}

AtkObject* ref_child(AtkObject* object, gint index) {
    AtspiModel& model = *self(object)->model;
    AtkObject* child = nullptr;
    if (is_app(object)) {
        model.read(std::string());
        if (index == 0 && !model.window_key().empty()) child = model.object_for(model.window_key());
    } else if (const FlatNode* node = node_of(object);
               node && index >= 0 && size_t(index) < node->children.size()) {
        child = model.object_for(node->children[size_t(index)]);
    }
    // ATK expects a new reference from ref_child, so one is added on top of the reference the
    // model keeps; an index out of range yields null.
    return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint get_index_in_parent(AtkObject* object) {
    if (is_app(object)) return -1;
    const FlatNode* node = node_of(object);
    // The position recorded by flatten within the parent's child list; -1 for the application
    // object and for gone nodes.
    return node ? gint(node->index_in_parent) : -1;
}

AtkRole get_role(AtkObject* object) {
    if (is_app(object)) return ATK_ROLE_APPLICATION;
    // A node that is gone keeps the role it had, which ATK stored.
    const FlatNode* node = node_of(object);
    return node ? kivo_ui::atk_role_of(node->data.role) : object->role;
}

// The caller owns the returned set. A gone node reports only DEFUNCT, and the application object
// reports an empty set.
AtkStateSet* ref_state_set(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    if (is_app(object)) return set;
    const FlatNode* node = node_of(object);
    if (!node) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    const kivo_ui::AccessNode& n = node->data;
    for (AtkStateType s : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE})
        atk_state_set_add_state(set, s);
    // A node with empty bounds is not showing, except the window (the node without a parent),
    // which always is.
    if (!n.bounds.empty() || node->parent.empty()) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    if (node->parent.empty()) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    using kivo_ui::AccessRole;
    switch (n.role) {
        case AccessRole::TextField:
            atk_state_set_add_state(set, ATK_STATE_EDITABLE);
            atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
            // A text field is editable and multi-line and, through the fallthrough, focusable like
            // buttons, menu items and links.
            [[fallthrough]];
        case AccessRole::Button:
        case AccessRole::MenuItem:
        case AccessRole::Link:
            atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
            break;
        default:
            break;
    }
    if (n.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (n.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
    // checked and expanded are optional: present means the node can be checked or expanded, and
    // their value says whether it currently is.
    if (n.checked) {
        atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
        if (*n.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
    }
    if (n.expanded) {
        atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
        if (*n.expanded) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
    }
    return set;
}

// The text type inherits these callbacks, so its own class init has nothing to set.
void kivo_accessible_class_init(KivoAccessibleClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = kivo_accessible_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = get_name;
    atk->get_description = get_description;
    atk->get_parent = get_parent;
    atk->get_n_children = get_n_children;
    atk->ref_child = ref_child;
    atk->get_index_in_parent = get_index_in_parent;
    atk->get_role = get_role;
    atk->ref_state_set = ref_state_set;
}

// GObject runs kivo_accessible_init for the parent part first, so the key already exists here.
void kivo_text_accessible_init(KivoTextAccessible*) {}
void kivo_text_accessible_class_init(KivoTextAccessibleClass*) {}

// --- AtkComponent ---------------------------------------------------------

void get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
    kivo_ui::Rect r;
    // The application object and gone nodes keep the default Rect; null out-parameters are
    // skipped.
    if (const FlatNode* node = node_of(component)) r = self(component)->model->extents(*node, coords);
    if (x) *x = gint(r.x);
    if (y) *y = gint(r.y);
    if (width) *width = gint(r.width);
    if (height) *height = gint(r.height);
}

gboolean grab_focus(AtkComponent* component) {
    // True means the focus request was queued, not that focus moved.
    return request(component, SemanticActionKind::Focus);
}

void component_init(AtkComponentIface* iface) {
    iface->get_extents = get_extents;
    iface->grab_focus = grab_focus;
}

// --- AtkAction ------------------------------------------------------------

gint get_n_actions(AtkAction* action) {
    // Every live node offers one action; the application object and gone nodes offer none.
    return node_of(action) ? 1 : 0;
}

const gchar* action_name(AtkAction* action, gint index) {
    const FlatNode* node = node_of(action);
    if (!node || index != 0) return nullptr;
    // Both names lead to the same Default action in do_action.
    return node->data.role == kivo_ui::AccessRole::TextField ? "activate" : "click";
}

gboolean do_action(AtkAction* action, gint index) {
    // Short-circuits, so an index other than 0 queues nothing.
    return index == 0 && request(action, SemanticActionKind::Default);
}

void action_init(AtkActionIface* iface) {
    iface->get_n_actions = get_n_actions;
    iface->get_name = action_name;
    iface->do_action = do_action;
}

// --- AtkText --------------------------------------------------------------

gchar* substring(const std::string& text, long start, long end) {
    size_t b0 = kivo_ui::byte_offset(text, start);
    size_t b1 = end < 0 ? text.size() : kivo_ui::byte_offset(text, end);
    if (b1 < b0) b1 = b0;
    return g_strndup(text.data() + b0, b1 - b0);
}

gchar* get_text(AtkText* object, gint start, gint end) {
    // The caller frees the result; nodes without text give a fresh empty string.
    const std::string* text = text_of(object);
    return text ? substring(*text, start, end) : g_strdup("");
}

gint get_character_count(AtkText* object) {
    const std::string* text = text_of(object);
    // The character count of the whole text, for example 5 for "héllo", whose size is 6 bytes.
    return text ? gint(kivo_ui::char_offset(*text, text->size())) : 0;
}

gunichar get_character_at_offset(AtkText* object, gint offset) {
    const std::string* text = text_of(object);
    if (!text) return 0;
    // Offsets at or past the end map to the text's size and give 0.
    size_t b = kivo_ui::byte_offset(*text, offset);
    return b < text->size() ? g_utf8_get_char(text->data() + b) : 0;
}

// A node without a selection gives the default-constructed TextSelection.
kivo_ui::TextSelection selection_of(gpointer object) {
    const FlatNode* node = node_of(object);
    return node && node->data.selection ? *node->data.selection : kivo_ui::TextSelection{};
}

// The selection's offsets are byte offsets; its end is the caret, converted here to characters.
gint get_caret_offset(AtkText* object) {
    const std::string* text = text_of(object);
    return text ? gint(kivo_ui::char_offset(*text, selection_of(object).end)) : 0;
}

gint get_n_selections(AtkText* object) {
    kivo_ui::TextSelection s = selection_of(object);
    // A collapsed selection is only a caret and counts as no selection.
    return text_of(object) && s.start != s.end ? 1 : 0;
}

gchar* get_selection(AtkText* object, gint index, gint* start, gint* end) {
    const std::string* text = text_of(object);
    kivo_ui::TextSelection s = selection_of(object);
    if (!text || index != 0 || s.start == s.end) {
        *start = *end = 0;
        return nullptr;
    }
    // The selection can run backwards, so its ends are ordered before converting and copying.
    size_t lo = std::min(s.start, s.end);
    size_t hi = std::max(s.start, s.end);
    *start = gint(kivo_ui::char_offset(*text, lo));
    *end = gint(kivo_ui::char_offset(*text, hi));
    return g_strndup(text->data() + lo, hi - lo);
}

// Converts character offsets against the current text; offsets past the end clamp to its end.
gboolean select_chars(gpointer object, gint start, gint end) {
    const std::string* text = text_of(object);
    if (!text) return false;
    return request(object, SemanticActionKind::SetSelection, {}, kivo_ui::byte_offset(*text, start),
                   kivo_ui::byte_offset(*text, end));
}

gboolean set_selection(AtkText* object, gint index, gint start, gint end) {
    return index == 0 && select_chars(object, start, end);
}

gboolean add_selection(AtkText* object, gint start, gint end) {
    return select_chars(object, start, end);
}

gboolean remove_selection(AtkText* object, gint index) {
    // Removing collapses the selection at the caret, the selection's end.
    gint caret = get_caret_offset(object);
    return index == 0 && select_chars(object, caret, caret);
}

gboolean set_caret_offset(AtkText* object, gint offset) {
    return select_chars(object, offset, offset);
}

// The span of `granularity` around a character offset: characters, words
// (runs of non-blanks) or lines; sentences and paragraphs are lines, which
// is what a chat message's text is made of.
gchar* string_at(const std::string& text, long offset, AtkTextGranularity granularity, gint* start,
                 gint* end) {
    // Scans bytes for ASCII separators, which is safe in UTF-8 because bytes of multi-byte
    // characters are never spaces or newlines. Example: "ab cd\nef" at offset 4 gives "cd\n" (3 to
    // 6) for words and "ab cd\n" (0 to 6) for lines.
    long count = kivo_ui::char_offset(text, text.size());
    offset = std::clamp(offset, 0L, count);
    size_t b = kivo_ui::byte_offset(text, offset);
    size_t lo = b;
    size_t hi = b;
    if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
        // One character, or an empty span at the end of the text.
        hi = b < text.size() ? size_t(g_utf8_next_char(text.data() + b) - text.data()) : b;
    } else {
        auto stop = [&](char c) {
            return granularity == ATK_TEXT_GRANULARITY_WORD ? (c == ' ' || c == '\n' || c == '\t')
                                                            : c == '\n';
        };
        while (lo > 0 && !stop(text[lo - 1])) --lo;
        while (hi < text.size() && !stop(text[hi])) ++hi;
        if (hi < text.size()) ++hi;  // the separator belongs to the span before it
    }
    *start = gint(kivo_ui::char_offset(text, lo));
    *end = gint(kivo_ui::char_offset(text, hi));
    return g_strndup(text.data() + lo, hi - lo);
}

gchar* get_string_at_offset(AtkText* object, gint offset, AtkTextGranularity granularity, gint* start,
                            gint* end) {
    const std::string* text = text_of(object);
    // Nodes without text answer an empty span at 0.
    if (!text) {
        *start = *end = 0;
        return g_strdup("");
    }
    return string_at(*text, offset, granularity, start, end);
}

gchar* get_text_at_offset(AtkText* object, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
    // Sentence, line and paragraph boundaries all fall back to lines; both word boundaries give
    // the same span, separator after.
    AtkTextGranularity granularity = ATK_TEXT_GRANULARITY_LINE;
    if (boundary == ATK_TEXT_BOUNDARY_CHAR)
        granularity = ATK_TEXT_GRANULARITY_CHAR;
    else if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END)
        granularity = ATK_TEXT_GRANULARITY_WORD;
    return get_string_at_offset(object, offset, granularity, start, end);
}

void text_init(AtkTextIface* iface) {
    iface->get_text = get_text;
    iface->get_character_count = get_character_count;
    iface->get_character_at_offset = get_character_at_offset;
    iface->get_caret_offset = get_caret_offset;
    iface->set_caret_offset = set_caret_offset;
    iface->get_n_selections = get_n_selections;
    iface->get_selection = get_selection;
    iface->set_selection = set_selection;
    iface->add_selection = add_selection;
    iface->remove_selection = remove_selection;
    iface->get_string_at_offset = get_string_at_offset;
    iface->get_text_at_offset = get_text_at_offset;
}

// --- AtkEditableText ------------------------------------------------------

void set_text_contents(AtkEditableText* object, const gchar* text) {
    // ATK gives no result here, so whether the request was queued is not reported; null text is
    // sent as empty.
    request(object, SemanticActionKind::SetText, text ? text : "");
}

void insert_text(AtkEditableText* object, const gchar* text, gint length, gint* position) {
    const std::string* current = text_of(object);
    if (!current || !text || !position) return;
    // A negative length means NUL-terminated; otherwise strnlen stops at an earlier NUL within the
    // length.
    std::string inserted = length < 0 ? std::string(text) : std::string(text, strnlen(text, size_t(length)));
    size_t at = kivo_ui::byte_offset(*current, *position);
    // Two actions are queued in this order: the selection collapses at the position first so that
    // the replacement lands there, and nothing is inserted when the first cannot be queued.
    if (!request(object, SemanticActionKind::SetSelection, {}, at, at)) return;
    // The position advances by the inserted characters only when the replacement was queued.
    if (request(object, SemanticActionKind::ReplaceSelection, inserted))
        *position += gint(kivo_ui::char_offset(inserted, inserted.size()));
}

void delete_text(AtkEditableText* object, gint start, gint end) {
    // A replacement with empty text deletes the selected range.
    if (select_chars(object, start, end)) request(object, SemanticActionKind::ReplaceSelection);
}

void editable_init(AtkEditableTextIface* iface) {
    iface->set_text_contents = set_text_contents;
    iface->insert_text = insert_text;
    iface->delete_text = delete_text;
}

}  // namespace

namespace kivo_ui {

// Sets the model and the key right after construction, before any ATK callback can read them
// through the null model left by init.
AtkObject* new_atspi_object(AtspiModel& model, const std::string& key, bool with_text, AtkRole role) {
    GType type = with_text ? kivo_text_accessible_get_type() : kivo_accessible_get_type();
    auto* object = static_cast<KivoAccessible*>(g_object_new(type, nullptr));
    object->model = &model;
    *object->key = key;
    AtkObject* atk = ATK_OBJECT(object);
    // Stored so that a node that is gone still reports what it was.
    atk->role = role;
    return atk;
}

// Any value not listed here maps to ATK_ROLE_UNKNOWN.
AtkRole atk_role_of(AccessRole role) {
    switch (role) {
        case AccessRole::Window:
            return ATK_ROLE_FRAME;
        case AccessRole::Group:
            return ATK_ROLE_PANEL;
        case AccessRole::Button:
            return ATK_ROLE_PUSH_BUTTON;
        case AccessRole::TextField:
            return ATK_ROLE_ENTRY;
        case AccessRole::List:
            return ATK_ROLE_LIST;
        case AccessRole::ListItem:
            return ATK_ROLE_LIST_ITEM;
        case AccessRole::Heading:
            return ATK_ROLE_HEADING;
        case AccessRole::Menu:
            return ATK_ROLE_MENU;
        case AccessRole::MenuItem:
            return ATK_ROLE_MENU_ITEM;
        case AccessRole::Image:
            return ATK_ROLE_IMAGE;
        case AccessRole::Label:
            return ATK_ROLE_LABEL;
        case AccessRole::Link:
            return ATK_ROLE_LINK;
    }
    return ATK_ROLE_UNKNOWN;
}

// Walks UTF-8 characters; counts of zero or less give 0 and counts past the end give the text's
// size. Example: "héllo" with 2 gives 3. The min covers a truncated last character whose step
// would jump past the end.
size_t byte_offset(const std::string& text, long chars) {
    if (chars <= 0) return 0;
    const char* p = text.data();
    const char* end = p + text.size();
    for (long i = 0; i < chars && p < end; ++i) p = g_utf8_next_char(p);
    return size_t(std::min(p, end) - text.data());
}

long char_offset(const std::string& text, size_t bytes) {
    // Clamped first, so any byte count past the end counts the whole text; "héllo" with 3 bytes
    // gives 2.
    bytes = std::min(bytes, text.size());
    return g_utf8_strlen(text.data(), gssize(bytes));
}

}  // namespace kivo_ui
