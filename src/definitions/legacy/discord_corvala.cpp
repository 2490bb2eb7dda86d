/*
 * Runs the legacy Discord presence controller. The observer reports playing and paused media;
 * filter_media drops items excluded by the sharing policy or player settings, and
 * queue_presence_update passes the rest through a rate limiter. Its deliveries go to a thread
 * pool, where perform_presence_update corrects the item, completes it from a music service or
 * MusicBrainz, converts animated covers and may publish the player's own cover through the proxy
 * before formatting it for Discord. m_cancelled_at and each update's queued time let pauses,
 * clears and newer updates discard running jobs. stop() removes the limiter under the locks, then
 * shuts the rest down outside m_mutex.
 */
#include "definitions/legacy/discord_corvala.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "definitions/transformers/station_pattern.h"
#include "media/media_comparator.h"
#include "media/media_source.h"
#include "util/logging.h"
#include "util/safe_thread.h"
#include "util/string.h"
#include "util/text.h"

namespace presence {

namespace {

using Settings = SettingsConfigVersion<1>;

// Catalogue ids of the players given special rules; player_number compares the catalogue's id
// against these, so they must match the catalogue's numbering.
constexpr std::uint32_t tidal_player = 1;
constexpr std::uint32_t spotify_player = 3;
constexpr std::uint32_t deezer_player = 7;
constexpr std::uint32_t apple_music_player = 8;
constexpr std::uint32_t pocket_casts_player = 21;

// How long the memoized converter keeps a converted animated cover.
constexpr std::chrono::milliseconds video_cache_lifetime{30000};
// The largest duration, handed to the MusicBrainz lookup as its limit.
constexpr std::chrono::milliseconds no_limit = std::chrono::milliseconds::max();

// The item's well-known player number, 0 when the catalogue does not know its source.
std::uint32_t player_number(const PlayerManager& players, const Media& media) {
    // Without a source no player can be matched, so the item falls to the default case of every
    // player switch.
    if (!media.source) {
        return 0;
    }
    const auto player = players.is_well_known(*media.source);
    return player ? player->id() : 0;
}

// Same source and same metadata, ignoring playback and cover; used to merge a waiting update with
// a newer one of the same item. Both sources must be set, so an item without a source never
// matches.
bool same_item(const Media& a, const Media& b) {
    return a.source && b.source && *a.source == *b.source &&
           media::same_media_metadata(a.metadata, b.metadata);
}

// The same item in the same state: metadata, playback within a second, and cover image.
bool same_state(const Media& a, const Media& b) {
    using A = media::MediaComparisonAttribute;
    // Static: built once on first use and then only read, by whichever thread calls.
    static const media::MediaComparator comparator(media::MediaComparator::AttributeSet{
        A::Title, A::Artist, A::AdditionalArtists, A::Album, A::AlbumArtist, A::Playing, A::Position,
        A::Duration, A::CoverImage});
    return a.source && b.source && *a.source == *b.source && comparator.equals(a, b);
}

std::optional<std::string> credential(const util::CredentialStore* store, std::string_view name,
                                      std::string_view feature) {
    // A missing store reads as a missing credential, so the service needing it is not created.
    return store != nullptr ? store->require(name, feature) : std::nullopt;
}

// The one entry of `covers` that best serves `size`; empty stays empty.
void keep_closest(api::music::AlbumCoverSizes& covers, std::int32_t size) {
    // A negative preferred size is clamped to 0 before the cast, since a negative value cast to
    // unsigned would ask for the largest size instead.
    if (!covers.empty()) {
        covers = {covers.get(static_cast<std::uint64_t>(std::max(size, 0)))};
    }
}

} // namespace

// Registers the observer's and the connection's callbacks last, after every member they use has
// been set.
DiscordCorvala::DiscordCorvala(std::string application_id, std::shared_ptr<DiscordCorvalaFormatter> formatter,
                               std::shared_ptr<PlayerManager> players, PresenceConfig config,
                               Settings settings)
    : m_observer(std::make_unique<media::MusicObserver>(config.observer)),
      m_presence(std::make_unique<DiscordPresence>(application_id)),
      m_formatter(std::move(formatter)),
      m_application_id(std::move(application_id)),
      m_config(std::move(config)),
      m_players(std::move(players)),
      m_settings(std::move(settings)),
      m_policy(std::make_shared<NeverSharePolicy>()),
      m_cancelled_at(Clock::time_point::min()) {
    // Later paths dereference both without checks, so they are required here.
    if (!m_formatter || !m_players) {
        throw std::invalid_argument("The formatter and the players registry cannot be null");
    }
    const auto& endpoints = m_config.endpoints;
    // A copy of the HTTP time-outs with the music cache lifetime folded in, shared by every
    // memoized music client built below.
    auto timeouts = m_config.http_timeouts;
    timeouts.cache_lifetime = m_config.music_cache_lifetime;
    // Captures `timeouts` and m_config by reference; it is used only inside the constructor, while
    // both are alive.
    const auto memoized = [&](std::unique_ptr<api::music::AbstractHttpJsonApi> client) {
        return std::shared_ptr<api::music::AbstractApi>(
            api::music::make_memoized_music_api(std::move(client), timeouts, m_config.user_agent));
    };
    m_deezer = memoized(std::make_unique<api::music::DeezerApi>(endpoints.deezer));
    m_itunes = memoized(std::make_unique<api::music::ITunesApi>(endpoints.itunes));
    // TIDAL and Spotify need both id and secret; with either missing the member stays null and
    // look_up goes on to MusicBrainz for that player.
    const auto* store = m_config.credentials.get();
    const auto tidal_id = credential(store, util::API_TIDAL_CLIENT_ID, "TIDAL lookups");
    const auto tidal_secret = credential(store, util::API_TIDAL_CLIENT_SECRET, "TIDAL lookups");
    if (tidal_id && tidal_secret) {
        m_tidal = memoized(std::make_unique<api::music::TidalApi>(*tidal_id, *tidal_secret,
                                                                  endpoints.tidal_api, endpoints.tidal_auth));
    }
    const auto spotify_id = credential(store, util::API_SPOTIFY_CLIENT_ID, "Spotify lookups");
    const auto spotify_secret = credential(store, util::API_SPOTIFY_CLIENT_SECRET, "Spotify lookups");
    if (spotify_id && spotify_secret) {
        m_spotify = memoized(std::make_unique<api::music::SpotifyApi>(
            *spotify_id, *spotify_secret, endpoints.spotify_api, endpoints.spotify_accounts));
    }
    // Without the converter, convert_animated_cover empties every animated cover list.
    const auto video_user = credential(store, util::API_VIDEO_USER, "Animated covers");
    const auto video_password = credential(store, util::API_VIDEO_PASS, "Animated covers");
    if (video_user && video_password) {
        m_converter = std::make_unique<api::video::MemoizedVideoConverter>(
            *video_user, *video_password, video_cache_lifetime, endpoints.video);
    }
    // MusicBrainz takes the legacy option struct, which holds plain counts of the connect and read
    // time-outs rather than durations.
    api::legacy::MusicApiOptions musicbrainz_options;
    musicbrainz_options.connect_timeout = m_config.http_timeouts.connect.count();
    musicbrainz_options.read_write_timeout = m_config.http_timeouts.read.count();
    musicbrainz_options.cache_lifetime = m_config.musicbrainz_cache_lifetime;
    // The cache lifetime is a count of seconds, so it is wrapped as seconds for the constructor
    // and passed raw in the options.
    m_musicbrainz_api = std::make_shared<api::legacy::MemoizedMusicBrainzApi>(
        std::chrono::seconds(m_config.musicbrainz_cache_lifetime), musicbrainz_options, endpoints.musicbrainz,
        endpoints.cover_art);
    m_musicbrainz = std::make_unique<api::legacy::MusicBrainzMediaAmender>(m_musicbrainz_api);

    // The limiter calls presence_update_receiver on its own thread with each batch it lets
    // through, paced by the tick limit and the hard delivery limit from the config.
    m_limiter = std::make_unique<Limiter>(
        [this](const std::vector<std::shared_ptr<QueuedUpdate>>& updates) {
            presence_update_receiver(updates);
        },
        m_config.tick_limit, m_config.tick_time_frame, Limiter::HardLimit(m_config.delivery_limit));
    // Lookups, conversions and proxy waits block, so they run on these workers rather than on the
    // limiter's or the observer's threads.
    m_pool = std::make_unique<ThreadPool>(6);

    m_observer->on_media_playing([this](const MediaPtr& media) { media_playing(media); });
    m_observer->on_media_paused([this](const MediaPtr& media) { media_paused(media); });
    // Newest first: items with the later created_at rank ahead.
    m_observer->sort_predicate(
        [](const MediaPtr& a, const MediaPtr& b) { return a->created_at > b->created_at; });
    m_observer->filter_predicate([this](const MediaPtr& media) { return filter_media(media); });

    m_presence->on_connect([this](const DiscordUser&) { presence_connected(); });
    m_presence->on_disconnect([this](int, const std::string&) { presence_disconnected(); });
}

DiscordCorvala::~DiscordCorvala() {
    stop();
    stop_proxy(true);
    // Queued jobs see the stop and end; then nothing calls back into this object.
    m_pool.reset();
}

void DiscordCorvala::sharing_policy(std::shared_ptr<MediaSharingPolicy> policy) {
    std::lock_guard lock(m_mutex);
    m_policy = policy ? std::move(policy) : std::make_shared<NeverSharePolicy>();
}

void DiscordCorvala::on_media_detected(MediaListCallback callback) {
    // The observer stores and invokes this callback directly.
    m_observer->on_all_media(std::move(callback));
}

void DiscordCorvala::on_presence_active(MediaCallback callback) {
    // Each callback is stored under the lock; the event paths copy it under the lock and call the
    // copy outside, so a callback may call back into this object.
    std::lock_guard lock(m_mutex);
    m_on_presence_active = std::move(callback);
}

void DiscordCorvala::on_presence_cleared(EventCallback callback) {
    std::lock_guard lock(m_mutex);
    m_on_presence_cleared = std::move(callback);
}

void DiscordCorvala::on_presence_connected(EventCallback callback) {
    std::lock_guard lock(m_mutex);
    m_on_presence_connected = std::move(callback);
}

void DiscordCorvala::on_presence_disconnected(EventCallback callback) {
    std::lock_guard lock(m_mutex);
    m_on_presence_disconnected = std::move(callback);
}

void DiscordCorvala::settings(Settings settings) {
    bool proxy_off = false;
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
        // The proxy is stopped after the lock is released, since calls into the proxy must not be
        // made while holding m_mutex, the leaf lock.
        proxy_off = !m_settings.features.proxy_cover_images;
    }
    if (proxy_off) {
        stop_proxy(false);
    }
}

