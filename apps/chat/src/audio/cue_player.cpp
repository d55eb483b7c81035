/*
 * Plays short tones without blocking the caller. play builds a tone pipeline, sets it playing and
 * hands it to a new thread that sleeps for cue_length, stops and unreferences the pipeline, then
 * sets a shared done flag. The player keeps each thread with its flag. playing counts the flags
 * not yet set, reap joins and drops finished threads at the start of each play, and the destructor
 * joins whatever remains.
 */
#include "apps/chat/src/audio/cue_player.h"

#include <gst/gst.h>

#include <algorithm>

#include "apps/chat/src/audio/media_pipeline.h"

namespace chat {

std::string cue_launch(int frequency_hz) {
    // The source ends by itself after eight buffers, and the thread also stops the pipeline after
    // cue_length.
    return "audiotestsrc num-buffers=8 freq=" + std::to_string(frequency_hz) +
           " volume=0.3 ! audioconvert ! autoaudiosink";
}

CuePlayer::CuePlayer() : m_enabled(init_gstreamer()) {}

CuePlayer::~CuePlayer() {
    // Threads are joined rather than detached, so destruction can block for up to one tone's
    // length.
    for (auto& tone : m_tones) tone.thread.join();
}

std::size_t CuePlayer::playing() const {
    return static_cast<std::size_t>(
        std::count_if(m_tones.begin(), m_tones.end(), [](const Tone& t) { return !t.done->load(); }));
}

void CuePlayer::reap() {
    // partition moves unfinished tones to the front. Setting done is each thread's last step, so
    // joining the finished ones returns almost at once.
    auto finished =
        std::partition(m_tones.begin(), m_tones.end(), [](const Tone& t) { return !t.done->load(); });
    for (auto it = finished; it != m_tones.end(); ++it) it->thread.join();
    m_tones.erase(finished, m_tones.end());
}

void CuePlayer::play(int frequency_hz) {
    reap();
    if (!m_enabled) return;
    GstElement* pipeline = gst_parse_launch(cue_launch(frequency_hz).c_str(), nullptr);
    if (!pipeline) return;
    // Sinking the floating reference leaves one owned reference, which the thread drops when the
    // tone ends.
    gst_object_ref_sink(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return;
    }
    // The thread owns the tone from here; nothing else refers to it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // done is a shared_ptr so the flag keeps one address while the vector reallocates and moves
    // its Tone entries.
    m_tones.push_back(Tone{std::thread([pipeline, done] {
                               std::this_thread::sleep_for(cue_length);
                               gst_element_set_state(pipeline, GST_STATE_NULL);
                               gst_object_unref(pipeline);
                               done->store(true);
                           }),
                           done});
}

}  // namespace chat
