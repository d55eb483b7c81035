/*
 * Builds GStreamer launch strings, starts them and takes frames from them. The camera and screen
 * strings differ only in their source; both end in the same RGBA conversion and an appsink named
 * "sink". start_video_capture asks the pipeline for that name, so pull_newest_frame can treat
 * capture.element() as an appsink, drain it without waiting, and copy out only the last sample.
 */
#include "apps/chat/src/media/video_capture.h"

#include <gst/app/gstappsink.h>

namespace chat {
namespace {

std::string raw_rgba_tail(int width, int height) {
    return " ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

}  // namespace

std::string camera_launch(int width, int height) {
    return "autovideosrc" + raw_rgba_tail(width, height);
}

std::string screen_launch(std::uint32_t node, int width, int height) {
    return "pipewiresrc path=" + std::to_string(node) + raw_rgba_tail(width, height);
}

kivo::Result<MediaPipeline> start_video_capture(const std::string& launch) {
    return MediaPipeline::start(launch, "sink", GST_TYPE_APP_SINK);
}

kivo::Result<std::optional<std::vector<std::uint8_t>>> pull_newest_frame(MediaPipeline& capture) {
    // A failure reported by the pipeline ends the pull before the sink is touched.
    if (auto error = capture.take_error()) return kivo::fail(*error);
    // Only the newest sample is copied; older ones are let go unread.
    GstSample* last = nullptr;
    GstAppSink* sink = GST_APP_SINK(capture.element());
    // With a zero timeout the pull returns null at once when the sink is empty. Each earlier
    // sample is released as soon as a newer one arrives, so at most one is held.
    while (GstSample* sample = gst_app_sink_try_pull_sample(sink, 0)) {
        if (last) gst_sample_unref(last);
        last = sample;
    }
    std::optional<std::vector<std::uint8_t>> newest;
    if (!last) return newest;
    GstBuffer* buffer = gst_sample_get_buffer(last);
    GstMapInfo map;
    // A buffer that cannot be mapped still has its sample released. The call then returns nothing,
    // just as if no frame had come.
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        newest.emplace(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(last);
    return newest;
}

}  // namespace chat
