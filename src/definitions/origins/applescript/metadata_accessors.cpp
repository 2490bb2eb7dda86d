/*
 * Builds the accessors that read one application's track metadata, following a description of
 * where each field lives. For each field, the form of its property picks the accessor. A missing
 * property gets an empty accessor, a property path gets a direct read of that path, and a
 * rewritten property gets the read wrapped in its converter. Times are read as doubles and turned
 * into whole milliseconds by the seconds or milliseconds converter. The playback state is read as
 * a text value and mapped by the property's own converter. for_application() rejects a null
 * application before building anything.
 */
#include "definitions/origins/applescript/metadata_accessors.h"

#include <stdexcept>

namespace definitions::origins::applescript {

namespace {

using namespace nadrel::applescript;
using Application = std::shared_ptr<ApplicationInterface>;

template <typename T>
using Accessor = MetadataAccessors::Accessor<T>;

// Only named in the static assertion of a branch that is never taken, which clang counts as unused.
template <typename>
[[maybe_unused]] inline constexpr bool always_false = false;

// TextProperty is a variant; each alternative yields a different accessor, all returning
// std::string.
Accessor<std::string> text_accessor(const Application& application, const TextProperty& property) {
    return std::visit(
        [&](const auto& form) -> Accessor<std::string> {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, std::monostate>) {
                return std::make_unique<EmptyPropertyPathAccessor<std::string>>();
            } else if constexpr (std::is_same_v<Form, PropertyPath>) {
                return std::make_unique<ApplicationPropertyPathAccessor<PropertyType::Text>>(application,
                                                                                             form);
            } else if constexpr (std::is_same_v<Form, RewrittenTextProperty>) {
                // Reads the text at form.path, then passes it through form.converter.
                return std::make_unique<ConvertingConstPropertyPathAccessor<std::string, std::string>>(
                    std::make_unique<ApplicationPropertyPathAccessor<PropertyType::Text>>(application,
                                                                                          form.path),
                    form.converter);
            } else {
                // Fails to compile if TextProperty gains an alternative that has no branch here.
                static_assert(always_false<Form>);
            }
        },
        property);
}

// Used for the data, image-type and image fields, whose property is only an optional path.
template <PropertyType P>
Accessor<property_value_t<P>> optional_accessor(const Application& application,
                                                const std::optional<PropertyPath>& path) {
    if (!path) {
        return std::make_unique<EmptyPropertyPathAccessor<property_value_t<P>>>();
    }
    return std::make_unique<ApplicationPropertyPathAccessor<P>>(application, *path);
}

// Reads the path as a double and converts it with a default-constructed Converter. With
// SecondsConverter, 2.5 gives 2500 ms, and 0.0015 gives 1.5 ms, which rounds to 2. With
// MillisecondsConverter, 2.5 rounds half to even, giving 2.
template <typename Converter>
Accessor<Milliseconds> converted_time(const Application& application, const PropertyPath& path) {
    return std::make_unique<ConvertingConstPropertyPathAccessor<Milliseconds, double>>(
        std::make_unique<ApplicationPropertyPathAccessor<PropertyType::Double>>(application, path),
        Converter());
}

// The duration and position fields use this; the form states whether the number counts seconds or
// milliseconds.
Accessor<Milliseconds> time_accessor(const Application& application, const TimeProperty& property) {
    return std::visit(
        [&](const auto& form) -> Accessor<Milliseconds> {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, std::monostate>) {
                return std::make_unique<EmptyPropertyPathAccessor<Milliseconds>>();
            } else if constexpr (std::is_same_v<Form, MillisecondsProperty>) {
                return converted_time<MillisecondsConverter>(application, form.path);
            } else if constexpr (std::is_same_v<Form, SecondsProperty>) {
                return converted_time<SecondsConverter>(application, form.path);
            } else {
                static_assert(always_false<Form>);
            }
        },
        property);
}

// playback_state is an optional pair of a path and a converter from text to PlaybackState.
Accessor<PlaybackState> playback_state_accessor(const Application& application,
                                                const MetadataProperties& properties) {
    if (!properties.playback_state) {
        return std::make_unique<EmptyPropertyPathAccessor<PlaybackState>>();
    }
    const auto& [path, converter] = *properties.playback_state;
    // Read as PropertyType::TextValue, not Text, before conversion.
    return std::make_unique<ConvertingConstPropertyPathAccessor<PlaybackState, std::string>>(
        std::make_unique<ApplicationPropertyPathAccessor<PropertyType::TextValue>>(application, path),
        converter);
}

} // namespace

MetadataAccessors MetadataAccessors::for_application(const Application& application,
                                                     const MetadataProperties& properties) {
    // Checked first, because every accessor built below keeps the application.
    if (!application) {
        throw std::invalid_argument("The application cannot be null");
    }
    MetadataAccessors accessors;
    // Fields are independent; each gets its own accessor, and the empty kind reads as nothing.
    accessors.title = text_accessor(application, properties.title);
    accessors.artist = text_accessor(application, properties.artist);
    accessors.album = text_accessor(application, properties.album);
    accessors.album_artist = text_accessor(application, properties.album_artist);
    accessors.artwork_url = text_accessor(application, properties.artwork_url);
    accessors.artwork_data = optional_accessor<PropertyType::Data>(application, properties.artwork_data);
    accessors.artwork_format =
        optional_accessor<PropertyType::ImageType>(application, properties.artwork_format);
    accessors.artwork_image = optional_accessor<PropertyType::Image>(application, properties.artwork_image);
    accessors.link = text_accessor(application, properties.link);
    accessors.duration = time_accessor(application, properties.duration);
    accessors.position = time_accessor(application, properties.position);
    accessors.playback_state = playback_state_accessor(application, properties);
    return accessors;
}

} // namespace definitions::origins::applescript
