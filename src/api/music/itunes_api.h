#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/music/abstract_api.h"

namespace api::music {

// The production origin of the iTunes Search API.
inline constexpr const char* default_itunes_api_base_url = "https://itunes.apple.com";

// Looks songs up through the public iTunes Search API, which needs no credentials: title, artists,
// album, three still cover sizes, the link and the duration; no animated covers.
class ITunesApi final : public AbstractHttpJsonApi {
public:
    // Sends nothing.
    explicit ITunesApi(const std::string& base_url = default_itunes_api_base_url);

    // The songs of a search answer for `identity`, links made region-neutral for `country`. Throws
    // what the search throws for a malformed answer or one without a match.
    static std::shared_ptr<SearchResult> read_answer(const nlohmann::json& answer,
                                                     const TrackIdentity& identity,
                                                     const std::optional<std::string>& country);

protected:
    std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) override;
};

} // namespace api::music
