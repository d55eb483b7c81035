/*
 * Builds the call's tile list. call_tiles always puts the local user's tile first, built from the
 * local call state, then adds one tile per other roster entry, named by name_of and matched to
 * people by id. presenter_of finds the sharer in that list, and call_hit_id maps a hit to a string
 * id.
 */
#include "apps/chat/src/render_call/call_scene.h"

#include <algorithm>
#include <array>

namespace chat::render_call {

std::vector<CallTile> call_tiles(const LocalCall& call, std::string_view local_user,
                                 const std::vector<CallParticipant>& roster,
                                 const std::vector<PersonInfo>& people, const NameOf& name_of) {
    auto person_of = [&](std::string_view user) -> std::optional<PersonInfo> {
        auto it =
            std::find_if(people.begin(), people.end(), [&](const PersonInfo& p) { return p.id == user; });
        if (it == people.end()) return std::nullopt;
        return *it;
    };
    std::vector<CallTile> tiles;
    CallTile self;
    self.user = std::string(local_user);
    // The local tile shows as talking whenever it is unmuted; a remote tile also needs the
    // roster's talking flag.
    self.talking = !call.muted;
    self.muted = call.muted;
    self.audio_only = call.audio_only;
    self.sharing = call.sharing_screen;
    self.name = name_of(local_user);
    self.person = person_of(local_user);
    tiles.push_back(std::move(self));
    for (const CallParticipant& p : roster) {
        // Skipping the local user's roster entry keeps the local tile, already first, from
        // appearing twice.
        if (p.user == local_user) continue;
        CallTile tile;
        tile.user = p.user;
        tile.talking = p.talking && !p.muted;
        tile.muted = p.muted;
        tile.audio_only = p.audio_only;
        tile.sharing = p.sharing;
        tile.person = person_of(p.user);
        tile.name = name_of(p.user);
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

std::optional<std::size_t> presenter_of(const std::vector<CallTile>& tiles) {
    // The first sharing tile wins, so a local share outranks any remote one.
    for (std::size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].sharing) return i;
    return std::nullopt;
}

std::string_view call_hit_id(CallHit hit) {
    static constexpr std::array<std::string_view, 7> ids = {
        "chat.call-participants", "chat.call-mute",   "chat.call-deafen", "chat.call-audio-only",
        "chat.call-share-screen", "chat.call-expand", "chat.call-leave"};
    // Indexing by CallHit's numeric value needs the ids in the enum's declaration order and a
    // value below 7.
    return ids[static_cast<std::size_t>(hit)];
}

}  // namespace chat::render_call