void DiscordCorvala::main_loop() {
    // Set here rather than in the constructor; each only posts a job or sets a flag on the proxy's
    // threads.
    if (const auto& proxy = m_config.proxy) {
        proxy->on_ready([this] { proxy_ready(); });
        proxy->on_disconnect([this] { proxy_disconnected(); });
        proxy->on_failed([this] { proxy_failed(); });
    }
    {
        // A stop() either comes first and is seen here, or stops the connection made here.
        std::lock_guard lifecycle(m_lifecycle_mutex);
        {
            std::lock_guard lock(m_mutex);
            // A stop() that came first set m_stopped; returning here leaves nothing connected and
            // no threads to join.
            if (m_stopped) {
                return;
            }
        }
        m_presence->connect();
    }
    util::safe_thread presence_thread("media-presence-thread",
                                      [this] { m_presence->main_loop(m_config.presence_loop_interval); });
    util::safe_thread observer_thread("media-observer-thread",
                                      [this] { m_observer->main_loop(m_config.observer_retry_interval); });
    // The joins keep main_loop running until both loops have returned.
    presence_thread.join();
    observer_thread.join();
    // Once both loops are done the proxy session is ended as well.
    stop_proxy(false);
}

void DiscordCorvala::stop() {
    std::unique_ptr<Limiter> limiter;
    {
        // Both publish and controller locks are held, so no update is published or queued in
        // between; m_limiter becomes null, which makes queue_presence_update return early from now
        // on.
        std::lock_guard publish(m_publish_mutex);
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            return;
        }
        m_stopped = true;
        m_paused = true;
        cancel_queued_updates();
        m_last_queued.reset();
        // Moved out so the limiter is destroyed below, outside m_mutex, whose lock its delivery
        // takes.
        limiter = std::move(m_limiter);
    }
    m_observer->stop();
    // Joins the limiter's thread, whose delivery takes the controller lock.
    limiter.reset();
    // Only the clients that were created are aborted; the MusicBrainz amender is not among them.
    for (const auto& api : {m_tidal, m_deezer, m_itunes, m_spotify}) {
        if (api) {
            api->abort();
        }
    }
    {
        std::lock_guard publish(m_publish_mutex);
        // A delay of 0 clears at once; the publish lock keeps a pool job from publishing between
        // this clear and the stop.
        m_presence->clear(std::chrono::milliseconds(0));
    }
    if (m_config.proxy) {
        m_config.proxy->idle();
    }
    {
        // Under the lifecycle lock, so a main_loop that passed its m_stopped check has finished
        // connecting before this stop runs.
        std::lock_guard lifecycle(m_lifecycle_mutex);
        m_presence->stop();
    }
    stop_proxy(false);
}

