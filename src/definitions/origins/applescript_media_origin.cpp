/*
 * Keeps one SourceHandle per bundle identifier, the last media each poll thread reported, and the
 * on/off choices held back while the origin is disabled. The origin counts as enabled only while
 * it is active and both pipeline callbacks are set; internal_check_active switches between the two
 * modes, applying or saving player states and adding or removing the workspace launch and
 * termination observers. Poll threads report through handle_media, which resends the full media
 * list, while launches, terminations, registrations and state changes resend the list of running
 * players. Every internal_ helper expects m_mutex to be held.
 */
#include "definitions/origins/applescript_media_origin.h"

#include <stdexcept>
#include <vector>

#include "definitions/origins/applescript_source_handle.h"
#include "platform/workspace.h"
#include "util/logging.h"

namespace definitions::origins {

namespace {

using nadrel::applescript::AutomationState;

// Any AutomationState value other than the three listed maps to Undetermined.
AppleScriptPermission permission_for(AutomationState state) {
    switch (state) {
    case AutomationState::ConsentRequired:
        return AppleScriptPermission::Undecided;
    case AutomationState::Permitted:
        return AppleScriptPermission::Granted;
    case AutomationState::Denied:
        return AppleScriptPermission::Denied;
    default:
        return AppleScriptPermission::Undetermined;
    }
}

// Checked in field order, so with several negative values the first one checked decides the
// message; zero passes each check.
AppleScriptMediaOriginOptions checked(AppleScriptMediaOriginOptions options) {
    if (options.poll_only_interval < 0) {
        throw std::invalid_argument("The poll only interval cannot be negative");
    }
    if (options.poll_extra_interval < 0) {
        throw std::invalid_argument("The poll extra interval cannot be negative");
    }
    if (options.permission_timeout < 0) {
        throw std::invalid_argument("The permission timeout cannot be negative");
    }
    return options;
}

} // namespace

// The options are held in one shared const object that every SourceHandle receives; the target's
// origin pointer is set in the body, once this object exists.
AppleScriptMediaOrigin::AppleScriptMediaOrigin(AppleScriptMediaOriginOptions options)
    : m_options(std::make_shared<const AppleScriptMediaOriginOptions>(checked(options))),
      m_observer_target(std::make_shared<ObserverTarget>()) {
    m_observer_target->origin = this;
}

AppleScriptMediaOrigin::~AppleScriptMediaOrigin() {
    {
        // Waits for a workspace delivery that is already inside the origin.
        std::lock_guard lock(m_observer_target->mutex);
        // From here on a launch or termination delivery finds no origin and does nothing.
        m_observer_target->origin = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        // Observers are removed and every poll thread is asked to stop before join() waits, so the
        // waits can end.
        internal_remove_observer(m_launch_observer);
        internal_remove_observer(m_termination_observer);
        for (const auto& [bundle_id, handle] : m_sources) {
            handle->stop();
        }
    }
    // Called without the origin's lock, since join only takes it briefly to copy the handles and
    // the poll threads' last reports need it.
    join();
    // Released without the origin's lock: a handle whose thread was started meanwhile waits for it, and
    // that thread's last report takes the lock.
    std::unordered_map<std::string, std::shared_ptr<SourceHandle>> sources;
    {
        std::lock_guard lock(m_mutex);
        sources.swap(m_sources);
    }
    sources.clear();
}

// Setting or clearing either callback can change whether the origin should be enabled, so each
// setter, like active(), checks again under the lock.
void AppleScriptMediaOrigin::on_media(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_media_callback = std::move(callback);
    internal_check_active();
}

void AppleScriptMediaOrigin::on_source(SourceCallback callback) {
    std::lock_guard lock(m_mutex);
    m_source_callback = std::move(callback);
    internal_check_active();
}

void AppleScriptMediaOrigin::active(bool active) {
    std::lock_guard lock(m_mutex);
    m_active = active;
    internal_check_active();
}

void AppleScriptMediaOrigin::destroy() {
    std::lock_guard lock(m_mutex);
    for (const auto& [bundle_id, handle] : m_sources) {
        handle->stop();
    }
}

// The handles are copied out so the lock is released before waiting; a handle registered after the
// copy is not waited for.
void AppleScriptMediaOrigin::join() {
    std::vector<std::shared_ptr<SourceHandle>> handles;
    {
        std::lock_guard lock(m_mutex);
        handles.reserve(m_sources.size());
        for (const auto& [bundle_id, handle] : m_sources) {
            handles.push_back(handle);
        }
    }
    for (const auto& handle : handles) {
        handle->join();
    }
}

void AppleScriptMediaOrigin::register_source(const std::string& bundle_id,
                                             applescript::MetadataProperties properties,
                                             std::optional<std::string> notification_name) {
    std::lock_guard lock(m_mutex);
    if (bundle_id.empty()) {
        logging::error() << "AppleScript: Attempted to register a source with an empty bundle identifier";
        return;
    }
    if (m_sources.contains(bundle_id)) {
        logging::error() << "AppleScript: Registering a source again is not supported yet: " << bundle_id;
        return;
    }
    // The handle is built before the scripting interface check and simply dropped when it fails;
    // its media callback captures the raw origin pointer and the identifier by value.
    auto handle = std::make_shared<SourceHandle>(
        bundle_id, properties, std::move(notification_name), m_options,
        [this, bundle_id](MediaPtr media) { handle_media(bundle_id, std::move(media)); });
    if (!handle->application()->scripting_interface_available()) {
        logging::error() << "AppleScript: Application has no scripting interface: " << bundle_id;
        return;
    }
    m_sources.emplace(bundle_id, std::move(handle));
    // While disabled, a new player's default state is recorded as pending, so enabling applies it
    // through the same path as the user's choices.
    if (!m_enabled) {
        m_pending_states.try_emplace(bundle_id, SourceHandle::default_state);
    }
    // The new player only appears in the list if its application already runs.
    internal_notify_sources();
}

void AppleScriptMediaOrigin::source_state(const std::string& bundle_id, bool on) {
    std::lock_guard lock(m_mutex);
    internal_source_state(bundle_id, on);
}

void AppleScriptMediaOrigin::source_state(const SourcePtr& source, bool on) {
    if (!source) {
        logging::error() << "AppleScript: Attempted to set the state of a null media source";
        return;
    }
    std::lock_guard lock(m_mutex);
    // Only the selected player counts; with two or more players the others are ignored after a
    // warning.
    const auto& player = source->selected_player();
    if (player.identifier.interface != MediaInterface::MacMediaRemote) {
        logging::error() << "AppleScript: Attempted to activate a source that is not a bundle identifier: "
                         << player.identifier.id;
        return;
    }
    if (source->players.size() >= 2) {
        logging::warning() << "AppleScript: Activating a source with multiple players: "
                           << player.identifier.id;
    }
    internal_source_state(player.identifier.id, on);
}

void AppleScriptMediaOrigin::read_automation_permission(const std::string& bundle_id,
                                                        PermissionCallback callback) {
    std::lock_guard lock(m_mutex);
    // Both early answers are given at once on the calling thread, with the origin's lock still
    // held.
    if (bundle_id.empty()) {
        logging::error() << "AppleScript: Attempted to read automation permission of a media source with an "
                            "empty bundle identifier";
        callback(AppleScriptPermission::Undetermined);
        return;
    }
    auto it = m_sources.find(bundle_id);
    if (it == m_sources.end()) {
        logging::warning() << "AppleScript: Attempted to read automation permission of a media source that "
                              "is not registered: "
                           << bundle_id;
        callback(AppleScriptPermission::Undetermined);
        return;
    }
    // The answer may come later on another thread, so the callback is moved into the closure
    // rather than referenced.
    it->second->application()->automatable(
        [callback = std::move(callback)](AutomationState state) { callback(permission_for(state)); });
}

// Keeps at most one media per player: a null report erases the entry, a null for a player without
// an entry changes nothing and sends nothing, and anything else inserts or replaces. Example: with
// A and B stored, a null from B leaves only A, and the handler receives a list of one.
void AppleScriptMediaOrigin::handle_media(const std::string& bundle_id, MediaPtr media) {
    std::lock_guard lock(m_mutex);
    // Dropped, not kept: nothing is stored or sent while inactive.
    if (!m_active) {
        return;
    }
    auto it = m_stored_media.find(bundle_id);
    if (it == m_stored_media.end()) {
        if (!media) {
            return;
        }
        m_stored_media.emplace(bundle_id, std::move(media));
    } else if (media) {
        it->second = std::move(media);
    } else {
        m_stored_media.erase(it);
    }
    internal_notify_media();
}

void AppleScriptMediaOrigin::application_launched(const std::string& bundle_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_sources.find(bundle_id);
    if (it == m_sources.end()) {
        return;
    }
    logging::info() << "AppleScript: Application detected: " << bundle_id;
    // The handle learns the running state first, then the list is rebuilt, asking each application
    // afresh whether it runs.
    it->second->running(true);
    internal_notify_sources();
}

void AppleScriptMediaOrigin::application_terminated(const std::string& bundle_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_sources.find(bundle_id);
    if (it == m_sources.end()) {
        return;
    }
    logging::info() << "AppleScript: Application terminated: " << bundle_id;
    it->second->running(false);
    internal_notify_sources();
}

bool AppleScriptMediaOrigin::internal_should_be_enabled() const {
    return m_active && m_media_callback && m_source_callback;
}

void AppleScriptMediaOrigin::internal_check_active() {
    const bool should_be_enabled = internal_should_be_enabled();
    if (should_be_enabled && !m_enabled) {
        logging::info() << "AppleScript: Enabled";
        // Pending choices are applied before the observers are added and before m_enabled is set;
        // entries for identifiers no longer in m_sources are skipped.
        for (const auto& [bundle_id, on] : m_pending_states) {
            if (auto it = m_sources.find(bundle_id); it != m_sources.end()) {
                it->second->state(on);
            }
        }
        m_pending_states.clear();
        internal_register_termination_observer();
        internal_register_launch_observer();
        m_enabled = true;
        internal_notify_sources();
    } else if (!should_be_enabled && m_enabled) {
        for (const auto& [bundle_id, handle] : m_sources) {
            // Every current state is saved before any player is switched off, and try_emplace
            // keeps a choice already pending. Example: with A on and B off, pending becomes {A:
            // true, B: false}, both handles go off, and the next enable switches A back on.
            m_pending_states.try_emplace(bundle_id, handle->state());
        }
        for (const auto& [bundle_id, handle] : m_sources) {
            handle->state(false);
        }
        logging::info() << "AppleScript: Disabled";
        internal_remove_observer(m_launch_observer);
        internal_remove_observer(m_termination_observer);
        m_enabled = false;
        internal_notify_sources();
    }
}

void AppleScriptMediaOrigin::internal_source_state(const std::string& bundle_id, bool on) {
    if (bundle_id.empty()) {
        logging::error()
            << "AppleScript: Attempted to set the state of a media source with an empty bundle identifier";
        return;
    }
    auto it = m_sources.find(bundle_id);
    if (it == m_sources.end()) {
        logging::error()
            << "AppleScript: Attempted to set the state of a media source that is not registered: "
            << bundle_id;
        return;
    }
    // While disabled the choice only overwrites the pending entry, leaving the handle untouched
    // until enabling.
    if (m_enabled) {
        it->second->state(on);
    } else {
        m_pending_states[bundle_id] = on;
    }
    internal_notify_sources();
}

void AppleScriptMediaOrigin::internal_notify_media() {
    if (!m_media_callback) {
        logging::warning() << "AppleScript: Cannot notify media without a media handler";
        return;
    }
    // With an empty store the handler still gets an empty list, which is how the disappearance of
    // the last media is reported.
    std::vector<MediaPtr> media;
    media.reserve(m_stored_media.size());
    for (const auto& [bundle_id, item] : m_stored_media) {
        media.push_back(item);
    }
    m_media_callback(std::move(media));
}

// Builds new MediaSource objects every time, one per registered application that reports running,
// named by that application's name; the order follows the unordered map.
void AppleScriptMediaOrigin::internal_notify_sources() {
    if (!m_source_callback) {
        return;
    }
    std::vector<SourcePtr> sources;
    for (const auto& [bundle_id, handle] : m_sources) {
        const auto& application = handle->application();
        if (application->running()) {
            sources.push_back(std::make_shared<const media::MediaSource>(
                media::MediaPlayer(MediaInterface::MacMediaRemote, bundle_id, application->name())));
        }
    }
    m_source_callback(std::move(sources));
}

void AppleScriptMediaOrigin::internal_register_launch_observer() {
    // Does nothing when already registered; a refused registration leaves the pointer null, so the
    // next enable tries again.
    if (m_launch_observer) {
        return;
    }
    logging::info() << "AppleScript: Receiving notifications for launching applications";
    m_launch_observer = register_bundle_identifier_observer(
        platform::Workspace::shared().notification_center(),
        std::string(platform::workspace_did_launch_application_notification),
        [target = m_observer_target](const std::string& bundle_id) {
            std::lock_guard lock(target->mutex);
            if (target->origin != nullptr) {
                target->origin->application_launched(bundle_id);
            }
        });
}

void AppleScriptMediaOrigin::internal_register_termination_observer() {
    if (m_termination_observer) {
        return;
    }
    logging::info() << "AppleScript: Receiving notifications for terminating applications";
    m_termination_observer = register_bundle_identifier_observer(
        platform::Workspace::shared().notification_center(),
        std::string(platform::workspace_did_terminate_application_notification),
        [target = m_observer_target](const std::string& bundle_id) {
            std::lock_guard lock(target->mutex);
            if (target->origin != nullptr) {
                target->origin->application_terminated(bundle_id);
            }
        });
}

void AppleScriptMediaOrigin::internal_remove_observer(
    std::shared_ptr<applescript::detail::OpaqueNotificationObserver>& observer) {
    if (observer) {
        // remove() is called explicitly so the registration ends here even if another owner still
        // holds the observer.
        observer->remove();
        observer.reset();
    }
}

} // namespace definitions::origins
