/*
 * Renders one screenshot scenario to a PNG. It uses a fresh ChatApp and a ShotFrame sized by the
 * request, or 1280x800 by default. The steps are: stage, sync, lay out, stage what needs the
 * layout, lay out again for floating-call scenarios, draw the main and floating surfaces, then
 * write the file. A failure in layout or writing is returned as a failure.
 */
#include "apps/chat/src/app/screenshot.h"

#include <cstdio>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/scenarios.h"

namespace chat::app {

kivo_ui::ShotFrame shot_frame_for(const kivo_ui::ShotRequest& request) {
    kivo_ui::ShotSize size = request.size.value_or(kivo_ui::ShotSize{1280, 800});
    return kivo_ui::ShotFrame(size.width, size.height, kivo_ui::shot_theme(request));
}

kivo::Result<kivo_ui::DrawnFrame> render_frame(ChatApp& app, kivo_ui::ShotFrame& frame,
                                               const kivo_ui::ShotRequest& request) {
    std::string scenario = request.scenario.value_or("");
    stage_before_layout(app, scenario, frame.theme().interface_scale);
    frame.sync(app);
    app.preload_images(3.0);
    // stage_after_layout reads the call card's position from this layout, so the layout must come
    // first.
    if (kivo::Status laid = frame.layout(app); !laid) return kivo::fail(laid.error().message);
    stage_after_layout(app, scenario);
    // The floating card's situations move it: lay it out where they put it.
    if (scenario.starts_with("floating-call"))
        if (kivo::Status laid = frame.layout(app); !laid) return kivo::fail(laid.error().message);
    kivo_ui::DrawnFrame drawn = frame.draw(app);
    frame.draw_floating_surfaces(app, drawn);
    return drawn;
}

kivo::Status render_shot(const kivo_ui::ShotRequest& request) {
    // Without an output path, nothing is created or drawn.
    if (!request.output) return kivo::fail("missing screenshot output");
    // A screenshot draws from its own in-memory document, so staging the demo
    // content never touches the user's workspace.
    ChatApp app;
    kivo_ui::ShotFrame frame = shot_frame_for(request);
    auto drawn = render_frame(app, frame, request);
    if (!drawn) return kivo::fail(drawn.error().message);
    // A write failure is returned as it came; the confirmation line is printed only after a
    // successful write.
    if (kivo::Status written = frame.write_png(drawn.value(), *request.output); !written) return written;
    std::printf("chat: wrote shot to %s\n", request.output->c_str());
    return {};
}

}  // namespace chat::app