void DiscordCorvala::update() {
    // m_manual_update lets queue_presence_update skip its same-state check; the flag is reset only
    // after manual_fire returns.
    m_manual_update = true;
    m_observer->manual_fire();
    m_manual_update = false;
}

void DiscordCorvala::pause() {
    {
        std::lock_guard lock(m_mutex);
        // A second pause is a no-op; the first clears the activity at once and ends the proxy
        // session.
        if (m_paused) {
            return;
        }
        m_paused = true;
    }
    clear_presence(std::chrono::milliseconds(0));
    stop_proxy(false);
}

void DiscordCorvala::resume() {
    {
        std::lock_guard lock(m_mutex);
        // A stopped controller stays paused. Otherwise the current item is re-queued on the pool
        // with forced set, so it is shown even if equal to the last queued state.
        if (!m_paused || m_stopped) {
            return;
        }
        m_paused = false;
    }
    m_pool->enqueue([this] { queue_currently_playing(); });
}

Corvala::MediaPtr DiscordCorvala::currently_playing() {
    return m_observer->currently_playing();
}

bool DiscordCorvala::filter_media(const MediaPtr& media) {
    // Runs under m_mutex, since it reads the policy and settings. An item passes only if at least
    // one of its players may be shared and its player's rules keep it.
    std::lock_guard lock(m_mutex);
    if (!media->source) {
        return false;
    }
    const auto& players = media->source->players;
    if (std::none_of(players.begin(), players.end(), [&](const media::MediaPlayer& player) {
            return m_policy->can_share_player(player.identifier);
        })) {
        return false;
    }
    const auto& metadata = media->metadata;
    const auto& player_settings = m_settings.player_settings;
    switch (player_number(*m_players, *media)) {
    case tidal_player:
        // A TIDAL item with an artist always passes; without one it is dropped when the title is
        // the bare app name or matches one of the page-title patterns below.
        return metadata.artist || !(metadata.title == "TIDAL" ||
                                    metadata.title.find("Home \xE2\x80\x93 TIDAL") != std::string::npos ||
                                    metadata.title.find("desktop.tidal.com") != std::string::npos);
    case spotify_player:
        // With ad filtering on, a Spotify item of duration at most 59999 and no album is dropped.
        // With podcasts only, just items with an album and no artist pass, the same shape
        // application_id_for counts as a podcast.
        if (player_settings.spotify_filter_advertisements && media->playback.duration <= 59999 &&
            !metadata.album) {
            return false;
        }
        return !player_settings.spotify_only_show_podcasts || (!metadata.artist && metadata.album);
    case deezer_player: {
        if (!player_settings.deezer_filter_advertisements) {
            return true;
        }
        // Lower-cased so matching ignores case. A title starting with a dash, ending with the
        // service name and containing the artist is dropped; with no artist the empty string is
        // always found, so only prefix and suffix decide.
        const auto title = util::string::as_lower(metadata.title);
        const auto artist = util::string::as_lower(metadata.artist.value_or(""));
        return !(title.starts_with("-") && title.ends_with("deezer") &&
                 title.find(artist) != std::string::npos);
    }
    default:
        return true;
    }
}

