/*
 * Validates call-continuation records and converts them to and from JSON. One field list per
 * struct drives both to_json, through write_struct, and read_json, through read_struct, so the
 * keys and their order are defined in one place. Reading refuses unknown keys, and
 * continuation_valid adds the checks on ids and media that parsing alone does not make.
 */
#include "apps/chat/src/media/call_continuation.h"

namespace chat {

namespace {

// Fails when empty or over 256 bytes. Every byte must be an ASCII letter, a digit or one of - . _
// :, so a slash, a space or a non-ASCII byte rejects the whole id.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 256) return false;
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

// Both ids must pass valid_id, the microphone must be on and shared audio off. Camera, screen
// share and the control flags are not checked.
bool continuation_valid(const ChatCallContinuation& record) {
    return valid_id(record.workspace_id) && valid_id(record.channel_id) && record.media.microphone &&
           !record.media.share_audio;
}

// Field lists, in declaration order; each serves both directions.

template <typename V, FieldsOf<RealtimeMediaFacets> M>
void fields(V& v, M& m) {
    // This order also fixes positions in the array form, where the test's [true,true,false,false]
    // reads as microphone, camera, screen_share, share_audio.
    v.required("microphone", m.microphone);
    v.required("camera", m.camera);
    v.required("screen_share", m.screen_share);
    v.required("share_audio", m.share_audio);
}
template <typename V, FieldsOf<RealtimeControlIntent> M>
void fields(V& v, M& m) {
    v.required("microphone_muted", m.microphone_muted);
    v.required("camera_muted", m.camera_muted);
    v.required("screen_share_paused", m.screen_share_paused);
    v.required("share_audio_muted", m.share_audio_muted);
}
template <typename V, FieldsOf<ChatCallContinuation> M>
void fields(V& v, M& m) {
    // The unknown-field error lists the keys in this same order.
    v.required("workspace_id", m.workspace_id);
    v.required("channel_id", m.channel_id);
    v.required("media", m.media);
    v.required("controls", m.controls);
}

void to_json(Json& out, const RealtimeMediaFacets& value) {
    out = write_struct(value);
}
void to_json(Json& out, const RealtimeControlIntent& value) {
    out = write_struct(value);
}
void to_json(Json& out, const ChatCallContinuation& value) {
    out = write_struct(value);
}

// Unknown members are refused: a continuation from a newer or foreign
// writer must not resume with controls this instance cannot honour.
kivo::Status read_json(const Json& value, RealtimeMediaFacets& out) {
    // The quoted name appears in error messages such as the invalid-length one.
    return read_struct(value, "struct RealtimeMediaFacets", out, UnknownFields::Refuse);
}
kivo::Status read_json(const Json& value, RealtimeControlIntent& out) {
    return read_struct(value, "struct RealtimeControlIntent", out, UnknownFields::Refuse);
}
kivo::Status read_json(const Json& value, ChatCallContinuation& out) {
    return read_struct(value, "struct ChatCallContinuation", out, UnknownFields::Refuse);
}

}  // namespace chat
