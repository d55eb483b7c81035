#include "apps/chat/src/audio/audio_capture.h"

#include <gst/app/gstappsink.h>

namespace chat {

kivo::Result<MediaPipeline> start_capture() {
    return MediaPipeline::start(capture_launch, "sink", GST_TYPE_APP_SINK);
}

kivo::Result<std::vector<std::vector<std::uint8_t>>> drain_capture(MediaPipeline& capture) {
    if (auto error = capture.take_error()) return kivo::fail(*error);
    std::vector<std::vector<std::uint8_t>> packets;
    GstAppSink* sink = GST_APP_SINK(capture.element());
    // At most what the sink holds: a source that produces faster than real
    // time must not keep the frame loop draining for ever.
    while (packets.size() < max_packets_per_drain) {
        GstSample* sample = gst_app_sink_try_pull_sample(sink, 0);
        if (!sample) break;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        // A buffer that cannot be mapped is skipped, not fatal.
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            packets.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    return packets;
}

}  // namespace chat
