#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The JSON lines that the now-playing adapter prints: {"type": "data", "diff": bool, "payload": {...}},
// a full payload first and diffs after it, times in microseconds and artwork in Base64.

// The payload keys. Only the first eight and the two artwork keys are read.
inline constexpr std::string_view kMRABundleIdentifier = "bundleIdentifier";
inline constexpr std::string_view kMRAPlaying = "playing";
inline constexpr std::string_view kMRADurationMicros = "durationMicros";
inline constexpr std::string_view kMRAElapsedTimeMicros = "elapsedTimeMicros";
inline constexpr std::string_view kMRATimestampEpochMicros = "timestampEpochMicros";
inline constexpr std::string_view kMRATitle = "title";
inline constexpr std::string_view kMRAArtist = "artist";
inline constexpr std::string_view kMRAAlbum = "album";
inline constexpr std::string_view kMRADuration = "duration";
inline constexpr std::string_view kMRAElapsedTime = "elapsedTime";
inline constexpr std::string_view kMRATimestamp = "timestamp";
inline constexpr std::string_view kMRAArtworkMimeType = "artworkMimeType";
inline constexpr std::string_view kMRAArtworkData = "artworkData";
inline constexpr std::string_view kMRAChapterNumber = "chapterNumber";
inline constexpr std::string_view kMRAComposer = "composer";
inline constexpr std::string_view kMRAGenre = "genre";
inline constexpr std::string_view kMRAIsAdvertisement = "isAdvertisement";
inline constexpr std::string_view kMRAIsBanned = "isBanned";
inline constexpr std::string_view kMRAIsInWishList = "isInWishList";
inline constexpr std::string_view kMRAIsLiked = "isLiked";
inline constexpr std::string_view kMRAIsMusicApp = "isMusicApp";
inline constexpr std::string_view kMRAPlaybackRate = "playbackRate";
inline constexpr std::string_view kMRAProhibitsSkip = "prohibitsSkip";
inline constexpr std::string_view kMRAQueueIndex = "queueIndex";
inline constexpr std::string_view kMRARadioStationIdentifier = "radioStationIdentifier";
inline constexpr std::string_view kMRARepeatMode = "repeatMode";
inline constexpr std::string_view kMRAShuffleMode = "shuffleMode";
inline constexpr std::string_view kMRAStartTime = "startTime";
inline constexpr std::string_view kMRASupportsFastForward15Seconds = "supportsFastForward15Seconds";
inline constexpr std::string_view kMRASupportsIsBanned = "supportsIsBanned";
inline constexpr std::string_view kMRASupportsIsLiked = "supportsIsLiked";
inline constexpr std::string_view kMRASupportsRewind15Seconds = "supportsRewind15Seconds";
inline constexpr std::string_view kMRATotalChapterCount = "totalChapterCount";
inline constexpr std::string_view kMRATotalDiscCount = "totalDiscCount";
inline constexpr std::string_view kMRATotalQueueCount = "totalQueueCount";
inline constexpr std::string_view kMRATotalTrackCount = "totalTrackCount";
inline constexpr std::string_view kMRATrackNumber = "trackNumber";
inline constexpr std::string_view kMRAUniqueIdentifier = "uniqueIdentifier";
inline constexpr std::string_view kMRARadioStationHash = "radioStationHash";

// The keys a full payload must have, and whether a payload has them all with values other than null.
std::vector<std::string_view> mandatoryPayloadKeys();
bool allMandatoryPayloadKeysSet(const nlohmann::json& payload);
// The keys that tell one track from another.
std::vector<std::string_view> identifyingPayloadKeys();

namespace definitions::origins::mediaremote::detail {

// One now-playing state as the adapter reports it. Durations and times are microseconds, the timestamp
// since the Unix epoch.
struct AdapterData {
    std::string bundle_identifier;
    bool playing = false;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::int64_t> duration;
    std::optional<std::int64_t> elapsed_time;
    std::optional<std::int64_t> timestamp;
    std::optional<std::string> artwork_mime_type;
    // Empty when the adapter sent artwork that is not Base64.
    std::optional<std::vector<std::uint8_t>> artwork_data;

    friend bool operator==(const AdapterData&, const AdapterData&) = default;
};

// The data of one output line, or null after an ERROR log line that says why the line is unusable. A
// full payload gives new data; a diff is applied to `previous` in place (which is then returned): it
// adds or changes values but never removes one. Values of the wrong type are logged (WARNING) and
// ignored.
std::shared_ptr<AdapterData> parse_adapter_output(std::string_view line,
                                                  const std::shared_ptr<AdapterData>& previous);

} // namespace definitions::origins::mediaremote::detail
