#pragma once

#include <memory>

#include "config/settings_config_version.h"

class PlayerManager;

// Repairs, in place and against the catalogue of the moment, whatever the rest of the program must
// never see: states and overrides of players the catalogue lacks, contradicting switches, enumerations
// left at none and the legacy members of older documents. Run before every save of the settings; a
// second run changes nothing. Throws nothing of its own.
void normalize_settings(SettingsConfigVersion<1>& settings, const std::shared_ptr<PlayerManager>& players);
