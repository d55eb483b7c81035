#pragma once

// The toolkit's gallery: one window with every widget and surface in its
// states, for reviewing the toolkit at a glance (kivo-ui-gallery) and for
// measuring a realistic frame (bench-ui). It is a working App: the text
// fields edit, the buttons hover, a secondary click opens the menu.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/context_menu.h"
#include "platform/ui/image_store.h"
#include "platform/ui/text_input.h"
#include "platform/ui/tooltip.h"

namespace kivo_ui {

class GalleryApp final : public App {
public:
    GalleryApp();
    ~GalleryApp() override;

    std::string_view type_name() const override { return "kivo_ui::GalleryApp"; }
    std::string_view name() const override { return "Kivo UI gallery"; }
    void update(UpdateContext& ctx) override;
    kivo::Status layout(LayoutContext& ctx) override;
    void draw(Canvas& canvas, Frame& frame) override;
    EventResult handle_event(const Event& event, EventContext& ctx) override;
    bool context_menu_open() const override { return m_menu.is_open(); }
    AccessNode accessibility_tree() const override;
    bool wants_frame() const override;
    std::optional<Rect> text_input_rect() const override;

private:
    void draw_inputs(Canvas& canvas, Frame& frame, double x, double y, double w);
    void draw_buttons(Canvas& canvas, Frame& frame, double x, double y);
    void draw_people(Canvas& canvas, Frame& frame, double x, double y);
    void draw_surfaces(Canvas& canvas, Frame& frame, double x, double y, double w);
    void draw_menu_and_tooltip(Canvas& canvas, Frame& frame, double x, double y, double w);
    void draw_images(Canvas& canvas, Frame& frame, double x, double y, double w);
    void draw_text_samples(Canvas& canvas, Frame& frame, double x, double y, double w);

    std::vector<TextInput> m_inputs;
    std::vector<Rect> m_input_boxes;
    ContextMenu m_menu;
    bool m_menu_staged = true;  // the gallery's own demonstration menu
    TooltipHost m_tooltips;
    std::optional<Point> m_pointer;
    bool m_pressed = false;
    std::string m_hot;  // target under the pointer
    double m_now = 0;
    std::shared_ptr<std::atomic<bool>> m_closing;
    std::unique_ptr<ImageStore> m_images;
};

}  // namespace kivo_ui
