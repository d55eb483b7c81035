#pragma once

// The application interface the toolkit drives. The window and screenshot
// frames call, on the UI thread and in this order each frame: update, layout,
// draw (then floating surfaces), and afterwards the events that arrived.
// Every slot except type_name and draw has a default answer, so an
// application overrides only what it supplies.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actions/encoded_action.h"
#include "platform/base/result.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/canvas.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/desktop.h"
#include "platform/ui/event.h"
#include "platform/ui/floating_placement.h"
#include "platform/ui/frame.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_actions {
class ActionRegistry;
struct Resource;
}  // namespace kivo_actions

namespace kivo_ui {

struct UpdateContext {
    double now = 0;  // seconds on a monotonic clock
    double dt = 0;   // seconds since the previous update, at most 0.1
    Rect window;
    const Theme* theme = nullptr;
    // The desktop around the window; null for screenshots and tests.
    Desktop* desktop = nullptr;
};

struct LayoutContext {
    Rect window;
    const Theme* theme = nullptr;
    TextRenderer* text = nullptr;
};

struct EventContext {
    Rect window;
    const Theme* theme = nullptr;
    TextRenderer* text = nullptr;
    Clipboard* clipboard = nullptr;
    // The hit regions of the last drawn frame.
    const std::vector<HitRegion>* regions = nullptr;
    // The desktop around the window; null for screenshots and tests.
    Desktop* desktop = nullptr;
    bool quit_requested = false;

    void request_quit() { quit_requested = true; }
};

enum class EventResult { Ignored, Handled };

class App {
public:
    virtual ~App() = default;

    // Slot 1: the implementing type's qualified name.
    virtual std::string_view type_name() const = 0;
    // Slot 2: once per frame, before layout.
    virtual void update(UpdateContext&) {}
    // Slot 3: downcasting hooks (see app_cast below).
    virtual void* as_any() { return this; }
    virtual const void* as_any() const { return this; }
    // Slot 4: layout of floating surfaces and anything else that must be
    // settled before drawing; a failure text is shown to the user.
    virtual kivo::Status layout(LayoutContext&) { return {}; }
    // Slot 5: paints the window and registers hit regions in the frame.
    virtual void draw(Canvas& canvas, Frame& frame) = 0;
    // Floating surfaces (drawn after the window content).
    virtual void draw_floating_surfaces(Canvas&, Frame&) {}
    // Slot 6.
    virtual EventResult handle_event(const Event&, EventContext&) { return EventResult::Ignored; }
    // Slot 7: encoded-operation kinds the application handles.
    virtual std::vector<std::string> operation_kinds() const { return {}; }
    // Slot 8: a short display name.
    virtual std::string_view name() const { return type_name(); }
    // Slot 9: the rectangle of a floating surface, if one is shown.
    virtual std::optional<Rect> floating_rect() const { return std::nullopt; }
    // The surfaces the application wants shown on the desktop outside its
    // window; draw_floating_surfaces paints them in window pixels.
    virtual std::vector<FloatingSurface> floating_surfaces() const { return {}; }
    // A card dragged out of the window asks for a surface of its own;
    // handed over once.
    virtual std::optional<DetachRequest> take_detach_request() { return std::nullopt; }
    // What the desktop did with one of the surfaces.
    virtual void handle_surface_event(const SurfaceEvent&) {}
    // Slot 10: context menu state, accessibility, menu item handling.
    virtual bool context_menu_open() const { return false; }
    virtual AccessNode accessibility_tree() const { return {}; }
    virtual bool perform_context_menu_item(std::string_view /*item_id*/) { return false; }
    // Slot 11: semantic actions offered from the accessibility tree.
    virtual std::vector<std::string> semantic_action_targets() const { return {}; }
    virtual bool has_semantic_actions() const { return !semantic_action_targets().empty(); }
    virtual bool perform_semantic_action(const SemanticAction&) { return false; }
    // Slot 12: the application's resources for the action framework. The
    // toolkit does not know the resource type; it only passes each one on.
    using ResourceVisitor = std::function<void(const kivo_actions::Resource&)>;
    virtual void visit_resources(const ResourceVisitor&) const {}
    // Visits the resource at `address`; false when there is none.
    virtual bool visit_resource_at(std::string_view /*address*/, const ResourceVisitor&) const {
        return false;
    }
    // The action framework's registry of this application, if any.
    virtual kivo_actions::ActionRegistry* action_registry_mut() { return nullptr; }
    // Slot 13: document heads recorded before the first dispatched action,
    // handed over once.
    virtual std::optional<std::vector<std::string>> take_initial_heads() { return std::nullopt; }
    // Slot 14: an encoded operation (kind and JSON text) with the type its
    // sender tagged it with, absent when untagged. Handlers hold operations
    // against the type they expect, so a caller that drops the type makes
    // every typed operation fail. Failure is a short text.
    virtual kivo::Status handle_operation(std::string_view kind, std::string_view /*payload*/,
                                          std::optional<kivo_actions::OperationType> /*type*/) {
        return kivo::fail("operation kind " + std::string(kind) + " is not handled");
    }
    // Slot 15.
    virtual bool call_active() const { return false; }
    // Work another thread handed over through wake_ui_thread_to_serve, done
    // on the UI thread between frames. True when it changed what the window
    // shows, so that a frame follows; the default asks for one every time.
    virtual bool serve() { return true; }
    // Slot 16: true while the application needs frames without input
    // (animations, background work). An idle window sleeps otherwise.
    virtual bool wants_frame() const { return false; }
    // Slot 17.
    virtual std::optional<Rect> context_menu_anchor() const { return std::nullopt; }
    // Slot 18: read and clear the application's request for a new layout.
    virtual bool take_layout_dirty() { return false; }
    // Slot 19: read and clear the application's request to bring its window
    // to the front (another start of the program handed over to this one).
    virtual bool take_raise_request() { return false; }
    // Where the IME should place its candidate window (the caret), if typing.
    virtual std::optional<Rect> text_input_rect() const { return std::nullopt; }
    // The window's title, asked after every update; the window changes it
    // when the answer changes. Empty: the launch record's title.
    virtual std::string window_title() const { return {}; }
};

// The application as its concrete type, or null when it is another one.
template <typename T>
T* app_cast(App& app) {
    return dynamic_cast<T*>(&app);
}

}  // namespace kivo_ui
