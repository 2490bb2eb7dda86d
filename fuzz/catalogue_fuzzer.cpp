// The players catalogue as the live server sends it: read whole or not at all, then registered and
// looked up as the pipeline and the tray do.

#include <string>

#include "config/players_catalogue.h"
#include "fuzz_support.h"
#include "media/media_source.h"
#include "media/player_manager.h"
#include "util/exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PlayersCatalogue catalogue;
    try {
        catalogue = read_players_catalogue(fuzz::text_of(data, size));
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const util::exception&) {
        return 0;
    }
    PlayerManager registry;
    register_players(registry, catalogue);
    for (const auto& player : registry.players()) {
        fuzz::require(registry.get_player(player->id) != nullptr, "a registered player is found by its id");
        for (const auto& identifier : player->identifiers) {
            registry.is_well_known(identifier);
        }
    }
    return 0;
}
