#pragma once

#include <nlohmann/json.hpp>

#include "media/media_interface.h"

// (value, JSON) table of MediaInterface for nlohmann's to_json/from_json, for both the map-ordered
// and the insertion-ordered JSON types. The first pair is (None, null): writing a value outside the
// table gives null, reading any JSON value outside it (another text, a number, an object) gives None.
NLOHMANN_JSON_SERIALIZE_ENUM(MediaInterface, {
                                                 {MediaInterface::None, nullptr},
                                                 {MediaInterface::LinMpris, "lin_mpris"},
                                                 {MediaInterface::WinWinRT, "win_winrt"},
                                                 {MediaInterface::MacMediaRemote, "mac_mediaremote"},
                                                 {MediaInterface::WebDomain, "web_domain"},
                                             })