void DiscordCorvala::media_playing(const MediaPtr& media) {
    bool paused = false;
    {
        std::lock_guard lock(m_mutex);
        paused = m_paused;
    }
    // Nothing is queued while Discord is disconnected; presence_connected re-queues the current
    // item once it connects.
    if (!paused && m_presence->connected()) {
        queue_presence_update(media, false);
    }
}

void DiscordCorvala::media_paused(const MediaPtr& media) {
    bool shown = false;
    {
        std::lock_guard lock(m_mutex);
        // Pending updates are cancelled and m_last_queued forgotten, so the next play is not
        // skipped as unchanged.
        if (m_paused || !m_presence->connected()) {
            cancel_queued_updates();
            m_last_queued.reset();
            return;
        }
        if (media) {
            // A player's show_paused_media override wins over the global presence setting; players
            // outside the catalogue use the global one. A null media leaves `shown` false, so the
            // activity is cleared.
            const auto player = m_players->is_well_known(*media->source);
            const auto& overrides = m_settings.player_overrides.well_known;
            const auto entry = player ? overrides.find(player->id) : overrides.end();
            shown = entry != overrides.end() && entry->second.show_paused_media
                        ? *entry->second.show_paused_media
                        : m_settings.presence.show_paused_media;
        }
    }
    if (shown) {
        queue_presence_update(media, false);
        return;
    }
    // The activity clears after clear_delay unless an update queued meanwhile cancels the clear
    // through cancel_clear.
    clear_presence(m_config.clear_delay);
    EventCallback cleared;
    {
        std::lock_guard lock(m_mutex);
        cleared = m_on_presence_cleared;
    }
    if (cleared) {
        cleared();
    }
}

