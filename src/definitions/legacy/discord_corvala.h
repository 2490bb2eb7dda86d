#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/legacy/musicbrainz_api.h"
#include "api/music/abstract_api.h"
#include "api/music/amend_data.h"
#include "api/music/deezer_api.h"
#include "api/music/itunes_api.h"
#include "api/music/memoized_api.h"
#include "api/music/spotify_api.h"
#include "api/music/tidal_api.h"
#include "api/video/memoized_video_converter.h"
#include "config/media_sharing_policy.h"
#include "config/settings_config_version.h"
#include "definitions/legacy/cover_proxy.h"
#include "definitions/legacy/music_observer.h"
#include "media/media.h"
#include "media/player_manager.h"
#include "presence/discord_corvala_formatter.h"
#include "presence/discord_presence.h"
#include "util/credential_store.h"
#include "util/thread_pool.h"
#include "util/tick_frequency_limiter.h"

namespace presence {

// Where the legacy controller's web clients send their requests; the defaults are the production
// addresses.
struct LegacyServiceEndpoints {
    std::string tidal_api = api::music::default_tidal_api_base_url;
    std::string tidal_auth = api::music::default_tidal_auth_base_url;
    std::string deezer = api::music::default_deezer_api_base_url;
    std::string itunes = api::music::default_itunes_api_base_url;
    std::string spotify_api = api::music::default_spotify_api_base_url;
    std::string spotify_accounts = api::music::default_spotify_accounts_base_url;
    std::string musicbrainz = api::legacy::default_musicbrainz_base_url;
    std::string cover_art = api::legacy::default_cover_art_base_url;
    std::string video = api::video::default_video_api_base_url;
};

// The legacy controller's configuration. The defaults are the production values; tests shorten the
// waits.
struct PresenceConfig {
    std::chrono::milliseconds observer_retry_interval{5000};
    std::chrono::milliseconds presence_loop_interval{500};
    // How long after paused or hidden media the activity is cleared.
    std::chrono::milliseconds clear_delay{5000};
    std::uint64_t tick_limit = 2;
    std::chrono::milliseconds tick_time_frame{5000};
    std::chrono::milliseconds music_cache_lifetime{std::chrono::hours(1)};
    std::int64_t musicbrainz_cache_lifetime = 3600; // seconds

    // The content proxy for covers that only the player has; none: such covers are not shown.
    std::shared_ptr<CoverProxy> proxy;
    std::chrono::milliseconds proxy_wait_timeout{5000};

    std::int32_t preferred_album_cover_size = 100;
    std::int32_t preferred_animated_cover_size = 80;

    // At most this many deliveries to Discord per time frame.
    std::pair<std::uint64_t, std::chrono::milliseconds> delivery_limit{5, std::chrono::milliseconds(20000)};
    media::SystemMediaObserverOptions observer;
    api::music::MusicApiTimeouts http_timeouts;
    std::string user_agent = api::legacy::default_user_agent;
    LegacyServiceEndpoints endpoints;
    // The service credentials; a service whose credentials are missing is not asked.
    std::shared_ptr<const util::CredentialStore> credentials;
    std::string podcast_application_id = "1100000000000000003";
};

// Shares no player: the policy until the owner gives one.
class NeverSharePolicy final : public MediaSharingPolicy {
public:
    bool can_share_player(const media::MediaPlayerIdentifier&) override { return false; }
};

// An all-in-one presence controller: watches the now-playing state, filters and corrects media,
// completes them from the music services, rate-limits and shows them on Discord.
class Corvala {
public:
    using MediaPtr = std::shared_ptr<const Media>;
    using MediaListCallback = std::function<void(const std::vector<MediaPtr>& media)>;
    using MediaCallback = std::function<void(const MediaPtr& media)>;
    using EventCallback = std::function<void()>;

    virtual void sharing_policy(std::shared_ptr<MediaSharingPolicy> policy) = 0;
    virtual void on_media_detected(MediaListCallback callback) = 0;
    virtual void on_presence_active(MediaCallback callback) = 0;
    virtual void on_presence_cleared(EventCallback callback) = 0;
    virtual void on_presence_connected(EventCallback callback) = 0;
    virtual void on_presence_disconnected(EventCallback callback) = 0;
    virtual void main_loop() = 0;
    virtual void stop() = 0;
    virtual void update() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual MediaPtr currently_playing() = 0;
    virtual ~Corvala() = default;
};

// The legacy presence controller, which the running program does not construct: the pipeline and the
// Discord presence consumer do its work there.
//
// Threads: main_loop() runs on a thread of the owner's and starts "media-presence-thread" (the
// Discord connection's loop, where its events arrive) and "media-observer-thread"; the observer's
// queue delivers media; the limiter's thread hands updates to a pool of 6 workers, which complete and
// publish them. Everything else may be called from any thread; the callbacks run on those threads
// and must return quickly. Destroy only after main_loop() has returned (or when it never ran).
//
// Lock order: m_lifecycle_mutex (around starting and stopping the connection), then
// m_publish_mutex (held while an update or a clear goes to Discord), then m_mutex (the
// controller lock, a leaf towards everything but the limiter's lock); the presence connection's and
// the observer's locks are never taken under m_mutex, and the observer's callbacks run under neither
// of the observer's locks, so no lock is ever waited for in two orders.
class DiscordCorvala final : public Corvala {
public:
    DiscordCorvala(std::string application_id, std::shared_ptr<DiscordCorvalaFormatter> formatter,
                   std::shared_ptr<PlayerManager> players, PresenceConfig config,
                   SettingsConfigVersion<1> settings);
    // Stops what stop() stops, terminating the proxy.
    ~DiscordCorvala() override;

