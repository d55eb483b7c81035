#pragma once

// Short tones for joining and leaving a call. Each tone runs in its own
// pipeline, which a short-lived thread stops 260 ms after it started, so
// the frame loop never waits for a tone.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace chat {

inline constexpr int join_cue_hz = 523;
inline constexpr int leave_cue_hz = 784;
inline constexpr std::chrono::milliseconds cue_length{260};

// "audiotestsrc num-buffers=8 freq=<hz> volume=0.3 ! audioconvert ! autoaudiosink".
std::string cue_launch(int frequency_hz);

class CuePlayer {
public:
    // Cues are enabled only when GStreamer initialises.
    CuePlayer();
    // Waits for tones still playing (at most the length of one tone).
    ~CuePlayer();
    CuePlayer(const CuePlayer&) = delete;
    CuePlayer& operator=(const CuePlayer&) = delete;

    bool enabled() const { return m_enabled; }
    // Starts the tone and returns at once; failures are ignored.
    void play(int frequency_hz);
    // Tone threads that have not finished yet.
    std::size_t playing() const;

private:
    struct Tone {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap();

    bool m_enabled = false;
    std::vector<Tone> m_tones;
};

}  // namespace chat
