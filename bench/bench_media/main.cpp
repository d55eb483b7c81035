// Call media figures: H.264 encode and decode time per frame, mouth-to-ear
// latency between two peers on loopback through a real sound server, and
// the CPU a two-person camera call costs. Prints "name value unit" lines.
//
//   bench-media [--seconds N]   (N: length of the CPU run, default 20)

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/chat/src/media/media_test_support.h"
#include "platform/callstream/h264_decoder.h"
#include "platform/callstream/h264_encoder.h"
#include "platform/callstream/test_frames.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using chat::MediaSwitches;

// Wall-clock milliseconds since `start`.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Picks index round(p × (n − 1)): for 150 values p = 0.99 gives 148, the second largest; an empty
// list gives NaN.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// Skips quietly if no encoder can be made; 30 distinct frames are cycled over 150 encodes with
// timestamps 33 ms apart.
void coding(int width, int height) {
    auto encoder = kivo_callstream::H264Encoder::create(width, height, 30);
    if (!encoder) return;
    kivo_callstream::H264Decoder decoder;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 30; ++i)
        frames.push_back(kivo_callstream::testing::moving_box_frame(width, height, i));
    std::vector<double> encode_ms, decode_ms;
    auto now = Clock::now();
    for (int i = 0; i < 150; ++i) {
        auto start = Clock::now();
        auto unit = (*encoder)->encode(frames[i % frames.size()], now + i * 33ms);
        encode_ms.push_back(ms_since(start));
        // Decoding is timed only when the encoder returned a non-empty unit, so decode_ms can hold
        // fewer entries than encode_ms.
        if (!unit || unit->empty()) continue;
        start = Clock::now();
        auto picture = decoder.decode(*unit);
        decode_ms.push_back(ms_since(start));
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::printf("encode_%s_median %.3f ms\nencode_%s_p99 %.3f ms\n", size.c_str(), percentile(encode_ms, 0.5),
                size.c_str(), percentile(encode_ms, 0.99));
    std::printf("decode_%s_median %.3f ms\ndecode_%s_p99 %.3f ms\n", size.c_str(), percentile(decode_ms, 0.5),
                size.c_str(), percentile(decode_ms, 0.99));
}