void DiscordCorvala::queue_presence_update(const MediaPtr& media, bool forced) {
    // Called before m_mutex is taken, since the connection's locks are never taken under it.
    m_presence->cancel_clear();
    std::lock_guard lock(m_mutex);
    if (!m_limiter || m_paused) {
        return;
    }
    // Neither forced nor manual, and identical to the last queued state: dropped.
    if (!forced && !m_manual_update && m_last_queued && same_state(*m_last_queued, *media)) {
        return;
    }
    bool replaced = false;
    // For the same item, waiting updates get the newer media and time in place, so the limiter
    // holds one tick per item. Example: three position changes while one update waits leave that
    // single update carrying the newest media.
    if (m_last_queued && same_item(*m_last_queued, *media)) {
        for (const auto& waiting : m_waiting) {
            if (same_item(*waiting->media, *media)) {
                waiting->media = media;
                waiting->queued_at = Clock::now();
                replaced = true;
            }
        }
    }
    if (!replaced) {
        // Recorded in m_waiting before ticking, so the receiver can find and remove it by pointer.
        auto update = std::make_shared<QueuedUpdate>(QueuedUpdate{media, Clock::now()});
        m_waiting.push_back(update);
        m_limiter->tick(update);
    }
    m_last_queued = media;
}

void DiscordCorvala::queue_currently_playing() {
    if (const auto media = m_observer->currently_playing()) {
        queue_presence_update(media, true);
    }
}

void DiscordCorvala::presence_update_receiver(const std::vector<std::shared_ptr<QueuedUpdate>>& updates) {
    MediaPtr media;
    Clock::time_point queued_at;
    {
        std::lock_guard lock(m_mutex);
        // Every delivered update leaves m_waiting, even after stop, so no later change is merged
        // into one already handed on.
        std::erase_if(m_waiting, [&](const std::shared_ptr<QueuedUpdate>& waiting) {
            return std::find(updates.begin(), updates.end(), waiting) != updates.end();
        });
        if (updates.empty() || m_stopped) {
            return;
        }
        // Only the newest update of the batch is performed; the older ones are superseded.
        media = updates.back()->media;
        queued_at = updates.back()->queued_at;
    }
    // Media and queue time are captured by value; this runs on the limiter's thread, which must
    // not block on lookups.
    m_pool->enqueue([this, media, queued_at] { perform_presence_update(media, queued_at); });
}

void DiscordCorvala::perform_presence_update(const MediaPtr& media, Clock::time_point queued_at) {
    Settings settings;
    {
        std::lock_guard lock(m_mutex);
        // First cancellation check, to skip the slow work; the second one below, under the publish
        // lock, catches a pause, clear or newer update that happened during the lookups.
        if (m_paused || m_cancelled_at > queued_at) {
            return;
        }
        // Works on a copy of the settings, so a settings change during the lookups does not mix
        // old and new values.
        settings = m_settings;
    }
    const auto data = request_apis(*media, settings);

    // The shared media stays untouched; corrections and completions go into a copy.
    Media copy = *media;
    transform_media(copy, settings);
    if (data) {
        // A converted GIF replaces the still covers, so the applied data shows the animated cover
        // as the album cover.
        if (data->animated_format == MediaCoverFormat::Gif && !data->animated_album_covers.empty()) {
            data->album_covers = {data->animated_album_covers.get(std::numeric_limits<std::uint64_t>::max())};
        }
        const auto& options = settings.music_api_configuration;
        data->apply(copy, {options.get_additional_artists, options.get_album_covers,
                           options.get_animated_album_covers, options.guess_album});
    }
    std::shared_ptr<PublishedCover> proxied;
    // A proxied URL overrides any cover the data applied and is marked not guessed.
    if (settings.features.proxy_cover_images) {
        proxied = proxied_cover(copy, data.get());
        if (proxied) {
            copy.cover_url =
                MediaCoverUrl(proxied->url(), copy.metadata.album, MediaCoverFormat::Unspecified);
            copy.cover_url_guessed = false;
        }
    }
    // Decided on the completed copy, so applied data such as an album can change whether the item
    // counts as a podcast.
    const auto application_id = application_id_for(copy);

    // Held to the end, so clears and stop() wait until this update has gone out.
    std::lock_guard publish(m_publish_mutex);
    MediaCallback active;
    {
        std::lock_guard lock(m_mutex);
        if (m_paused || m_cancelled_at > queued_at) {
            return;
        }
        // Updates queued before this one are older: they publish nothing after it.
        m_cancelled_at = queued_at;
        active = m_on_presence_active;
    }
    // The connection's application id is changed only when it differs from the one chosen for this
    // item.
    if (m_presence->application_id() != application_id) {
        m_presence->application_id(application_id);
    }
    update_presence(copy, settings);
    if (active) {
        // Listeners get their own immutable copy of what was published.
        active(std::make_shared<const Media>(copy));
    }
}

