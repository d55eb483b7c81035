#pragma once

// A live call as a record another instance can resume: which channel, which
// media were on and how the controls stood. Its JSON form is strict: all
// four fields are required and any other key is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/src/agents/record_json.h"
#include "platform/base/result.h"

namespace chat {

struct RealtimeMediaFacets {
    bool microphone = false;
    bool camera = false;
    bool screen_share = false;
    bool share_audio = false;
    bool operator==(const RealtimeMediaFacets&) const = default;
};

struct RealtimeControlIntent {
    bool microphone_muted = false;
    bool camera_muted = false;
    bool screen_share_paused = false;
    bool share_audio_muted = false;
    bool operator==(const RealtimeControlIntent&) const = default;
};

struct ChatCallContinuation {
    std::string workspace_id;
    std::string channel_id;
    RealtimeMediaFacets media;
    RealtimeControlIntent controls;
    bool operator==(const ChatCallContinuation&) const = default;
};

// The payload kind of a call continuation.
inline constexpr std::uint32_t call_continuation_kind = 1;

// The bytes handed to the continuity service.
struct ContinuationPayload {
    std::string bytes;
    std::uint32_t kind = call_continuation_kind;
    bool operator==(const ContinuationPayload&) const = default;
};

// Ids of 1 to 256 bytes of ASCII letters, digits, '-', '.', '_' and ':', a
// microphone, and no shared audio.
bool continuation_valid(const ChatCallContinuation& record);

void to_json(Json& out, const RealtimeMediaFacets& value);
void to_json(Json& out, const RealtimeControlIntent& value);
void to_json(Json& out, const ChatCallContinuation& value);
kivo::Status read_json(const Json& value, RealtimeMediaFacets& out);
kivo::Status read_json(const Json& value, RealtimeControlIntent& out);
kivo::Status read_json(const Json& value, ChatCallContinuation& out);

}  // namespace chat
