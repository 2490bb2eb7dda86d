/*
 * Drives the Discord presence from the pipeline. media() decides whether the first candidate is
 * shown and which amenders run on it, and attributes() names the fields whose change reruns the
 * consumer. operator() formats the chosen media into a PresenceUpdate, which passes through a rate
 * limiter whose callback delivers only the newest update. A generation counter, bumped by
 * clear_presence, drops any update queued before a clear. The presence client runs its own loop
 * thread started by connect_presence; m_mutex guards the current media and seen options, and
 * m_delivery_mutex guards delivery to the client.
 */
#include "definitions/consumers/discord_presence.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "definitions/helpers/video_cover_formats.h"
#include "util/logging.h"
#include "util/safe_thread.h"

namespace definitions::consumers {
namespace {

using Settings = SettingsConfigVersion<1>;
using media::MediaComparisonAttribute;

constexpr std::uint32_t spotify_player = 3;
constexpr std::uint32_t deezer_player = 7;
constexpr std::uint32_t pocket_casts_player = 21;

// Returns the player's entry in the settings' well-known override table, or null when there is no
// player or no entry; the pointer points into settings.
const Settings::PlayerOverride* player_override(const Settings& settings,
                                                const std::shared_ptr<const PlayerInfo>& player) {
    if (!player) {
        return nullptr;
    }
    const auto& overrides = settings.player_overrides.well_known;
    const auto found = overrides.find(player->id);
    return found == overrides.end() ? nullptr : &found->second;
}

// An empty string passes this test because all_of over no characters is true, which is why the
// constructor checks emptiness separately.
bool has_digits_only(const std::string& id) {
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Maps player ids to their API amenders; it is a multimap because id 8 has two amenders, and it is
// built once by an immediately invoked lambda.
const std::unordered_multimap<std::uint32_t, Amenders> DiscordPresence::player_api_amender_map = [] {
    std::unordered_multimap<std::uint32_t, Amenders> map;
    map.emplace(1, Amenders::Tidal);
    map.emplace(7, Amenders::Deezer);
    map.emplace(8, Amenders::ITunes);
    map.emplace(8, Amenders::AppleMusic);
    map.emplace(3, Amenders::Spotify);
    return map;
}();

DiscordPresence::DiscordPresence(std::string application_id, std::shared_ptr<PlayerManager> player_manager,
                                 Timing timing)
    : m_timing(timing),
      m_constructor_application_id(application_id),
      m_formatter(std::make_shared<presence::DiscordCorvalaFormatter>(player_manager)),
      m_player_manager(std::move(player_manager)),
      m_presence(std::make_unique<presence::DiscordPresence>(application_id)),
      m_run_requests(std::make_unique<ThreadPool>(1)),
      m_limiter(std::make_unique<Limiter>(
          [this](const std::vector<std::shared_ptr<PresenceUpdate>>& updates) {
              // The limiter calls this with a batch of queued updates; because this lambda
              // captures this, the destructor resets the limiter before anything else.
              presence_update_receiver(updates);
          },
          timing.tick_limit, timing.tick_time_frame,
          Limiter::HardLimit{timing.delivery_limit, timing.delivery_time_frame})) {
    // Handlers are registered before any connect_presence call, so events from the first
    // connection reach them.
    m_presence->on_connect([this](const DiscordUser&) { presence_connected(); });
    m_presence->on_disconnect(
        [this](int code, const std::string& message) { presence_disconnected(code, message); });
    m_presence->on_error([this](int code, const std::string& message) { presence_errored(code, message); });
    m_presence->on_cleared([this] { presence_cleared(); });

    // Empty or non-numeric application ids in the current options are replaced by the
    // constructor's id; for example, a podcast id of "abc" becomes application_id.
    DiscordPresenceOptions initial = options();
    for (auto* id : {&initial.default_application_id, &initial.podcast_application_id}) {
        if (id->empty() || !has_digits_only(*id)) {
            *id = application_id;
        }
    }
    set_discord_presence_options(*this, std::move(initial));

    // Only a warning: the consumer still works, but after_api_amender can then never select the
    // video cover converter.
    if (helpers::video_cover_output_format(MediaCoverFormat::Gif) == helpers::VideoOutputFormat::None) {
        logging::warning()
            << "Discord: The video cover converter does not support the required video format: "
            << static_cast<std::int32_t>(MediaCoverFormat::Gif);
    }
}

DiscordPresence::~DiscordPresence() {
    // Reset first so that no delivery callback runs into members that are being torn down.
    m_limiter.reset();
    // Stops and joins the loop thread before the client it uses is destroyed.
    disconnect_presence();
    if (auto handler = current_proxy_handler()) {
        handler->stop();
    }
    {
        // Dropped under the lock so that a concurrent current_proxy_handler sees either the
        // handler or null.
        std::lock_guard lock(m_proxy_mutex);
        m_proxy_handler.reset();
    }
    // Run requests still queued go to a pipeline that is detached by now, or is not: either way they
    // must not outlive the consumer.
    m_run_requests.reset();
    // The client goes last, after its loop thread has been joined.
    m_presence.reset();
}

void DiscordPresence::proxy_handler(std::shared_ptr<helpers::ProxyControl> handler) {
    std::lock_guard lock(m_proxy_mutex);
    m_proxy_handler = std::move(handler);
}

std::shared_ptr<helpers::ProxyControl> DiscordPresence::current_proxy_handler() const {
    std::lock_guard lock(m_proxy_mutex);
    return m_proxy_handler;
}

void DiscordPresence::enabled() {
    connect_presence();
    logging::info() << "Discord: Enabled";
}

void DiscordPresence::disabled() {
    // A delay of 0 clears at once instead of waiting the configured clear_delay that media() uses.
    clear_presence(std::chrono::milliseconds{0});
    disconnect_presence();
    if (auto handler = current_proxy_handler()) {
        handler->stop();
    }
    logging::info() << "Discord: Disabled";
}

void DiscordPresence::connect_presence() {
    std::lock_guard lock(m_lifecycle_mutex);
    // exchange makes a second connect a no-op while the loop runs; a thread from a loop that ended
    // on its own is joined before a new one starts.
    if (m_presence_running.exchange(true)) {
        return;
    }
    if (m_presence_thread.joinable()) {
        m_presence_thread.join();
    }
    m_presence->connect();
    m_presence_thread = util::safe_thread("discord-presence-loop", [this] {
        m_presence->main_loop(m_timing.loop_interval);
        // When the loop returns by itself rather than through disconnect, the flag drops so a
        // later connect_presence can start it again.
        m_presence_running = false;
    });
}

void DiscordPresence::disconnect_presence() {
    std::lock_guard lock(m_lifecycle_mutex);
    // Only a running client is stopped, but the join also reaps a loop that ended on its own.
    if (m_presence_running.exchange(false)) {
        m_presence->stop();
    }
    if (m_presence_thread.joinable()) {
        m_presence_thread.join();
    }
}

void DiscordPresence::media(std::vector<pipeline::PipelineElementSelector>& selectors) {
    const auto& current = options();
    const auto& settings = current.settings;
    // With no candidate left, the presence is cleared after the configured delay.
    if (selectors.empty()) {
        clear_presence(current.clear_delay);
        return;
    }
    // Only the first candidate is considered; no other selector is ever selected.
    const auto& selector = selectors.front();
    const auto player = selector.element().player_info();
    const auto media = std::as_const(selector.element()).media();

    // Paused media are shown if the player's override says so, or else by the global setting; for
    // example, global false with an override of true shows them.
    bool shown = media->playback.playing;
    if (!shown) {
        const auto* override_entry = player_override(settings, player);
        shown = override_entry != nullptr && override_entry->show_paused_media.has_value()
                    ? *override_entry->show_paused_media
                    : settings.presence.show_paused_media;
    }
    // For spotify_player, the podcasts-only and never-podcasts settings can hide media even while
    // they play.
    if (player && player->id() == spotify_player) {
        const bool podcast = media->type == MediaType::Podcast;
        if ((settings.player_settings.spotify_only_show_podcasts && !podcast) ||
            (settings.player_settings.spotify_never_show_podcasts && podcast)) {
            shown = false;
        }
    }
    // Hidden media clear the presence instead of leaving the previous media shown.
    if (!shown) {
        clear_presence(current.clear_delay);
        return;
    }
    // While disconnected, the media is left unselected and the presence is untouched.
    if (!m_presence->connected()) {
        return;
    }

    selector.select();
    // With song information hidden, the media is selected but no amender runs on it.
    if (settings.presence.show_no_song_information) {
        return;
    }
    if (player) {
        // A player with API amenders gets each of them, each followed by after_api_amender, which
        // then decides on the converter or the image proxy.
        const auto [first, last] = player_api_amender_map.equal_range(player->id());
        if (first != last) {
            // The standard promises no order among equal keys of an unordered multimap; ordered by id
            // they run in the order of the table (iTunes before Apple Music).
            std::vector<Amenders> ids;
            for (auto it = first; it != last; ++it) {
                ids.push_back(it->second);
            }
            std::sort(ids.begin(), ids.end());
            for (const auto id : ids) {
                selector.select(pipeline::AmenderSelectionInfo(
                    id, [this](pipeline::PostAmenderSelector& next) { after_api_amender(next); }));
            }
            return;
        }
    }
    if (current_proxy_handler()) { // a program without the content proxy has no such amender
        selector.select(pipeline::AmenderSelectionInfo(Amenders::ImageProxy));
    }
}

void DiscordPresence::after_api_amender(pipeline::PostAmenderSelector& selector) {
    const auto media = std::as_const(selector.element()).media();
    // A GIF cover needs neither conversion nor proxy, so selection ends here.
    if (media->animated_cover_url) {
        const auto format = media->animated_cover_url->format;
        if (format == MediaCoverFormat::Gif) {
            return;
        }
        // A video cover goes to the converter only when the service can read its format and can
        // produce GIF; otherwise the image proxy is tried as for any other media.
        if (helpers::video_cover_input_format(format) != helpers::VideoInputFormat::None &&
            helpers::video_cover_output_format(MediaCoverFormat::Gif) != helpers::VideoOutputFormat::None) {
            selector.select(pipeline::AmenderSelectionInfo(Amenders::VideoCoverConverter));
            return;
        }
    }
    if (current_proxy_handler()) { // a program without the content proxy has no such amender
        selector.select(pipeline::AmenderSelectionInfo(Amenders::ImageProxy));
    }
}

void DiscordPresence::attributes(const pipeline::PipelineElement& element,
                                 pipeline::PipelineAttributesSelector& selector) {
    const auto& presence = options().settings.presence;
    const auto media = element.media();
    // A change in any of these attributes always counts.
    for (const auto attribute : {MediaComparisonAttribute::Title, MediaComparisonAttribute::Artist,
                                 MediaComparisonAttribute::AdditionalArtists,
                                 MediaComparisonAttribute::Playing, MediaComparisonAttribute::CoverUrl,
                                 MediaComparisonAttribute::AnimatedCoverUrl, MediaComparisonAttribute::Url}) {
        selector.select(attribute);
    }
    // The cover image itself is compared only when there is no cover URL or the URL was guessed;
    // otherwise the URL comparison stands in for it.
    if (!media->cover_url || media->cover_url_guessed) {
        selector.select(MediaComparisonAttribute::CoverImage);
    }
    // Position is compared only while playing and when the playback duration is shown.
    if (media->playback.playing && presence.show_playback_duration) {
        selector.select(MediaComparisonAttribute::Position);
    }
    if (presence.show_album_name) {
        selector.select(MediaComparisonAttribute::Album);
    }
    // Duration is compared only for the Listening and Watching activity types.
    if (presence.activity_type == Settings::ActivityType::Listening ||
        presence.activity_type == Settings::ActivityType::Watching) {
        selector.select(MediaComparisonAttribute::Duration);
    }
}

// Declares every amender media() or after_api_amender may select: the proxy, the converter and
// each API amender in the map, where id 8 adds two.
void DiscordPresence::amenders(pipeline::HookSelection& selection) {
    selection.select(Amenders::ImageProxy);
    selection.select(Amenders::VideoCoverConverter);
    for (const auto& [player, amender] : player_api_amender_map) {
        selection.select(amender);
    }
}

void DiscordPresence::operator()(const pipeline::PipelineElement& element) {
    std::lock_guard lock(m_mutex);
    // The options are remembered under the same lock as the media, so queue_current_media
    // reformats with the options this media was last shown with.
    remember_options();
    m_current_media = element.media();
    // While disconnected, the media is only remembered and nothing is queued.
    if (m_presence->connected()) {
        queue_presence_update(m_current_media, options());
    }
}

void DiscordPresence::configured() {
    std::lock_guard lock(m_mutex);
    remember_options();
    // A new configuration reformats the remembered media even while disconnected; delivery then
    // drops the update if there is still no connection.
    if (m_current_media) {
        queue_presence_update(m_current_media, options());
    }
}

void DiscordPresence::queue_current_media() {
    std::lock_guard lock(m_mutex);
    // Both are required, since m_seen_options is only set by operator() or configured().
    if (m_current_media && m_seen_options) {
        queue_presence_update(m_current_media, *m_seen_options);
    }
}

void DiscordPresence::remember_options() {
    m_seen_options = std::make_shared<const DiscordPresenceOptions>(options());
}

void DiscordPresence::queue_presence_update(const std::shared_ptr<const Media>& media,
                                            const DiscordPresenceOptions& current) {
    // Tagged with the generation at queue time; for example, an update queued at 4, followed by a
    // clear that makes it 5, is dropped on delivery because 4 differs from 5.
    auto update = std::make_shared<PresenceUpdate>();
    update->media = media;
    update->info = m_formatter->format(*media, current.settings);
    update->application_id = application_id_for_media(*media, current);
    update->generation = m_generation.load();
    m_limiter->tick(update);
}

void DiscordPresence::presence_update_receiver(const std::vector<std::shared_ptr<PresenceUpdate>>& updates) {
    // The limiter may pass several updates; only the last, the newest, is delivered, and an
    // exception is logged instead of escaping the callback.
    if (updates.empty()) {
        return;
    }
    try {
        perform_presence_update(*updates.back());
    } catch (const std::exception& e) {
        logging::error() << "Discord: Presence update failed: " << e.what();
    }
}

void DiscordPresence::perform_presence_update(PresenceUpdate& update) {
    {
        std::lock_guard lock(m_delivery_mutex);
        // Tested under m_delivery_mutex, the lock clear_presence holds while bumping the
        // generation, so a clear cannot fall between this test and the update.
        if (!m_presence->connected() || update.generation != m_generation.load()) {
            return;
        }
        // Switches the client to the application this media needs; the returned flag is not used
        // here.
        ensure_application_id_for_media(update.application_id);
        m_presence->update(update.info);
    }
    // The callback runs outside the delivery lock.
    if (on_media_active) {
        on_media_active(update.media);
    }
    logging::info() << "Discord: Presence updated: " << to_string(*update.media, true);
}

bool DiscordPresence::ensure_application_id_for_media(const std::string& application_id) {
    // Returns true when the id is already in use; otherwise it sets the new id, logs a reconnect
    // under the new id's player name, and returns false.
    if (m_presence->application_id() == application_id) {
        return true;
    }
    m_presence->application_id(application_id);
    logging::info() << "Discord: Reconnecting" << presence_display_name(true);
    return false;
}

std::string DiscordPresence::application_id_for_media(const Media& media) const {
    return application_id_for_media(media, options());
}

std::string DiscordPresence::application_id_for_media(const Media& media,
                                                      const DiscordPresenceOptions& current) const {
    const auto& settings = current.settings;
    // The user's own application, when the settings name one, stands in for both of ours: our ids
    // name applications of ours only, which a user's Discord client may not know.
    const auto custom_id = settings.custom_discord_application_id();
    // The order of precedence is the custom id, then the configured default, then the
    // constructor's id; for example, no custom id and an empty default give the constructor's id.
    const std::string& default_id = custom_id                                ? *custom_id
                                    : current.default_application_id.empty() ? m_constructor_application_id
                                                                             : current.default_application_id;
    // The podcast id falls back to default_id when a custom id exists or no podcast id is
    // configured.
    const std::string& podcast_id =
        custom_id || current.podcast_application_id.empty() ? default_id : current.podcast_application_id;
    // An id left empty by the options' normalisation (or by a catalogue entry without one) would
    // have the client reconnect for ever: such an id falls back to the default application.
    const auto usable = [&](const std::string& id) -> std::string { return id.empty() ? default_id : id; };

    std::shared_ptr<const PlayerInfo> player;
    // Media without a source, or from a source the manager does not know, use default_id.
    if (m_player_manager && media.source) {
        player = m_player_manager->is_well_known(*media.source);
    }
    if (!player) {
        return default_id;
    }
    // The displayed player can differ from the source player, and its application id is the one
    // used in PlayerName mode; without one, the source player stands in.
    auto shown = display_player_for_media(media, settings);
    if (!shown) {
        shown = player;
    }
    const auto number = player->id();
    // Media from pocket_casts_player count as podcasts whatever their type.
    const bool podcast = media.type == MediaType::Podcast || number == pocket_casts_player;
    // For spotify_player and deezer_player, these settings force the podcast application for
    // podcasts, whatever the display mode.
    if (podcast &&
        ((number == spotify_player && settings.player_settings.spotify_always_use_podcast_activity_name) ||
         (number == deezer_player && settings.player_settings.deezer_always_use_podcast_activity_name))) {
        return podcast_id;
    }

    // The player's override mode wins over the global one; MediaType picks by podcast, PlayerName
    // picks the displayed player's application, and any other mode picks the default.
    auto mode = settings.presence.profile_display_type;
    if (const auto* override_entry = player_override(settings, player);
        override_entry != nullptr && override_entry->profile_display_type.has_value()) {
        mode = *override_entry->profile_display_type;
    }
    switch (mode) {
    case Settings::ProfileStatusDisplayType::MediaType:
        return podcast ? podcast_id : default_id;
    case Settings::ProfileStatusDisplayType::PlayerName:
        return usable(shown->discord_application_id);
    default:
        return default_id;
    }
}

std::shared_ptr<const PlayerInfo> DiscordPresence::display_player_for_media(const Media& media) const {
    return display_player_for_media(media, options().settings);
}

std::shared_ptr<const PlayerInfo> DiscordPresence::display_player_for_media(const Media& media,
                                                                            const Settings& settings) const {
    // Without a manager or a source there is no display player, and null is returned.
    if (!m_player_manager || !media.source) {
        return nullptr;
    }
    return presence::DiscordCorvalaFormatter::display_player(
        *m_player_manager, m_player_manager->is_well_known(*media.source), settings);
}

std::string DiscordPresence::presence_display_name(bool with_parentheses) const {
    if (!m_player_manager) {
        return {};
    }
    // Finds the player whose application id the client is using, for log messages; the result is
    // empty when none matches.
    const auto id = m_presence->application_id();
    for (const auto& player : m_player_manager->players()) {
        if (player->discord_application_id == id) {
            return with_parentheses ? " (" + player->name + ")" : player->name;
        }
    }
    return {};
}

void DiscordPresence::clear_presence(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    // Pending updates are discarded first; bumping the generation under the delivery lock then
    // drops any update already past the limiter.
    m_limiter->clear();
    {
        std::lock_guard delivery_lock(m_delivery_mutex);
        ++m_generation;
        // A negative delay is clamped to zero.
        m_presence->clear(std::max(delay, std::chrono::milliseconds{0}));
    }
    m_current_media.reset();
    if (auto handler = current_proxy_handler()) {
        handler->idle();
    }
    if (on_media_cleared) {
        on_media_cleared();
    }
}

void DiscordPresence::presence_connected() {
    // Connection events arrive on the presence loop (see m_run_requests): the run request goes to
    // its own thread. A copy of the handle, so that the request needs nothing of this object.
    m_run_requests->enqueue([handle = reference_handle()] {
        try {
            handle.request_run(pipeline::HookType::Consumer, Consumers::DiscordPresence);
        } catch (const std::exception& e) {
            logging::error() << "Discord: Could not ask the pipeline to run again: " << e.what();
        }
    });
    if (on_connected) {
        on_connected();
    }
    logging::info() << "Discord: Connected" << presence_display_name(true);
}

void DiscordPresence::presence_disconnected(int code, const std::string& message) {
    // A disconnect stops the content proxy, as disabled() does.
    if (auto handler = current_proxy_handler()) {
        handler->stop();
    }
    if (on_disconnected) {
        on_disconnected();
    }
    logging::info() << "Discord: Disconnected (code " << code << "): " << logging::quoted(message);
}

void DiscordPresence::presence_errored(int code, const std::string& message) {
    logging::error() << "Discord: Error (code " << code << "): " << logging::quoted(message);
}

void DiscordPresence::presence_cleared() {
    logging::info() << "Discord: Presence cleared";
}

} // namespace definitions::consumers
