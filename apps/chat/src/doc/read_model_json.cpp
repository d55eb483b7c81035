/*
 * Converts each read-model record into a JSON object whose members carry the record's field names,
 * for tools that print the model. Each overload replaces `out` as a whole rather than merging into
 * it. Optional members (a participant's ticket, a message's parent, reference, work and
 * attachment) become JSON null when empty instead of being left out, so every object of one type
 * has the same set of members. Nested records such as edit history and reaction groups convert
 * through the overloads below, and a person's status is written as the text from status_text.
 */
#include "apps/chat/src/doc/read_model_json.h"

#include "apps/chat/src/agents/agent_work_json.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/action_json.h"

namespace chat {

void to_json(Json& out, const WorkspaceInfo& w) {
    out = {
        {"id", w.id}, {"name", w.name}, {"glyph", w.glyph}, {"color_idx", w.color_idx}, {"order", w.order}};
}
void to_json(Json& out, const CategoryInfo& c) {
    out = {{"id", c.id},
           {"workspace", c.workspace},
           {"name", c.name},
           {"order", c.order},
           {"collapsed", c.collapsed}};
}
void to_json(Json& out, const ChannelInfo& c) {
    out = {{"id", c.id},     {"workspace", c.workspace}, {"category", c.category},
           {"name", c.name}, {"topic", c.topic},         {"order", c.order},
           {"kind", c.kind}, {"archived", c.archived}};
}
void to_json(Json& out, const PersonInfo& p) {
    out = {{"id", p.id},
           {"name", p.name},
           {"initials", p.initials},
           {"color_idx", p.color_idx},
           {"status", std::string(status_text(p.status))},
           {"agent", p.agent}};
}
void to_json(Json& out, const CallParticipant& p) {
    out = {{"user", p.user},         {"ticket", p.ticket ? Json(*p.ticket) : Json(nullptr)},
           {"talking", p.talking},   {"muted", p.muted},
           {"deafened", p.deafened}, {"audio_only", p.audio_only},
           {"sharing", p.sharing}};
}
void to_json(Json& out, const EditRecord& e) {
    out = {{"time", e.time}, {"text", e.text}};
}
void to_json(Json& out, const ReactionGroup& g) {
    out = {{"emoji", g.emoji}, {"users", g.users}};
}
// Built member by member on an empty object; parent, reference, work and attachment convert
// through their own to_json overloads only when present.
void to_json(Json& out, const MessageInfo& m) {
    out = Json::object();
    out["channel"] = m.channel;
    out["id"] = m.id;
    out["author"] = m.author;
    out["time"] = m.time;
    out["text"] = m.text;
    out["edited"] = m.edited;
    out["history"] = m.history;
    out["reactions"] = m.reactions;
    out["mentions"] = m.mentions;
    out["parent"] = m.parent ? Json(*m.parent) : Json(nullptr);
    out["reference"] = m.reference ? Json(*m.reference) : Json(nullptr);
    out["work"] = m.work ? Json(*m.work) : Json(nullptr);
    out["attachment"] = m.attachment ? Json(*m.attachment) : Json(nullptr);
    out["pinned"] = m.pinned;
}

}  // namespace chat