std::shared_ptr<api::music::AmendData> DiscordCorvala::request_apis(const Media& media,
                                                                    const Settings& settings) {
    // Looks up data, trims each cover list to one entry near the preferred size and converts an
    // animated cover; then, when the player's cover is needed, starts the proxy and waits for it
    // up to proxy_wait_timeout. A failed wait is logged and the data returned anyway.
    auto data = look_up(media, settings);
    if (data) {
        keep_closest(data->album_covers, m_config.preferred_album_cover_size);
        keep_closest(data->animated_album_covers, m_config.preferred_animated_cover_size);
        keep_closest(data->animated_first_frames, m_config.preferred_animated_cover_size);
        if (!data->animated_album_covers.empty()) {
            convert_animated_cover(*data);
        }
    }
    const auto& proxy = m_config.proxy;
    // No proxy, proxied covers switched off or a failed proxy: the proxy is not touched.
    if (!proxy || !settings.features.proxy_cover_images || m_proxy_failed) {
        return data;
    }
    if (!need_proxy(media, data.get())) {
        // Not needed for this item: the session may go idle.
        proxy->idle();
        return data;
    }
    {
        std::lock_guard lock(m_mutex);
        // While set, proxy_ready does not re-queue, since this job publishes itself once the wait
        // ends.
        m_waiting_for_proxy = true;
    }
    try {
        proxy->start();
        proxy->wait_until_ready(m_config.proxy_wait_timeout);
    } catch (const std::exception& e) {
        logging::error() << "Failed to wait for proxy client: " << e.what();
    }
    std::lock_guard lock(m_mutex);
    m_waiting_for_proxy = false;
    return data;
}

std::shared_ptr<api::music::AmendData> DiscordCorvala::look_up(const Media& media, const Settings& settings) {
    const auto& services = settings.external_services;
    std::shared_ptr<api::music::AbstractApi> api;
    // The player's own service is asked first; an empty or failed search falls through to
    // MusicBrainz when it is enabled. Example: a Deezer item with the deezer service off goes
    // straight to MusicBrainz.
    switch (player_number(*m_players, media)) {
    case tidal_player:
        // TIDAL and Deezer are also gated by their settings; iTunes and Spotify are asked whenever
        // they were created.
        api = services.tidal ? m_tidal : nullptr;
        break;
    case deezer_player:
        api = services.deezer ? m_deezer : nullptr;
        break;
    case apple_music_player:
        api = m_itunes;
        break;
    case spotify_player:
        api = m_spotify;
        break;
    default:
        break;
    }
    if (api) {
        try {
            const auto result =
                api->search({media.metadata.title, media.metadata.artist, media.metadata.album});
            if (result && !result->empty()) {
                // Only the best match's data is kept.
                return std::make_shared<api::music::AmendData>(result->best_match().amend_data);
            }
        } catch (const std::exception& e) {
            logging::error() << "Completing media metadata failed: " << e.what();
        }
    }
    if (!services.musicbrainz) {
        return nullptr;
    }
    try {
        return m_musicbrainz->get(media, no_limit);
    } catch (const std::exception& e) {
        logging::error() << "Completing media metadata failed: " << e.what();
    }
    return nullptr;
}

