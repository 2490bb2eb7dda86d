/*
 * Declares the loader that holds the addresses of the now-playing framework's functions, the
 * version check that decides whether it may be used, and string_view constants for the framework's
 * symbol and key names. A loader can only come from create(), which fills all five addresses or
 * returns null, so holders of a loader may call every getter's function directly.
 */
#pragma once

#include <memory>
#include <string_view>

#include "platform/mediaremote.h"

// The system's now-playing framework, which has no headers and is not linked: opened by its path at
// run time, with the five functions that the system now-playing observer calls looked up by name.
class MediaRemote {
public:
    // The loader, or null when the framework cannot be opened or does not export all five functions
    // (a missing one is logged: calling it later would crash). Any thread.
    static std::shared_ptr<MediaRemote> create();

    // The stored addresses, never null and never changed.
    platform::mediaremote::RegisterForNowPlayingNotificationsFunction
    registerForNowPlayingNotifications() const {
        return m_register_for_now_playing_notifications;
    }
    platform::mediaremote::UnregisterForNowPlayingNotificationsFunction
    unregisterForNowPlayingNotifications() const {
        return m_unregister_for_now_playing_notifications;
    }
    platform::mediaremote::GetNowPlayingApplicationPIDFunction getNowPlayingApplicationPID() const {
        return m_get_now_playing_application_pid;
    }
    platform::mediaremote::GetNowPlayingInfoFunction getNowPlayingInfo() const {
        return m_get_now_playing_info;
    }
    platform::mediaremote::GetNowPlayingApplicationIsPlayingFunction
    getNowPlayingApplicationIsPlaying() const {
        return m_get_now_playing_application_is_playing;
    }

private:
    // Private so that every instance passes through create() and has all five addresses set.
    MediaRemote() = default;

    // Null only between construction and create()'s lookups; a loader with any of them still null
    // is never handed out.
    platform::mediaremote::RegisterForNowPlayingNotificationsFunction
        m_register_for_now_playing_notifications = nullptr;
    platform::mediaremote::UnregisterForNowPlayingNotificationsFunction
        m_unregister_for_now_playing_notifications = nullptr;
    platform::mediaremote::GetNowPlayingApplicationPIDFunction m_get_now_playing_application_pid = nullptr;
    platform::mediaremote::GetNowPlayingInfoFunction m_get_now_playing_info = nullptr;
    platform::mediaremote::GetNowPlayingApplicationIsPlayingFunction
        m_get_now_playing_application_is_playing = nullptr;
};

namespace apple {

// Whether the system observer may be used: true before macOS 15.4; later systems need the adapter
// process. Any thread; loads nothing.
bool mediaremote_framework_available();

} // namespace apple

// The framework's constant names, as the program spells them: each value is its own name.
#define CORVALA_MEDIAREMOTE_CONSTANT(name) inline constexpr std::string_view name = #name;

// The first five names are the exported functions that create() looks up by name. Each constant is
// an inline constexpr string_view, so every translation unit that includes this header shares one
// definition.
CORVALA_MEDIAREMOTE_CONSTANT(MRMediaRemoteRegisterForNowPlayingNotifications)
CORVALA_MEDIAREMOTE_CONSTANT(MRMediaRemoteUnregisterForNowPlayingNotifications)
CORVALA_MEDIAREMOTE_CONSTANT(MRMediaRemoteGetNowPlayingApplicationPID)
CORVALA_MEDIAREMOTE_CONSTANT(MRMediaRemoteGetNowPlayingInfo)
CORVALA_MEDIAREMOTE_CONSTANT(MRMediaRemoteGetNowPlayingApplicationIsPlaying)

CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoDidChangeNotification)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingApplicationPIDUserInfoKey)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingApplicationIsPlayingUserInfoKey)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTitle)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoArtist)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoAlbum)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoDuration)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoElapsedTime)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTimestamp)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoArtworkMIMEType)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoArtworkData)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoRepeatMode)

CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingPlaybackQueueDidChangeNotification)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemotePickableRoutesDidChangeNotification)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingApplicationDidChangeNotification)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteRouteStatusDidChangeNotification)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoChapterNumber)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoComposer)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoGenre)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoIsAdvertisement)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoIsBanned)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoIsInWishList)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoIsLiked)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoIsMusicApp)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoPlaybackRate)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoProhibitsSkip)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoQueueIndex)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoRadioStationIdentifier)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoShuffleMode)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoStartTime)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoSupportsFastForward15Seconds)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoSupportsIsBanned)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoSupportsIsLiked)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoSupportsRewind15Seconds)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTotalChapterCount)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTotalDiscCount)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTotalQueueCount)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTotalTrackCount)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoTrackNumber)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoUniqueIdentifier)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteNowPlayingInfoRadioStationHash)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteOptionMediaType)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteOptionSourceID)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteOptionTrackID)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteOptionStationID)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteOptionStationHash)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteRouteDescriptionUserInfoKey)
CORVALA_MEDIAREMOTE_CONSTANT(kMRMediaRemoteRouteStatusUserInfoKey)
CORVALA_MEDIAREMOTE_CONSTANT(kMRNowPlayingClientUserInfoKey)

#undef CORVALA_MEDIAREMOTE_CONSTANT
