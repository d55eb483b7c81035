/*
 * Builds a GStreamer pipeline from a launch string and wraps it, with its named application
 * element, in a move-only holder. start checks initialisation, the parse, that the result is a
 * pipeline and the element's type, releasing what it made on each failure, and only then sets
 * PLAYING. Once the holder exists, its destructor does the cleanup. take_error drains the bus and
 * returns the first error's text, so callers can poll it for failures that arrive after playback
 * began.
 */
#include "apps/chat/src/audio/media_pipeline.h"

#include <utility>

namespace chat {

bool init_gstreamer() {
    // With no arguments, gst_init_check reports failure instead of aborting, and it succeeds at
    // once on repeat calls.
    return gst_init_check(nullptr, nullptr, nullptr);
}

kivo::Result<MediaPipeline> MediaPipeline::start(const std::string& launch, const char* name, GType type) {
    return start(launch, name, type, nullptr);
}

kivo::Result<MediaPipeline> MediaPipeline::start(const std::string& launch, const char* name, GType type,
                                                 void (*configure)(GstElement*)) {
    if (!init_gstreamer()) return kivo::fail("GStreamer cannot be initialised");
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(launch.c_str(), &error);
    // The parser can report an error and still return a partial element. The error takes
    // precedence and any element is unreferenced.
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        if (parsed) gst_object_unref(parsed);
        return kivo::fail("cannot parse pipeline: " + text);
    }
    if (!parsed) return kivo::fail("cannot parse pipeline");
    // Floating references are sunk so that the holder owns exactly one.
    gst_object_ref_sink(parsed);
    // A lone element such as "appsink name=sink" parses to that element, not a pipeline, and is
    // refused here.
    if (!GST_IS_PIPELINE(parsed)) {
        gst_object_unref(parsed);
        return kivo::fail("launch string is not a pipeline");
    }
    // gst_bin_get_by_name returns a new reference, which the holder keeps alongside the pipeline's
    // own.
    GstElement* element = gst_bin_get_by_name(GST_BIN(parsed), name);
    if (!element || !G_TYPE_CHECK_INSTANCE_TYPE(element, type)) {
        if (element) gst_object_unref(element);
        gst_object_unref(parsed);
        return kivo::fail(std::string("pipeline has no application element \"") + name + "\"");
    }
    // Wrapping before the state change means the failure return below releases both references,
    // and stops the pipeline, through the destructor.
    MediaPipeline holder(parsed, element);
    if (configure) configure(element);
    if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The cause of a failed state change is posted on the bus, so it is read while the holder
        // still owns the pipeline.
        auto error_text = holder.take_error();
        return kivo::fail("pipeline cannot play" + (error_text ? ": " + *error_text : std::string()));
    }
    return holder;
}

MediaPipeline::MediaPipeline(MediaPipeline&& other) noexcept
    : m_pipeline(std::exchange(other.m_pipeline, nullptr)),
      m_element(std::exchange(other.m_element, nullptr)) {}

MediaPipeline& MediaPipeline::operator=(MediaPipeline&& other) noexcept {
    // Without this guard a self-move would release both references and then take back the nulls.
    if (this != &other) {
        release();
        m_pipeline = std::exchange(other.m_pipeline, nullptr);
        m_element = std::exchange(other.m_element, nullptr);
    }
    return *this;
}

MediaPipeline::~MediaPipeline() {
    release();
}

void MediaPipeline::release() {
    if (m_element) gst_object_unref(m_element);
    if (m_pipeline) {
        // A pipeline unreferenced while playing keeps its streaming threads
        // and its device; stopping it first lets go of the microphone at once.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    m_element = nullptr;
    m_pipeline = nullptr;
}

std::optional<std::string> MediaPipeline::take_error() {
    if (!m_pipeline) return std::nullopt;
    GstBus* bus = gst_element_get_bus(m_pipeline);
    std::optional<std::string> first;
    // Every message is popped, so that the queue does not grow for the life
    // of the call; only errors matter here.
    while (GstMessage* message = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !first) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            // Only the first error is kept; later ones are still popped and unreferenced.
            first = error ? error->message : "pipeline error";
            if (error) g_error_free(error);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return first;
}

}  // namespace chat