void DiscordCorvala::convert_animated_cover(api::music::AmendData& data) {
    // Without a converter, or when conversion fails, the animated covers are emptied, so
    // need_proxy and perform_presence_update fall back to still covers.
    if (!m_converter) {
        data.animated_album_covers = {};
        return;
    }
    api::video::ConversionParameters parameters;
    parameters.url = data.animated_album_covers.get(std::numeric_limits<std::uint64_t>::max()).url;
    // Any format not marked M3u8 is sent as MP4.
    parameters.input_format = data.animated_format == MediaCoverFormat::M3u8 ? api::video::InputFormat::m3u8
                                                                             : api::video::InputFormat::mp4;
    parameters.output_format = api::video::OutputFormat::gif;
    parameters.output_size = m_config.preferred_animated_cover_size;
    try {
        // The list becomes the single converted cover, recorded as a GIF.
        data.animated_album_covers = {api::music::AlbumCover(m_converter->get(parameters))};
        data.animated_format = MediaCoverFormat::Gif;
    } catch (const std::exception& e) {
        data.animated_album_covers = {};
        logging::error() << "Converting animated album cover failed: " << e.what();
    }
}

std::shared_ptr<PublishedCover> DiscordCorvala::proxied_cover(const Media& media,
                                                              const api::music::AmendData* data) {
    const auto& proxy = m_config.proxy;
    // Withdraws every cover but the one in use, reuses that one while the cover image is
    // unchanged, or publishes the new one. Returns null when the proxy is absent, failed, not
    // ready or not needed, and on any exception.
    if (!proxy || m_proxy_failed) {
        return nullptr;
    }
    std::shared_ptr<PublishedCover> kept;
    MediaPtr previous;
    {
        std::lock_guard lock(m_mutex);
        kept = m_proxied;
        previous = m_last_proxied_media;
    }
    try {
        proxy->withdraw_all_except(kept);
        if (!proxy->ready() || !need_proxy(media, data)) {
            return nullptr;
        }
        // Reuse requires the image of m_last_proxied_media to equal this one; on_served moves
        // m_last_proxied_media to the media last fetched.
        if (kept && previous && previous->cover_image && *previous->cover_image == *media.cover_image) {
            return kept;
        }
        auto published = proxy->publish(media);
        auto shown = std::make_shared<const Media>(media);
        // The served callback only posts a job; the job marks the cover served only while it is
        // still the one in use, and the weak pointer does not keep a withdrawn cover alive.
        published->on_served([this, shown, weak = std::weak_ptr<PublishedCover>(published)] {
            m_pool->enqueue([this, shown, weak] {
                std::lock_guard lock(m_mutex);
                if (const auto cover = weak.lock(); cover && cover == m_proxied) {
                    m_served = cover;
                    m_last_proxied_media = shown;
                }
            });
        });
        std::lock_guard lock(m_mutex);
        m_proxied = published;
        m_last_proxied_media = shown;
        return published;
    } catch (const std::exception& e) {
        logging::error() << "Using cover image from player failed: " << e.what();
    }
    return nullptr;
}

void DiscordCorvala::transform_media(Media& media, const Settings& settings) const {
    auto& metadata = media.metadata;
    // Only Apple Music items with an artist and no album change: station artist text is replaced
    // by the pattern's kept part, and with splitting on the artist is cut at the first `dash` into
    // artist and album, trimming ASCII spaces. Example: "A <dash> B" becomes artist "A", album
    // "B".
    if (player_number(*m_players, media) != apple_music_player || !metadata.artist || metadata.album) {
        return;
    }
    static const definitions::transformers::StationPattern station(
        definitions::transformers::StationPattern::Kind::Artist);
    if (auto kept = station.replace(*metadata.artist)) {
        metadata.artist = std::move(*kept);
    }
    if (!settings.player_settings.apple_music_split_album_artist) {
        return;
    }
    constexpr std::string_view dash = "\xE2\x80\x94";
    // A copy, since the views below would dangle once metadata.artist is reassigned.
    const std::string artist = *metadata.artist;
    const auto at = artist.find(dash);
    if (at == std::string::npos) {
        return;
    }
    auto before = std::string_view(artist).substr(0, at);
    auto after = std::string_view(artist).substr(at + dash.size());
    while (!before.empty() && util::is_ascii_space(before.back())) {
        before.remove_suffix(1);
    }
    while (!after.empty() && util::is_ascii_space(after.front())) {
        after.remove_prefix(1);
    }
    metadata.album = std::string(after);
    metadata.artist = std::string(before);
}

