#include "apps/chat/src/audio/audio_playback.h"

#include <gst/app/gstappsrc.h>

namespace chat {
namespace {

void configure_source(GstElement* element) {
    GstCaps* caps = gst_caps_new_simple("audio/x-opus", "rate", G_TYPE_INT, sample_rate_hz, "channels",
                                        G_TYPE_INT, 1, "channel-mapping-family", G_TYPE_INT, 0, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(element), caps);
    gst_caps_unref(caps);
    g_object_set(element, "format", GST_FORMAT_TIME, nullptr);
}

}  // namespace

kivo::Result<AudioPlayback> start_playback() {
    auto pipeline = MediaPipeline::start(playback_launch, "src", GST_TYPE_APP_SRC, configure_source);
    if (!pipeline) return kivo::fail(pipeline.error().message);
    return AudioPlayback{std::move(*pipeline), 0};
}

kivo::Status play_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet) {
    if (auto error = playback.pipeline.take_error()) return kivo::fail(*error);
    if (packet.empty()) return {};
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    GST_BUFFER_PTS(buffer) = playback.position_ms * GST_MSECOND;
    GST_BUFFER_DURATION(buffer) = packet_ms * GST_MSECOND;
    playback.position_ms += packet_ms;
    // The source takes the buffer over whatever it answers.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(playback.pipeline.element()), buffer);
    if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING) return kivo::fail("playback refused a packet");
    return {};
}

}  // namespace chat
