#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "definitions/origins/applescript/metadata_properties.h"
#include "definitions/origins/applescript/opaque_notification_observer.h"
#include "media/media.h"
#include "media/media_source.h"
#include "pipeline/media_origin.h"

namespace definitions::origins {

// The automation permission as the user interface shows it.
enum class AppleScriptPermission : std::int32_t {
    Undetermined = 0,
    Undecided = 1,
    Granted = 2,
    Denied = 3,
};

struct AppleScriptMediaOriginOptions {
    // Milliseconds between reads of a player whose notification cannot wake its poll thread.
    std::int64_t poll_only_interval = 2000;
    // Milliseconds between reads of a player whose notification also wakes its poll thread.
    std::int64_t poll_extra_interval = 5000;
    // Read the title again after each read and read once more when it changed.
    bool check_consistency = true;
    // Milliseconds a poll thread waits for the automation permission answer; no answer by then counts as
    // an undetermined one, so an answer that never comes cannot hold a player for ever.
    std::int64_t permission_timeout = 10000;
};

// Polls scriptable players (Spotify, Apple Music) through Apple events, one poll thread for each player
// that is switched on and whose application runs, and reports every time the complete list of current
// media and of running players.
//
// Threads: the pipeline's (callbacks, active, destroy, join), the user interface's (register_source,
// source_state, read_automation_permission), the workspace's notification delivery and the poll threads
// (handle_media). The pipeline's callbacks are called with the origin's lock held and must not call back.
class AppleScriptMediaOrigin final : public pipeline::PipelineMediaOrigin {
public:
    class SourceHandle;
    using MediaPtr = std::shared_ptr<const Media>;
    using SourcePtr = std::shared_ptr<const media::MediaSource>;
    using PermissionCallback = std::function<void(AppleScriptPermission)>;

    // Throws std::invalid_argument "The poll only interval cannot be negative", then "The poll extra
    // interval cannot be negative", then "The permission timeout cannot be negative".
    explicit AppleScriptMediaOrigin(AppleScriptMediaOriginOptions options);
    ~AppleScriptMediaOrigin() override;

    AppleScriptMediaOrigin(const AppleScriptMediaOrigin&) = delete;
    AppleScriptMediaOrigin& operator=(const AppleScriptMediaOrigin&) = delete;

    void on_media(MediaCallback callback) override;
    void on_source(SourceCallback callback) override;
    void active(bool active) override;
    // Asks every poll thread to stop; the players stay switched on.
    void destroy() override;
    // Waits for every poll thread to end, without the origin's lock (their last reports need it).
    void join() override;

    // A player that cannot be registered (empty or known identifier, no scripting interface) is logged and
    // left out.
    void register_source(const std::string& bundle_id, applescript::MetadataProperties properties,
                         std::optional<std::string> notification_name = std::nullopt);
    // Switches a player on or off; while the origin is not enabled the choice is kept for later.
    void source_state(const std::string& bundle_id, bool on);
    void source_state(const SourcePtr& source, bool on);
    // Always answers exactly once: at once, on this thread, for a player it cannot ask about; otherwise
    // later on another thread.
    void read_automation_permission(const std::string& bundle_id, PermissionCallback callback);

    // A poll thread's report; null when the player has no media. Dropped while the origin is inactive.
    void handle_media(const std::string& bundle_id, MediaPtr media);
    void application_launched(const std::string& bundle_id);
    void application_terminated(const std::string& bundle_id);

private:
    // What the workspace observers reach the origin through: a delivery already under way when the
    // origin goes must find it gone, not freed.
    struct ObserverTarget {
        std::mutex mutex;
        AppleScriptMediaOrigin* origin = nullptr;
    };

    bool internal_should_be_enabled() const;
    void internal_check_active();
    void internal_source_state(const std::string& bundle_id, bool on);
    void internal_notify_media();
    void internal_notify_sources();
    void internal_register_launch_observer();
    void internal_register_termination_observer();
    static void
    internal_remove_observer(std::shared_ptr<applescript::detail::OpaqueNotificationObserver>& observer);

    const std::shared_ptr<const AppleScriptMediaOriginOptions> m_options;

    // Lock order: an observer target's mutex, then the origin's lock, then a player's handle lock, then
    // that player's application mutex. Poll threads report with no lock held.
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<SourceHandle>> m_sources;
    std::unordered_map<std::string, MediaPtr> m_stored_media;
    bool m_active = false;
    bool m_enabled = false;
    std::unordered_map<std::string, bool> m_pending_states;
    MediaCallback m_media_callback;
    SourceCallback m_source_callback;
    std::shared_ptr<applescript::detail::OpaqueNotificationObserver> m_launch_observer;
    std::shared_ptr<applescript::detail::OpaqueNotificationObserver> m_termination_observer;
    const std::shared_ptr<ObserverTarget> m_observer_target;
};

} // namespace definitions::origins
