#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "applescript/property_path.h"
#include "definitions/origins/applescript/playback_state.h"
#include "definitions/origins/applescript/string_enum_converter.h"
#include "definitions/origins/applescript/string_regex_converter.h"

namespace definitions::origins::applescript {

using nadrel::applescript::PropertyPath;

// A text read from a path and rewritten.
struct RewrittenTextProperty {
    PropertyPath path;
    StringRegexConverter converter;
};

// Not offered, read from a path, or read and rewritten.
using TextProperty = std::variant<std::monostate, PropertyPath, RewrittenTextProperty>;

struct MillisecondsProperty {
    PropertyPath path;
};
struct SecondsProperty {
    PropertyPath path;
};

// Not offered, a number of milliseconds, or a number of seconds.
using TimeProperty = std::variant<std::monostate, MillisecondsProperty, SecondsProperty>;

using PlaybackStateConverter = StringEnumConverter<PlaybackState, PlaybackState::Unknown>;

// Where a scriptable player keeps its now-playing metadata.
struct MetadataProperties {
    TextProperty title;
    TextProperty artist;
    TextProperty album;
    TextProperty album_artist;
    TextProperty artwork_url;
    std::optional<PropertyPath> artwork_data;
    std::optional<PropertyPath> artwork_format;
    std::optional<PropertyPath> artwork_image;
    TextProperty link;
    TimeProperty duration;
    TimeProperty position;
    // The path of the state's enumerator and the table from its code text to the state.
    std::optional<std::pair<PropertyPath, PlaybackStateConverter>> playback_state;
};

// The automated players of this program, for the application core to register.
struct ScriptablePlayer {
    std::string bundle_id;
    std::string notification_name;
    MetadataProperties properties;
};

ScriptablePlayer spotify_player();
ScriptablePlayer apple_music_player();

} // namespace definitions::origins::applescript
