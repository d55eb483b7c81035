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

// How far the timeline may fall behind the pipeline's clock before it is
// moved up to it: well inside the sound server's buffering, so packets
// within it still play, and more than the odd late packet.
constexpr std::uint64_t late_tolerance_ms = 60;

// The pipeline's running time in milliseconds; 0 before it has a clock.
std::uint64_t running_ms(GstElement* pipeline) {
    GstClock* clock = gst_element_get_clock(pipeline);
    if (!clock) return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(pipeline);
    return now > base ? (now - base) / GST_MSECOND : 0;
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
    // The sink drops every sample stamped before its clock, and a timeline
    // that advances 20 ms a packet never catches up by itself: one stall
    // of the frame loop (or of the network) would silence the call for
    // good. Packets that come late therefore start again at the clock.
    const std::uint64_t now_ms = running_ms(playback.pipeline.pipeline());
    if (playback.position_ms + late_tolerance_ms < now_ms) playback.position_ms = now_ms;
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