bool DiscordCorvala::need_proxy(const Media& media, const api::music::AmendData* data) const {
    // The player's cover is needed only when it exists and is not known to be empty, no GIF is
    // available, and the services found no cover or only a guessed one.
    if (!media.cover_image) {
        return false;
    }
    // An image that is loaded but empty cannot be published.
    if (media.cover_image->loaded() && media.cover_image->get()->data.empty()) {
        logging::warning() << "Cover image has 0 bytes for " << to_string(media, false);
        return false;
    }
    if (data && data->animated_format == MediaCoverFormat::Gif && !data->animated_album_covers.empty()) {
        return false;
    }
    if (data && !data->album_covers.empty()) {
        return data->guessed;
    }
    return true;
}

std::string DiscordCorvala::application_id_for(const Media& media) const {
    const auto number = player_number(*m_players, media);
    // A podcast: an item typed as podcast, a Spotify item with an album but no artist, or any item
    // from the pocket_casts player.
    const bool podcast = media.type == MediaType::Podcast ||
                         (number == spotify_player && !media.metadata.artist && media.metadata.album) ||
                         number == pocket_casts_player;
    return podcast ? m_config.podcast_application_id : m_application_id;
}

void DiscordCorvala::update_presence(const Media& media, const Settings& settings) {
    auto info = m_formatter->format(media, settings);
    m_presence->update(info);
    const auto line = to_string(media, true);
    // The line is compared under the lock, so repeated updates with the same text are logged once.
    std::lock_guard lock(m_mutex);
    if (line != m_last_log_line) {
        m_last_log_line = line;
        logging::info() << "Discord: Presence updated: " << line;
    }
}

void DiscordCorvala::cancel_queued_updates() {
    // Moving m_cancelled_at to now makes jobs queued earlier drop out at either check in
    // perform_presence_update; the limiter's pending ticks are cleared too, unless it is already
    // gone.
    m_cancelled_at = Clock::now();
    m_waiting.clear();
    if (m_limiter) {
        m_limiter->clear();
    }
}

void DiscordCorvala::clear_presence(std::chrono::milliseconds delay) {
    {
        // Cancellation and clear happen under the publish lock, so a running update cannot publish
        // after the clear; the proxy is told to go idle afterwards, outside all locks.
        std::lock_guard publish(m_publish_mutex);
        {
            std::lock_guard lock(m_mutex);
            cancel_queued_updates();
            m_last_queued.reset();
        }
        m_presence->clear(delay);
    }
    if (m_config.proxy) {
        m_config.proxy->idle();
    }
}

void DiscordCorvala::presence_connected() {
    EventCallback connected;
    bool paused = false;
    {
        std::lock_guard lock(m_mutex);
        connected = m_on_presence_connected;
        paused = m_paused;
    }
    if (connected) {
        connected();
    }
    // Unless paused, the current item is re-queued on the pool, since nothing was queued while
    // disconnected.
    if (!paused) {
        m_pool->enqueue([this] { queue_currently_playing(); });
    }
}

void DiscordCorvala::presence_disconnected() {
    // Clears and cancels first, then informs the listener, then ends the proxy session.
    clear_presence(std::chrono::milliseconds(0));
    EventCallback disconnected;
    {
        std::lock_guard lock(m_mutex);
        disconnected = m_on_presence_disconnected;
    }
    if (disconnected) {
        disconnected();
    }
    stop_proxy(false);
}

void DiscordCorvala::proxy_ready() {
    std::lock_guard lock(m_mutex);
    // A job already waiting for the proxy publishes on its own, so only otherwise is the current
    // item re-queued.
    if (!m_waiting_for_proxy && !m_stopped) {
        m_pool->enqueue([this] { queue_currently_playing(); });
    }
}

void DiscordCorvala::proxy_disconnected() {
    std::lock_guard lock(m_mutex);
    // A cover in use that was never fetched gets the current item re-queued; both references are
    // dropped so proxied_cover publishes anew next time.
    if (m_proxied && !m_served && !m_stopped) {
        m_pool->enqueue([this] { queue_currently_playing(); });
    }
    m_proxied.reset();
    m_served.reset();
}

void DiscordCorvala::proxy_failed() {
    // Only sets the flag; every later proxy use is skipped until restart.
    m_proxy_failed = true;
    logging::error() << "proxy client failed: application restart required";
}

void DiscordCorvala::stop_proxy(bool terminate) {
    const auto& proxy = m_config.proxy;
    if (!proxy) {
        return;
    }
    // Errors are logged, not thrown, since this runs from the destructor and the teardown paths.
    try {
        if (terminate) {
            proxy->terminate();
        } else {
            proxy->stop();
        }
    } catch (const std::exception& e) {
        logging::error() << "Failed to stop the proxy client: " << e.what();
    }
}

} // namespace presence
