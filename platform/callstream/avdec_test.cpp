// Our access units must be plain H.264 that any decoder reads, not only the
// OpenH264 decoder they were made with: libavcodec's decoder checks that.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/callstream/h264_encoder.h"
#include "platform/callstream/test_frames.h"

namespace kivo_callstream {
namespace {

using namespace std::chrono_literals;

// Checks that access units from H264Encoder decode through GStreamer's libav-based H.264 decoder,
// and that each decoded picture stays close to the frame it came from. The test needs the
// avdec_h264 and h264parse elements. When they are absent it skips, except that it fails when the
// CI environment variable is exactly "true"; values such as "1" or "TRUE" count as not in CI.
// Twelve encoded units are pushed into an appsrc with 33 ms timestamps and end of stream is
// signalled. Decoded RGBA samples are then pulled from an appsink and compared in order against
// regenerated source frames.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

TEST(IndependentDecoder, DecodesOurUnits) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    // Probing the factories first turns a missing plugin into a clear skip or failure instead of a
    // parse error further down.
    for (const char* element : {"avdec_h264", "h264parse"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        if (!factory) {
            if (in_ci()) FAIL() << element << " is missing (install gstreamer1.0-libav and plugins-bad)";
            GTEST_SKIP() << element << " is not installed";
        }
        gst_object_unref(factory);
    }
    GError* error = nullptr;
    // alignment=au tells h264parse that each buffer is one whole access unit, and the RGBA caps
    // filter after videoconvert fixes samples at four bytes per pixel. sync=false hands samples
    // over as soon as they decode rather than at their timestamps.
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! "
        "avdec_h264 ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink sync=false",
        &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder);
    const int frames = 12;
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        auto unit = (*encoder)->encode(testing::moving_box_frame(640, 480, i), start + i * 33ms);
        ASSERT_TRUE(unit);
        GstBuffer* buffer = gst_buffer_new_memdup(unit->data(), unit->size());
        // Timestamps follow the encoder's 33 ms spacing, so frame 3 has a PTS of 99 ms.
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * 33 * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = 33 * GST_MSECOND;
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
    }
    // Without end of stream the decoder may hold back its last pictures, and the pull loop would
    // only end on its timeout.
    gst_app_src_end_of_stream(GST_APP_SRC(src));

    int decoded = 0;
    // A null sample after the 5 s wait ends the loop, so a stalled pipeline shows up as a short
    // count at the final check rather than as a hang.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        // 640 × 480 × 4 = 1,228,800 bytes; any other size means the caps filter did not take
        // effect.
        ASSERT_EQ(map.size, 640u * 480 * 4);
        // Compare with the source through the decoder's RGBA, reusing the
        // ARGB32 comparison by repacking.
        kivo_ui::Image picture{640, 480, std::vector<std::uint32_t>(640 * 480)};
        // Each RGBA quadruple becomes one 0xAARRGGBB word with alpha forced to 0xff; for example,
        // bytes 10, 20, 30 give 0xff0a141e.
        for (std::size_t p = 0; p < picture.pixels.size(); ++p)
            picture.pixels[p] = 0xff000000u | std::uint32_t(map.data[p * 4]) << 16 |
                                std::uint32_t(map.data[p * 4 + 1]) << 8 | map.data[p * 4 + 2];
        gst_buffer_unmap(buffer, &map);
        // decoded doubles as the source frame index, so this relies on the pipeline emitting
        // pictures in source order with none dropped.
        EXPECT_LT(testing::mean_difference(testing::moving_box_frame(640, 480, decoded), picture, 640, 480),
                  8.0)
            << "frame " << decoded;
        gst_sample_unref(sample);
        ++decoded;
        if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
    }
    EXPECT_EQ(decoded, frames);

    // Going to the NULL state first stops the streaming threads. src and sink need their own
    // unrefs because gst_bin_get_by_name returns new references.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

}  // namespace
}  // namespace kivo_callstream
