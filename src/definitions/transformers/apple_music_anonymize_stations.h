#pragma once

#include <cstddef>

#include "definitions/hook_ids.h"
#include "definitions/transformers/station_pattern.h"
#include "pipeline/hook.h"

namespace definitions::transformers {

// Cuts the personal station name (which holds the user's name) off the album of an Apple Music
// station, or off its artist when it has no album: "Chill — Anna’s Station" becomes "Chill".
class AppleMusicAnonymizeStations final : public pipeline::Transformer {
public:
    static constexpr StationPattern station_pattern_album{StationPattern::Kind::Album};
    static constexpr StationPattern station_pattern_artist{StationPattern::Kind::Artist};

    std::size_t id() const override {
        return static_cast<std::size_t>(Transformers::AppleMusicAnonymizeStations);
    }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    const PlayerNumbers& well_known_players() const override;

    void operator()(pipeline::PipelineElement& element) override;
};

} // namespace definitions::transformers
