#pragma once

// A GStreamer pipeline built from a launch string, holding the one
// application element (sink or source) that the program talks to.
//
// Devices can fail after the pipeline reached PLAYING: the error then only
// shows on the bus. Whoever pulls from or pushes into a pipeline therefore
// also calls `take_error` each time, and drops the pipeline on an error so
// that a fresh one is tried later.

#include <gst/gst.h>

#include <optional>
#include <string>

#include "platform/base/result.h"

namespace chat {

// Initialises GStreamer once per process (later calls are cheap); false
// when it cannot be initialised, and then no media pipeline can start.
bool init_gstreamer();

class MediaPipeline {
public:
    // Parses `launch`, requires a pipeline whose element called `name` is of
    // `type` (an application sink or source) and sets it playing. Anything
    // made on the way is released on failure.
    static kivo::Result<MediaPipeline> start(const std::string& launch, const char* name, GType type);
    // Like `start` but lets the caller configure the element before playing.
    static kivo::Result<MediaPipeline> start(const std::string& launch, const char* name, GType type,
                                             void (*configure)(GstElement*));

    MediaPipeline(MediaPipeline&& other) noexcept;
    MediaPipeline& operator=(MediaPipeline&& other) noexcept;
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;
    // Stops the pipeline (releasing its devices) and unreferences it.
    ~MediaPipeline();

    GstElement* pipeline() const { return m_pipeline; }
    GstElement* element() const { return m_element; }

    // Pops every waiting bus message without waiting; the first error's
    // text, if an error was among them.
    std::optional<std::string> take_error();

private:
    MediaPipeline(GstElement* pipeline, GstElement* element) : m_pipeline(pipeline), m_element(element) {}
    void release();

    GstElement* m_pipeline = nullptr;
    GstElement* m_element = nullptr;
};

}  // namespace chat
