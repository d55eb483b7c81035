/*
 * Checks that NullCallMedia makes no sound and starts no capture or share, yet still records the
 * last cue asked for. It also checks that it drops incoming camera frames instead of decoding
 * them.
 */
#include "apps/chat/src/media/call_media.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

TEST(NullCallMedia, OpensNothingAndRemembersTheLastCue) {
    NullCallMedia media;
    SimulatedMediaTransport transport;
    transport.publish_kind(MediaKind::Screen);

    EXPECT_EQ(media.last_cue(), CallCue::None);
    media.play_cue(CallCue::Leave);
    EXPECT_EQ(media.last_cue(), CallCue::Leave);
    EXPECT_FALSE(media.cues_enabled());

    EXPECT_FALSE(media.request_share());
    EXPECT_FALSE(media.poll_share_request().has_value());
    EXPECT_FALSE(media.start_share(transport, 42));
    media.stop_share(transport);
    EXPECT_TRUE(transport.published_kinds().empty());

    // Received frames are dropped rather than kept anywhere.
    SequenceTable sequences;
    // A camera frame from another sender goes through the ordinary receive path, so a picture
    // would appear here if the media kept it.
    transport.send(MediaFrame{"u_peer", {1, 2, 3}, MediaTimestamp(33), 1, MediaKind::Camera});
    receive_frames(transport, "u_me", false, sequences, media);
    EXPECT_TRUE(media.camera_pictures().empty());
    EXPECT_EQ(media.self_view(), nullptr);
}

}  // namespace
}  // namespace chat
