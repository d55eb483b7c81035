/*
 * Tests decoding, validation and resumption of call continuations against a FakeHost. One table
 * runs byte strings through accept_continuation and checks that a refused one leaves a fresh
 * LocalCall untouched. The other tests check the exact decode errors, the record exported from a
 * live call, and how another host resumes it.
 */
#include "apps/chat/src/media/call_continuation.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/chat/src/media/call_control.h"
#include "apps/chat/src/media/call_test_host.h"

namespace chat {
namespace {

using testing::FakeHost;

// Builds a record with fixed controls, with the microphone and shared audio muted. extra is
// spliced in just before the closing brace, so it can add a fifth key.
std::string continuation_json(std::string workspace, std::string channel, std::string media,
                              std::string extra = "") {
    return R"({"workspace_id":")" + workspace + R"(","channel_id":")" + channel + R"(","media":)" + media +
           R"(,"controls":{"microphone_muted":true,"camera_muted":false,"screen_share_paused":false,"share_audio_muted":true})" +
           extra + "}";
}

// Microphone and camera on, with no screen share and no shared audio, which passes
// continuation_valid.
const std::string good_media =
    R"({"microphone":true,"camera":true,"screen_share":false,"share_audio":false})";

TEST(CallContinuation, AcceptsOnlyValidRecordsOfAVoiceChannelOfTheirWorkspace) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t kind;
        bool accepted;
    };
    const std::string long_id(257, 'a');
    // The array form is positional and needs exactly four elements, and kind 2 is refused even
    // with valid bytes. The unknown-channel, text-channel and other-workspace cases pass every
    // check in continuation_valid, so their refusal has to come from looking the channel up
    // through the host.
    const Case cases[] = {
        {"valid", continuation_json("ws_a", "c_voice", good_media), 1, true},
        {"array form", R"(["ws_a","c_voice",[true,true,false,false],[true,false,false,true]])", 1, true},
        {"other payload kind", continuation_json("ws_a", "c_voice", good_media), 2, false},
        {"fifth key", continuation_json("ws_a", "c_voice", good_media, R"(,"extra":1)"), 1, false},
        {"unknown key inside media",
         continuation_json(
             "ws_a", "c_voice",
             R"({"microphone":true,"camera":true,"screen_share":false,"share_audio":false,"x":1})"),
         1, false},
        {"missing controls", R"({"workspace_id":"ws_a","channel_id":"c_voice","media":)" + good_media + "}",
         1, false},
        {"missing camera",
         continuation_json("ws_a", "c_voice",
                           R"({"microphone":true,"screen_share":false,"share_audio":false})"),
         1, false},
        {"array of three", R"(["ws_a","c_voice",[true,true,false,false]])", 1, false},
        {"not JSON", "{", 1, false},
        {"microphone off",
         continuation_json("ws_a", "c_voice",
                           R"({"microphone":false,"camera":true,"screen_share":false,"share_audio":false})"),
         1, false},
        {"shared audio",
         continuation_json("ws_a", "c_voice",
                           R"({"microphone":true,"camera":true,"screen_share":false,"share_audio":true})"),
         1, false},
        {"empty channel id", continuation_json("ws_a", "", good_media), 1, false},
        {"257-byte workspace id", continuation_json(long_id, "c_voice", good_media), 1, false},
        {"slash in an id", continuation_json("ws_a", "c/voice", good_media), 1, false},
        {"unknown channel", continuation_json("ws_a", "c_gone", good_media), 1, false},
        {"text channel", continuation_json("ws_a", "c_text", good_media), 1, false},
        {"channel of another workspace", continuation_json("ws_a", "c_far", good_media), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        LocalCall call;
        call.muted = false;
        // The number in each case is the payload kind, which a continuation must match with
        // call_continuation_kind.
        bool accepted = accept_continuation(call, host, c.bytes, c.kind);
        EXPECT_EQ(accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(call, LocalCall{}) << "a refused continuation changes nothing";
            continue;
        }
        // Acceptance only records the request and the pending record; the resume tests show the
        // join itself happens in update_call.
        EXPECT_TRUE(call.resume_requested);
        ASSERT_TRUE(call.pending_continuation);
        EXPECT_EQ(call.pending_continuation->channel_id, "c_voice");
    }
}

TEST(CallContinuation, UnknownKeyErrorNamesTheExpectedFields) {
    // An unknown top-level key is reported along with every expected key, in declaration order.
    auto record =
        decode_record<ChatCallContinuation>(continuation_json("ws_a", "c_voice", good_media, R"(,"x":1)"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message,
              "unknown field `x`, expected one of `workspace_id`, `channel_id`, `media`, `controls`");
    // A one-element array is reported by its length against the four fields the struct needs.
    auto short_array = decode_record<ChatCallContinuation>(R"(["ws_a"])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message,
              "invalid length 1, expected struct ChatCallContinuation with 4 elements");
}

TEST(CallContinuation, ExportWhileSharingThenResumeElsewhere) {
    FakeHost host;
    LocalCall call;
    // Before joining there is no call, so export yields nothing.
    EXPECT_FALSE(export_continuation(call, host)) << "nothing to export outside a call";
    join_call(call, host, "c_voice");
    call.sharing_screen = true;
    call.muted = true;
    std::optional<ContinuationPayload> payload = export_continuation(call, host);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->kind, 1u);
    auto record = decode_record<ChatCallContinuation>(payload->bytes);
    ASSERT_TRUE(record);
    // media has microphone, camera and screen share on and shared audio off. controls carry the
    // muted microphone and muted shared audio, with camera and screen share neither muted nor
    // paused.
    EXPECT_EQ(*record, (ChatCallContinuation{
                           "ws_a", "c_voice", {true, true, true, false}, {true, false, false, true}}));

    // Another instance (a new endpoint, so a new ticket) resumes it: no
    // JoinCall, but its own ticket and microphone. The share needs a new
    // grant, which the null media never gives.
    FakeHost other;
    other.recording.own_ticket = "ticket-new";
    LocalCall resumed;
    ASSERT_TRUE(accept_continuation(resumed, other, payload->bytes, payload->kind));
    // The resume happens here, not in accept_continuation.
    update_call(resumed, other);
    EXPECT_TRUE(resumed.in_call);
    EXPECT_EQ(resumed.call_channel, "c_voice");
    EXPECT_TRUE(resumed.muted);
    EXPECT_FALSE(resumed.audio_only);
    EXPECT_FALSE(resumed.resume_requested);
    // The ticket recorded is the new host's, under the resumed channel and the local user.
    EXPECT_EQ(other.actions,
              (std::vector<ChatAction>{{ChatAction::SetCallTicket{"c_voice", "u_me", "ticket-new"}}}));
    // Only the microphone is published, and the exported screen share is not restarted.
    EXPECT_EQ(other.recording.published_kinds(), std::vector<MediaKind>{MediaKind::Microphone});
}

TEST(CallContinuation, ResumeWithoutCameraIsAudioOnlyAndRecorded) {
    FakeHost host;
    LocalCall call;
    std::string bytes = continuation_json(
        "ws_a", "c_other", R"({"microphone":true,"camera":false,"screen_share":false,"share_audio":false})");
    ASSERT_TRUE(accept_continuation(call, host, bytes, 1));
    update_call(call, host);
    // Camera off in the record makes the resumed call audio-only, and the channel it resumed into
    // is recorded.
    EXPECT_TRUE(call.audio_only);
    EXPECT_EQ(call.resumed_channel, "c_other");
    // Accepting the running call again resumes nothing.
    host.actions.clear();
    ASSERT_TRUE(accept_continuation(call, host, bytes, 1));
    update_call(call, host);
    EXPECT_TRUE(host.actions.empty());
}

}  // namespace
}  // namespace chat