    void sharing_policy(std::shared_ptr<MediaSharingPolicy> policy) override;
    void on_media_detected(MediaListCallback callback) override;
    void on_presence_active(MediaCallback callback) override;
    void on_presence_cleared(EventCallback callback) override;
    void on_presence_connected(EventCallback callback) override;
    void on_presence_disconnected(EventCallback callback) override;

    // Connects to Discord, observes and publishes until stop().
    void main_loop() override;
    // Stops observing and publishing, clears the activity and ends main_loop(). Once.
    void stop() override;
    // Handles the last observed media again, even when they did not change.
    void update() override;
    // Clears the activity and publishes nothing until resume(); observation goes on.
    void pause() override;
    void resume() override;
    MediaPtr currently_playing() override;

    // Replaces the settings; with proxied covers switched off the proxy stops.
    void settings(SettingsConfigVersion<1> settings);

private:
    // One update between the limiter and its delivery; a newer version of the same item replaces
    // the media while it waits. Guarded by m_mutex.
    struct QueuedUpdate {
        MediaPtr media;
        std::chrono::steady_clock::time_point queued_at;
    };
    using Clock = std::chrono::steady_clock;
    using Limiter = TickFrequencyLimiter<std::shared_ptr<QueuedUpdate>, std::chrono::milliseconds>;

    // What a lookup gives: the data to apply, and the player's cover published through the proxy.
    struct Completion {
        std::shared_ptr<api::music::AmendData> data;
        std::shared_ptr<PublishedCover> proxied_cover;
    };

    bool filter_media(const MediaPtr& media);
    void media_playing(const MediaPtr& media);
    void media_paused(const MediaPtr& media);
    void queue_presence_update(const MediaPtr& media, bool forced);
    void queue_currently_playing();
    void presence_update_receiver(const std::vector<std::shared_ptr<QueuedUpdate>>& updates);
    // `queued_at`: when the update was queued; a cancellation after it discards the update.
    void perform_presence_update(const MediaPtr& media, Clock::time_point queued_at);

    std::shared_ptr<api::music::AmendData> request_apis(const Media& media,
                                                        const SettingsConfigVersion<1>& settings);
    std::shared_ptr<api::music::AmendData> look_up(const Media& media,
                                                   const SettingsConfigVersion<1>& settings);
    void convert_animated_cover(api::music::AmendData& data);
    std::shared_ptr<PublishedCover> proxied_cover(const Media& media, const api::music::AmendData* data);
    void transform_media(Media& media, const SettingsConfigVersion<1>& settings) const;
    bool need_proxy(const Media& media, const api::music::AmendData* data) const;
    std::string application_id_for(const Media& media) const;
    void update_presence(const Media& media, const SettingsConfigVersion<1>& settings);

    // Cancellations: queued updates are dropped and jobs that started before now publish nothing.
    // Expect m_mutex held.
    void cancel_queued_updates();
    // Cancels, clears the activity after `delay` and lets the proxy go idle. Takes the locks.
    void clear_presence(std::chrono::milliseconds delay);

    void presence_connected();
    void presence_disconnected();
    void proxy_ready();
    void proxy_disconnected();
    void proxy_failed();
    void stop_proxy(bool terminate);

    std::unique_ptr<media::MusicObserver> m_observer;
    std::unique_ptr<DiscordPresence> m_presence;
    std::shared_ptr<DiscordCorvalaFormatter> m_formatter;
    const std::string m_application_id;
    const PresenceConfig m_config;
    std::shared_ptr<PlayerManager> m_players;

    std::mutex m_lifecycle_mutex; // held while the Discord connection is started and stopped
    std::mutex m_publish_mutex;
    mutable std::mutex m_mutex; // the controller lock: guards the members down to m_last_log_line
    SettingsConfigVersion<1> m_settings;
    std::shared_ptr<MediaSharingPolicy> m_policy;
    Clock::time_point m_cancelled_at;
    MediaPtr m_last_queued;
    std::vector<std::shared_ptr<QueuedUpdate>> m_waiting; // ticked, not yet delivered
    std::unique_ptr<Limiter> m_limiter;                   // null once stopped
    MediaPtr m_last_proxied_media;
    std::shared_ptr<PublishedCover> m_proxied; // the proxied cover in use
    std::shared_ptr<PublishedCover> m_served;  // the proxied cover last fetched
    MediaListCallback m_on_media_detected;
    MediaCallback m_on_presence_active;
    EventCallback m_on_presence_cleared;
    EventCallback m_on_presence_connected;
    EventCallback m_on_presence_disconnected;
    bool m_paused = false;
    bool m_stopped = false;
    bool m_waiting_for_proxy = false;
    std::string m_last_log_line;

    std::atomic<bool> m_manual_update{false};
    std::atomic<bool> m_proxy_failed{false};

    // The web clients, each null when its credentials are missing; they are used without a lock.
    std::shared_ptr<api::legacy::MemoizedMusicBrainzApi> m_musicbrainz_api;
    std::unique_ptr<media::MediaAmender<std::shared_ptr<api::music::AmendData>>> m_musicbrainz;
    std::shared_ptr<api::music::AbstractApi> m_tidal;
    std::shared_ptr<api::music::AbstractApi> m_deezer;
    std::shared_ptr<api::music::AbstractApi> m_itunes;
    std::shared_ptr<api::music::AbstractApi> m_spotify;
    std::unique_ptr<api::video::MemoizedVideoConverter> m_converter;

    // Last: destroyed first, its queued jobs run and its workers joined before anything they use goes.
    std::unique_ptr<ThreadPool> m_pool;
};

} // namespace presence
