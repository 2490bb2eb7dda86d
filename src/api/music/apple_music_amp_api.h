#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/music/abstract_api.h"
#include "api/music/apple_music_web_token_source.h"

namespace api::music {

// The production origin of the Apple Music catalogue API.
inline constexpr const char* default_apple_music_api_base_url = "https://amp-api.music.apple.com";

// Searches the Apple Music web catalogue, the JSON API of the Apple Music web player, with the web
// player's own token. The one service here that yields animated covers: the album's editorial motion
// video (an HLS playlist) with still images of its first frame.
class AppleMusicAmpApi final : public AbstractHttpJsonApi {
public:
    // Both addresses are scheme, host and optional port. Sends nothing.
    explicit AppleMusicAmpApi(const std::string& base_url = default_apple_music_api_base_url,
                              const std::string& web_player_url = default_apple_music_web_player_url);

    void abort() override;

    // The tracks of a catalogue search answer for `identity`, with links made region-neutral for
    // `country`. Throws what the search throws for a malformed answer or one without a match.
    static std::shared_ptr<SearchResult> read_answer(const nlohmann::json& answer,
                                                     const TrackIdentity& identity,
                                                     const std::optional<std::string>& country);

protected:
    std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) override;

private:
    AppleMusicWebTokenSource m_token_source;
};

} // namespace api::music
