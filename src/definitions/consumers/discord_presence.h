#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "definitions/common/latest_playing_order.h"
#include "definitions/consumers/discord_presence_options.h"
#include "definitions/helpers/proxy_control.h"
#include "definitions/hook_ids.h"
#include "media/media.h"
#include "media/player_info.h"
#include "media/player_manager.h"
#include "pipeline/hook.h"
#include "presence/discord_corvala_formatter.h"
#include "presence/discord_presence.h"
#include "presence/discord_presence_info.h"
#include "util/thread_pool.h"
#include "util/tick_frequency_limiter.h"

namespace definitions::consumers {

// The Discord application under which podcasts are shown when the profile shows the media type.
inline constexpr std::string_view PODCAST_DISCORD_APPLICATION_ID = "1100000000000000003";

// The pacing of the consumer. The defaults are the production values; tests shorten them.
struct DiscordPresenceTiming {
    // At most this many updates per time frame are sent at once; more wait for the frame to pass.
    std::uint64_t tick_limit = 2;
    std::chrono::milliseconds tick_time_frame{5000};
    // At most this many deliveries to Discord per time frame.
    std::uint64_t delivery_limit = 5;
    std::chrono::milliseconds delivery_time_frame{20000};
    // How often the presence loop delivers Discord's events and performs due clears.
    std::chrono::milliseconds loop_interval{500};
};

// The pipeline's consumer that shows the selected media item as the user's Discord activity: it picks
// the item and the amenders that complete it, formats it, rate-limits the updates, chooses the Discord
// application for it and hands it to the presence connection; when nothing is to be shown it clears
// the activity after the options' delay.
//
// Threads: the pipeline's threads call the pipeline-facing operations (always under the hook's own
// mutex, except the after-amender follow-up, which only reads its element); the limiter's thread
// delivers updates and fires on_media_active; the presence loop's thread delivers Discord's events
// and fires on_connected and on_disconnected; on_media_cleared fires on the pipeline thread that
// cleared. The four callbacks are set before the pipeline is activated and must return quickly.
class DiscordPresence final
    : public pipeline::ConfigurableConsumer<DiscordPresenceOptions, common::LatestPlayingOrder> {
public:
    using Timing = DiscordPresenceTiming;

    // One formatted update waiting in the limiter.
    struct PresenceUpdate {
        std::shared_ptr<const Media> media;
        presence::DiscordPresenceInfo info;
        // The Discord application to show it under, chosen with the options that formatted it.
        std::string application_id;
        // The clear count when it was queued: an update older than the latest clear is stale.
        std::uint64_t generation = 0;
    };

    using MediaCallback = std::function<void(const std::shared_ptr<const Media>& media)>;
    using EventCallback = std::function<void()>;

    // Music-service amenders per well-known player number, in the order they are requested.
    static const std::unordered_multimap<std::uint32_t, Amenders> player_api_amender_map;

    // Does not connect; enabling the hook does. Both option ids start as `application_id`.
    DiscordPresence(std::string application_id, std::shared_ptr<PlayerManager> player_manager,
                    Timing timing = {});
    // Stops the limiter (undelivered updates are dropped), the presence loop and the proxy handler.
    ~DiscordPresence() override;

    std::size_t id() const override { return static_cast<std::size_t>(Consumers::DiscordPresence); }

    void enabled() override;
    void disabled() override;
    void media(std::vector<pipeline::PipelineElementSelector>& selectors) override;
    void attributes(const pipeline::PipelineElement& element,
                    pipeline::PipelineAttributesSelector& selector) override;
    void amenders(pipeline::HookSelection& selection) override;
    void operator()(const pipeline::PipelineElement& element) override;
    void configured() override;

    // Replaces the proxy handler (may be null). Any thread.
    void proxy_handler(std::shared_ptr<helpers::ProxyControl> handler);

    // Starts the presence connection and its loop thread, once however often it is called.
    void connect_presence();
    // Stops the presence connection and joins its loop thread, when it runs.
    void disconnect_presence();
    // Formats the current item again with the options last seen by the pipeline, as configured() does.
    void queue_current_media();

    // The Discord application for a media item under the current options. Under the hook's mutex
    // (or before the hook is registered), since it reads the options.
    std::string application_id_for_media(const Media& media) const;
    // The player the media item is shown as (the settings' player mapping applied); null when the
    // catalogue does not know its source. Same contract as application_id_for_media.
    std::shared_ptr<const PlayerInfo> display_player_for_media(const Media& media) const;

    MediaCallback on_media_active;
    EventCallback on_media_cleared;
    EventCallback on_connected;
    EventCallback on_disconnected;

private:
    using Limiter = TickFrequencyLimiter<std::shared_ptr<PresenceUpdate>, std::chrono::milliseconds>;

    // Both with m_mutex held; the second also under the hook's mutex.
    void queue_presence_update(const std::shared_ptr<const Media>& media,
                               const DiscordPresenceOptions& options);
    void remember_options();
    // The public forms' work, on options the caller holds steady.
    std::string application_id_for_media(const Media& media, const DiscordPresenceOptions& current) const;
    std::shared_ptr<const PlayerInfo>
    display_player_for_media(const Media& media, const SettingsConfigVersion<1>& settings) const;

    void presence_update_receiver(const std::vector<std::shared_ptr<PresenceUpdate>>& updates);
    void perform_presence_update(PresenceUpdate& update);
    // Returns true when the presence connection was already under `application_id`.
    bool ensure_application_id_for_media(const std::string& application_id);
    std::string presence_display_name(bool with_parentheses) const;
    void clear_presence(std::chrono::milliseconds delay);
    void after_api_amender(pipeline::PostAmenderSelector& selector);
    std::shared_ptr<helpers::ProxyControl> current_proxy_handler() const;

    void presence_connected();
    void presence_disconnected(int code, const std::string& message);
    void presence_errored(int code, const std::string& message);
    void presence_cleared();

    const Timing m_timing;
    const std::string m_constructor_application_id;

    // Lock order, outermost first: m_lifecycle_mutex and m_mutex (never held together); then
    // m_delivery_mutex; then the presence connection's own lock; m_proxy_mutex and the limiter's lock
    // are leaves.
    std::mutex m_mutex; // the consumer lock: guards the members down to m_generation
    std::shared_ptr<const Media> m_current_media;
    // The options as the pipeline last showed them to the consumer, for queue_current_media().
    std::shared_ptr<const DiscordPresenceOptions> m_seen_options;
    std::atomic<std::uint64_t> m_generation{0}; // written under m_mutex and m_delivery_mutex

    // Held while an update is checked and handed to the presence connection, and while a clear is
    // requested, so that an update queued before a clear never lands after it.
    std::mutex m_delivery_mutex;

    std::shared_ptr<presence::DiscordCorvalaFormatter> m_formatter;
    std::shared_ptr<PlayerManager> m_player_manager;
    std::unique_ptr<presence::DiscordPresence> m_presence;

    mutable std::mutex m_proxy_mutex;
    std::shared_ptr<helpers::ProxyControl> m_proxy_handler;

    std::mutex m_lifecycle_mutex; // guards m_presence_thread
    std::thread m_presence_thread;
    std::atomic<bool> m_presence_running{false};

    // Asks the pipeline to run again when Discord connects. Connection events arrive on the presence
    // loop, which disabled() joins while the pipeline holds its locks: the request must not wait for
    // those locks on that thread.
    std::unique_ptr<ThreadPool> m_run_requests;
    // Last, so that it stops first: its thread delivers into everything above.
    std::unique_ptr<Limiter> m_limiter;
};

} // namespace definitions::consumers
