#pragma once

#include <memory>
#include <string>

#include "applescript/application.h"
#include "applescript/property_path_accessor.h"
#include "definitions/origins/applescript/duration_unit_converter.h"
#include "definitions/origins/applescript/metadata_properties.h"
#include "definitions/origins/applescript/playback_state.h"

namespace definitions::origins::applescript {

// The twelve accessors of one player's metadata. Each get() sends one Apple event, except for properties
// the player does not offer.
struct MetadataAccessors {
    template <typename T>
    using Accessor = std::unique_ptr<nadrel::applescript::PropertyPathAccessor<T>>;

    Accessor<std::string> title;
    Accessor<std::string> artist;
    Accessor<std::string> album;
    Accessor<std::string> album_artist;
    Accessor<std::string> artwork_url;
    Accessor<nadrel::applescript::Bytes> artwork_data;
    Accessor<nadrel::applescript::ImageType> artwork_format;
    Accessor<nadrel::applescript::Image> artwork_image;
    Accessor<std::string> link;
    Accessor<Milliseconds> duration;
    Accessor<Milliseconds> position;
    Accessor<PlaybackState> playback_state;

    // Throws std::invalid_argument "The application cannot be null".
    static MetadataAccessors
    for_application(const std::shared_ptr<nadrel::applescript::ApplicationInterface>& application,
                    const MetadataProperties& properties);
};

} // namespace definitions::origins::applescript
