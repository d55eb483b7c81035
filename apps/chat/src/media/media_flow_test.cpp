/*
 * Tests publishing, sequence filtering and routing against `SimulatedMediaTransport`, with fakes
 * that record status text, stopped kinds and routed frames instead of touching real media. Each
 * test builds its own transport, so no state carries over between cases.
 */
#include "apps/chat/src/media/media_flow.h"

#include <gtest/gtest.h>

#include <limits>

namespace chat {
namespace {

// Records instead of acting: `status` keeps only the latest text, `stopped` keeps every kind in
// call order, and `sharing` is what `publish_frame` sees as the share state.
struct FakeControls : MediaControls {
    void set_status(std::string text) override { status = std::move(text); }
    void stop_medium(MediaKind kind) override { stopped.push_back(kind); }
    bool sharing_screen() const override { return sharing; }

    std::string status;
    std::vector<MediaKind> stopped;
    bool sharing = false;
};

// Flattens each routed frame to "kind:sender:sequence" so a whole delivery order compares as one
// vector.
struct Recorder : MediaRouting {
    void play_microphone(const MediaFrame& f) override {
        routed.push_back("mic:" + f.sender + ":" + std::to_string(f.sequence));
    }
    void decode_camera(const MediaFrame& f) override {
        routed.push_back("cam:" + f.sender + ":" + std::to_string(f.sequence));
    }
    void receive_screen(const MediaFrame& f) override {
        routed.push_back("screen:" + f.sender + ":" + std::to_string(f.sequence));
    }
    std::vector<std::string> routed;
};

// Every test frame carries the same two-byte payload; only sender, kind, sequence and timestamp
// vary.
MediaFrame frame(std::string sender, MediaKind kind, std::uint64_t sequence, std::uint64_t timestamp_ms) {
    return MediaFrame{std::move(sender), {1, 2}, MediaTimestamp(timestamp_ms), sequence, kind};
}

TEST(PublishFrame, StampsTheNextSequenceAndSendsWithTheLocalUser) {
    SimulatedMediaTransport transport;
    FakeControls controls;
    std::uint64_t sequence = 0;
    EXPECT_TRUE(publish_frame(transport, sequence, controls, "u_me", MediaKind::Microphone,
                              media_timestamp(MediaKind::Microphone, sequence), {1}));
    EXPECT_TRUE(publish_frame(transport, sequence, controls, "u_me", MediaKind::Camera,
                              media_timestamp(MediaKind::Camera, sequence), {2}));
    // One counter serves both kinds: the microphone frame takes sequence 0 and the camera frame
    // takes 1, so the camera stamp is 1 × 33 = 33 ms.
    EXPECT_EQ(sequence, 2u);
    auto sent = transport.poll();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (MediaFrame{"u_me", {1}, MediaTimestamp(0), 0, MediaKind::Microphone}));
    EXPECT_EQ(sent[1], (MediaFrame{"u_me", {2}, MediaTimestamp(33), 1, MediaKind::Camera}));
    EXPECT_TRUE(controls.status.empty());
}

TEST(PublishFrame, OversizedPayloadStopsThatMediumWithAStatus) {
    struct Case {
        MediaKind kind;
        const char* status;
    };
    const Case cases[] = {
        {MediaKind::Screen,
         "Screen sharing stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit"},
        {MediaKind::Camera,
         "Camera stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit"},
        {MediaKind::Microphone,
         "Microphone stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit"},
    };
    for (const auto& c : cases) {
        SimulatedMediaTransport transport;
        transport.publish_kind(c.kind);
        // A second kind is published alongside, to show the failure removes only the oversized
        // kind.
        transport.publish_kind(MediaKind::Microphone == c.kind ? MediaKind::Camera : MediaKind::Microphone);
        FakeControls controls;
        std::uint64_t sequence = 5;
        EXPECT_FALSE(publish_frame(transport, sequence, controls, "u_me", c.kind, MediaTimestamp(0),
                                   std::vector<std::uint8_t>(max_payload_bytes + 1)));
        EXPECT_EQ(controls.status, c.status);
        EXPECT_EQ(controls.stopped, std::vector<MediaKind>{c.kind});
        EXPECT_EQ(transport.published_kinds().size(), 1u);
        EXPECT_NE(transport.published_kinds()[0], c.kind);
        // The rejected frame consumed no sequence and reached the transport queue not at all.
        EXPECT_EQ(sequence, 5u);
        EXPECT_TRUE(transport.poll().empty());
    }
}

// Runs with and without an active share; in both runs every kind is unpublished, but `stop_medium`
// is called, for Screen, only when sharing.
TEST(PublishFrame, ExhaustedSequenceStopsAllMedia) {
    for (bool sharing : {false, true}) {
        SimulatedMediaTransport transport;
        transport.publish_kind(MediaKind::Microphone);
        transport.publish_kind(MediaKind::Screen);
        FakeControls controls;
        controls.sharing = sharing;
        std::uint64_t sequence = std::numeric_limits<std::uint64_t>::max();
        EXPECT_FALSE(publish_frame(transport, sequence, controls, "u_me", MediaKind::Microphone,
                                   media_timestamp(MediaKind::Microphone, sequence), {1}));
        EXPECT_EQ(controls.status,
                  "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
        EXPECT_TRUE(transport.published_kinds().empty());
        EXPECT_EQ(controls.stopped,
                  sharing ? std::vector<MediaKind>{MediaKind::Screen} : std::vector<MediaKind>{});
        EXPECT_TRUE(transport.poll().empty());
    }
    // max / 2 × 33 would overflow 64 bits, so the stamp saturates at max.
    EXPECT_EQ(media_timestamp(MediaKind::Camera, std::numeric_limits<std::uint64_t>::max() / 2).count(),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(SequenceTable, AcceptsFirstHigherAndRestartFramesPerSenderAndKind) {
    SequenceTable table;
    struct Step {
        MediaFrame frame;
        bool accepted;
    };
    // Walks one table through first, duplicate, older, other-kind, other-sender and restart
    // frames; each step's expectation depends on the steps before it.
    const Step steps[] = {
        {frame("u_a", MediaKind::Microphone, 10, 200), true},   // first for the pair
        {frame("u_a", MediaKind::Microphone, 10, 200), false},  // duplicate
        {frame("u_a", MediaKind::Microphone, 9, 180), false},   // older
        {frame("u_a", MediaKind::Camera, 3, 99), true},         // other kind, own record
        {frame("u_b", MediaKind::Microphone, 1, 20), true},     // other sender
        {frame("u_a", MediaKind::Microphone, 11, 220), true},
        {frame("u_a", MediaKind::Microphone, 0, 5), false},  // sequence 0 but a timestamp
        {frame("u_a", MediaKind::Microphone, 0, 0), true},   // the peer rejoined
        {frame("u_a", MediaKind::Microphone, 1, 20), true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table.accept(steps[i].frame), steps[i].accepted);
    }
}

TEST(ReceiveFrames, RoutesByKindAndNeverPlaysTheLocalUser) {
    SimulatedMediaTransport transport;
    // The u_me frame is skipped as local, and the u_a microphone frame with sequence 3 comes after
    // sequence 4 for the same pair, so it is refused.
    for (const auto& f :
         {frame("u_me", MediaKind::Microphone, 0, 0), frame("u_a", MediaKind::Microphone, 4, 80),
          frame("u_a", MediaKind::Camera, 5, 165), frame("u_b", MediaKind::Screen, 6, 198),
          frame("u_a", MediaKind::Microphone, 3, 60)})
        ASSERT_TRUE(transport.send(f));
    SequenceTable table;
    Recorder routing;
    receive_frames(transport, "u_me", false, table, routing);
    EXPECT_EQ(routing.routed, (std::vector<std::string>{"mic:u_a:4", "cam:u_a:5", "screen:u_b:6"}));

    // Deafened: audio is not played but its sequence still counts.
    transport.send(frame("u_a", MediaKind::Microphone, 7, 140));
    transport.send(frame("u_a", MediaKind::Camera, 8, 264));
    routing.routed.clear();
    receive_frames(transport, "u_me", true, table, routing);
    EXPECT_EQ(routing.routed, (std::vector<std::string>{"cam:u_a:8"}));
    // Sequence 7 was recorded while deafened, so it now counts as a duplicate; `routed` still
    // holds only "cam:u_a:8" from the deafened pass.
    transport.send(frame("u_a", MediaKind::Microphone, 7, 140));
    receive_frames(transport, "u_me", false, table, routing);
    EXPECT_EQ(routing.routed.size(), 1u);
}

TEST(SimulatedMediaTransport, HoldsAtMost128FramesAndPolls64AtATime) {
    SimulatedMediaTransport transport;
    EXPECT_FALSE(transport.is_networked());
    EXPECT_EQ(transport.ticket(), "sim://local");
    EXPECT_TRUE(transport.connect("anything"));
    // The test expects a frame with an empty sender to be refused, a frame that
    // `validate_media_frame` also rejects.
    EXPECT_FALSE(transport.send(frame("", MediaKind::Camera, 0, 0)));
    for (std::uint64_t i = 0; i < 128; ++i)
        ASSERT_TRUE(transport.send(frame("u_a", MediaKind::Camera, i, 0)));
    // The queue is full at 128, so the 129th send fails rather than dropping an older frame.
    EXPECT_FALSE(transport.send(frame("u_a", MediaKind::Camera, 128, 0)));
    auto first = transport.poll();
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.front().sequence, 0u);
    // The second poll returns the remaining 64, starting at sequence 64; a third poll finds
    // nothing.
    EXPECT_EQ(transport.poll().front().sequence, 64u);
    EXPECT_TRUE(transport.poll().empty());

    transport.publish_kind(MediaKind::Camera);
    transport.publish_kind(MediaKind::Camera);
    transport.add_peer("u_a");
    transport.add_peer("u_a");
    // Publishing a kind and adding a peer twice each leave a single entry.
    EXPECT_EQ(transport.published_kinds(), std::vector<MediaKind>{MediaKind::Camera});
    EXPECT_EQ(transport.peers(), std::vector<std::string>{"u_a"});
    transport.unpublish_kind(MediaKind::Camera);
    EXPECT_TRUE(transport.published_kinds().empty());
}

}  // namespace
}  // namespace chat