// Clicks pushed into A's microphone sink; each is timed from the moment its
// first sample is handed to the sound server until it is seen on B's speaker
// monitor.
void latency() {
    using namespace chat;
    if (!chat::testing::require(chat::testing::SoundServer::programs(), {"pulsesrc", "pulsesink"})) {
        std::printf("latency skipped (no sound server stack)\n");
        return;
    }
    chat::testing::SoundServer server;
    if (!server.ready() || !server.add_null_sink("bench_a_mic") || !server.add_null_sink("bench_b_speaker")) {
        std::printf("latency skipped (sound server did not start)\n");
        return;
    }
    // Sound elements that name no device capture from the monitor of the sink the feeder plays
    // into and play into B's null sink, which the recorder captures from its monitor.
    chat::testing::ScopedEnv source("PULSE_SOURCE", "bench_a_mic.monitor");
    chat::testing::ScopedEnv sink("PULSE_SINK", "bench_b_speaker");
    // Small buffers (20 ms buffer, 5 ms latency time) and sync=false keep the feeder from adding
    // delay of its own.
    auto feeder = MediaPipeline::start(
        "appsrc name=src is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved ! "
        "pulsesink device=bench_a_mic buffer-time=20000 latency-time=5000 sync=false",
        "src", GST_TYPE_APP_SRC);
    auto recorder = MediaPipeline::start(
        "pulsesrc device=bench_b_speaker.monitor buffer-time=20000 latency-time=5000 ! audioconvert ! "
        "audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=sink sync=false",
        "sink", GST_TYPE_APP_SINK);
    if (!feeder || !recorder) {
        std::printf("latency skipped (helper pipelines)\n");
        return;
    }
    chat::testing::CallSide a("u_a");
    chat::testing::CallSide b("u_b");
    chat::testing::join(a, b);
    const MediaSwitches talking{false, false, true, true};

    constexpr int chunk_samples = 240;  // 5 ms at 48 kHz
    std::vector<double> latencies;
    Clock::time_point click_at{};
    bool click_sent = false;
    auto start = Clock::now();
    std::int64_t pushed = 0;
    const auto end = start + 15s;
    while (Clock::now() < end) {
        // Keep the feeder at real time, a click (10 ms of a loud 1 kHz tone) every second after warm-up.
        const auto due = static_cast<std::int64_t>(ms_since(start) / 5.0);
        for (; pushed < due; ++pushed) {
            std::vector<float> pcm(chunk_samples, 0.0f);
            // After chunk 400, 2 s of warm-up, chunks divisible by 200 and the chunk after each
            // form a click, so the first starts at chunk 600, 3 s in.
            const bool click = pushed > 400 && pushed % 200 == 0;
            const bool click_tail = pushed > 400 && pushed % 200 == 1;
            if (click || click_tail)
                for (int i = 0; i < chunk_samples; ++i)
                    pcm[i] = 0.8f * std::sin(2 * M_PI * 1000 * i / 48000.0);
            // A click pushed while an earlier one still awaits detection is not timed.
            if (click && !click_sent) {
                click_at = Clock::now();
                click_sent = true;
            }
            GstBuffer* buffer = gst_buffer_new_memdup(pcm.data(), pcm.size() * sizeof(float));
            gst_app_src_push_buffer(GST_APP_SRC(feeder->element()), buffer);
        }
        a.pump(talking);
        b.receive();
        // Drains every sample already waiting, without blocking.
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(recorder->element()), 0)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (click_sent && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* pcm = reinterpret_cast<const float*>(map.data);
                const std::size_t n = map.size / sizeof(float);
                for (std::size_t i = 0; i < n; ++i) {
                    // Silence is zero and the tone peaks at 0.8, so 0.2 marks the click's arrival.
                    if (std::fabs(pcm[i]) > 0.2f) {
                        // The sample arrived (n - i) samples before the end of this buffer.
                        const double at = ms_since(click_at) - (n - i) / 48.0;
                        latencies.push_back(at);
                        click_sent = false;
                        break;
                    }
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        // After 900 ms a click counts as lost and is left out, so the next click, at most a second
        // later, can be timed.
        if (click_sent && ms_since(click_at) > 900) click_sent = false;  // lost
        std::this_thread::sleep_for(2ms);
    }
    // The count shows how many clicks the median and p99 rest on.
    std::printf("mouth_to_ear_clicks %zu count\n", latencies.size());
    std::printf("mouth_to_ear_median %.1f ms\nmouth_to_ear_p99 %.1f ms\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99));
}

// User plus system time of the whole process, all threads included.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Both sides of a camera call in this process, at a 60 Hz frame loop each.
void call_cpu(int seconds) {
    using namespace chat;
    chat::testing::CallSide a("u_a");
    chat::testing::CallSide b("u_b");
    chat::testing::join(a, b);
    const MediaSwitches camera{true, false, false, true};
    // Warm up until pictures flow both ways.
    auto warm = Clock::now() + 5s;
    // Goes on after 5 s even if pictures have not yet flowed both ways.
    while (Clock::now() < warm && (a.media.camera_pictures().empty() || b.media.camera_pictures().empty())) {
        a.pump(camera);
        b.pump(camera);
        a.receive();
        b.receive();
        std::this_thread::sleep_for(16ms);
    }
    // Measurement starts only after warm-up.
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        a.pump(camera);
        b.pump(camera);
        a.receive();
        b.receive();
        std::this_thread::sleep_for(16ms);
    }
    const double wall = ms_since(start) / 1000.0;
    // Percent of one core: 3 s of processor time over 20 s gives 15 % for both sides and 7.5 % per
    // side, which is 4.5 s per minute per side.
    const double share = (cpu_seconds() - cpu_start) / wall * 100.0;
    std::printf("camera_call_cpu_both_sides %.1f %%core\ncamera_call_cpu_per_side %.1f %%core\n", share,
                share / 2);
    std::printf("camera_call_cpu_seconds_per_minute_per_side %.1f s\n", share / 2 * 60 / 100);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    // `--seconds` counts only when a value follows it; values below 1 become 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    coding(640, 480);
    coding(1280, 720);
    latency();
    call_cpu(seconds);
    return 0;
}
