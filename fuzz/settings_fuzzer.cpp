// settings.json as the program reads it at start: read, normalised against the embedded players
// catalogue and written, again and again.

#include <memory>
#include <string>

#include "config/normalize_settings.h"
#include "config/players_catalogue.h"
#include "config/settings_config_version.h"
#include "config_documents.h"
#include "fuzz_support.h"
#include "media/player_manager.h"

namespace {

using Settings = SettingsConfigVersion<1>;

std::shared_ptr<PlayerManager> players;

// Every save is normalised first.
std::string save(Settings value) {
    normalize_settings(value, players);
    return fuzz::write_document(value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    players = std::make_shared<PlayerManager>();
    register_players(*players, read_players_catalogue(read_players_catalogue_file(
                                   CORVALA_SOURCE_DIR "/resources/players/players.min.json")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto settings = fuzz::read_document<Settings>(std::string(fuzz::text_of(data, size)));
    if (!settings) {
        return 0;
    }
    // What a save writes reads back. An override that holds only its legacy member is written as null
    // (the member is never written) and is gone from the next save, so the text is the same from the
    // second save on.
    const auto second = fuzz::read_document<Settings>(save(*settings));
    fuzz::require(second.has_value(), "saved settings read back");
    const auto written = save(*second);
    const auto third = fuzz::read_document<Settings>(written);
    fuzz::require(third && save(*third) == written, "normalised settings read back as written");
    return 0;
}
