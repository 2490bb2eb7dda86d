/*
 * Keeps the list of running applications that the workspace reports. Applications registered by
 * process id through launch_application are merged with the MPRIS media players of one followed
 * D-Bus session bus. Launches, terminations and player changes post a launch or terminate
 * notification on the listing's center after the listing's mutex is released. A SessionBusFollower
 * owns a thread with a Qt event loop, and on it SessionPlayers watches bus names, asks each player
 * for its process id and Identity, and only then lists it. The shared workspace follows the
 * environment's bus once per Qt application object and drops the follower through a post routine
 * when that object goes.
 */
#include "platform/workspace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "platform/bundle.h"

namespace platform {

namespace {

// What the workspace lists, shared with the thread that follows a session bus.
struct Listing {
    LocalNotificationCenter center;
    mutable std::mutex mutex;
    // Keyed by process id, so listings come in a stable order.
    std::map<std::int32_t, RunningApplication> applications;
    // The media players of the followed session bus, by bus name.
    std::map<std::string, RunningApplication> session_applications;
};

// Declared ahead so that State can hold it; its definition comes before ~Workspace, where the
// unique_ptr needs the complete type.
class SessionBusFollower;

} // namespace

struct Workspace::State {
    Listing listing;
    // Lock order: follow_mutex, then the listing's mutex.
    std::mutex follow_mutex;
    // Null while no bus is followed; resetting it joins the bus thread and reports that bus's
    // players terminated before the reset returns.
    std::unique_ptr<SessionBusFollower> follower;
    // Whether the current Qt application object stops the following when it goes.
    bool stops_with_application = false;
    // Whether the environment's bus was looked for under the current Qt application object.
    std::atomic<bool> environment_followed{false};
};

namespace {

// A bus name must be strictly longer than this prefix to count as a player.
constexpr std::string_view mpris_prefix = "org.mpris.MediaPlayer2.";
// Passed to every asynchronous call; a timeout reaches the reply handler as an error reply.
constexpr int call_timeout_ms = 2000;

// Set only by shared(); application_ending, a plain function for qAddPostRoutine, finds the shared
// workspace through it, and follow_session_bus uses it to tell the shared workspace from other
// instances.
Workspace* shared_workspace = nullptr;

// The name keys are left out when their values are absent; the process id key is always set.
Dictionary user_info_of(const RunningApplication& application) {
    Dictionary info;
    if (application.bundle_identifier) {
        info.set(std::string(application_bundle_identifier_key), *application.bundle_identifier);
    }
    if (application.localized_name) {
        info.set(std::string(application_name_key), *application.localized_name);
    }
    info.set(std::string(application_process_identifier_key), application.process_identifier);
    return info;
}

// The caller holds the listing's mutex. Registered applications come first in process-id order,
// then players in bus-name order, and the stable sort keeps that order among equal ids: a
// registered pid 40 and a player with pid 40 list the registered one first.
std::vector<RunningApplication> merged(const Listing& state) {
    std::vector<RunningApplication> result;
    result.reserve(state.applications.size() + state.session_applications.size());
    for (const auto& [pid, application] : state.applications) {
        result.push_back(application);
    }
    for (const auto& [name, application] : state.session_applications) {
        result.push_back(application);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const RunningApplication& a, const RunningApplication& b) {
                         return a.process_identifier < b.process_identifier;
                     });
    return result;
}

// The now-playing adapter's player table, which names the players' bundle identifiers: MPRIS player
// names (in lower case) to bundle identifiers. Empty, after a warning, when it cannot be read.
std::map<std::string, std::string> read_player_table() {
    // Read again for each SessionPlayers, that is for each bus that is followed.
    const auto path = bundle::private_frameworks_path() / "SystemMediaAdapter.framework" / "Resources" /
                      "mpris_players.json";
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Workspace: the player table %s cannot be read", qPrintable(file.fileName()));
        return {};
    }
    const auto document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        qWarning("Workspace: the player table %s is not a JSON object", qPrintable(file.fileName()));
        return {};
    }
    std::map<std::string, std::string> table;
    const auto object = document.object();
    // Only string values are taken; keys are lower-cased, so two keys differing only in case share
    // one entry, and the later in the object's order wins.
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (entry.value().isString()) {
            table[entry.key().toLower().toStdString()] = entry.value().toString().toStdString();
        }
    }
    return table;
}

// The bare prefix, with nothing after it, is not a player.
bool is_player_name(const QString& bus_name) {
    return bus_name.size() > static_cast<qsizetype>(mpris_prefix.size()) &&
           bus_name.startsWith(
               QLatin1String(mpris_prefix.data(), static_cast<qsizetype>(mpris_prefix.size())));
}

// "org.mpris.MediaPlayer2.firefox.instance_1_84" is the player "firefox".
std::string player_name(const std::string& bus_name) {
    // With no dot after the prefix, find gives npos and the whole rest is kept:
    // "org.mpris.MediaPlayer2.vlc" is "vlc".
    const auto name = bus_name.substr(mpris_prefix.size());
    return name.substr(0, name.find('.'));
}

// The session bus that the environment names. Addresses that would start a bus of their own
// ("autolaunch:" and the like) are left out: the workspace only joins a session that exists.
std::optional<std::string> environment_session_bus() {
    std::string address;
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"); value != nullptr) {
        address = value;
    }
    // An unset or empty variable falls back to the runtime directory's "bus", but only when a
    // socket is there.
    if (address.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') {
            return std::nullopt;
        }
        const auto socket = std::filesystem::path(runtime) / "bus";
        // The error_code form keeps is_socket from throwing when the path cannot be inspected.
        std::error_code error;
        if (!std::filesystem::is_socket(socket, error)) {
            return std::nullopt;
        }
        return "unix:path=" + socket.string();
    }
    std::string usable;
    std::size_t start = 0;
    // Splits on ';'. Using <= also visits the entry after the last separator, and an empty entry
    // (as with a trailing ';') is skipped. "A;autolaunch:;B" becomes "A;B".
    while (start <= address.size()) {
        auto end = address.find(';', start);
        if (end == std::string::npos) {
            end = address.size();
        }
        const auto entry = address.substr(start, end - start);
        if (!entry.empty() && !entry.starts_with("autolaunch:") && !entry.starts_with("unixexec:") &&
            !entry.starts_with("launchd:")) {
            usable += (usable.empty() ? "" : ";") + entry;
        }
        start = end + 1;
    }
    // An address made only of excluded entries gives no bus, so nothing is followed.
    return usable.empty() ? std::nullopt : std::optional<std::string>(usable);
}

} // namespace

namespace detail {

// The media players of one bus, kept in the workspace's listing. Lives on the follower's thread and
// is only used there.
class SessionPlayers final : public QObject {
    Q_OBJECT

public:
    // The signal is connected before ListNames is sent, so a name that appears in between is still
    // seen, by the signal or by the list.
    SessionPlayers(Listing& state, const QDBusConnection& bus)
        : m_state(state),
          m_bus(bus),
          m_table(read_player_table()) {
        // Every owner change: match rules cannot select a name prefix here.
        m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                      SLOT(name_owner_changed(QString, QString, QString)));
        // Names that were there before the watch began.
        auto list = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
        // An error or timeout of ListNames is ignored; later owner changes still arrive through
        // the signal.
        on_reply(list, [this](const QDBusMessage& reply) {
            const auto arguments = reply.arguments();
            if (reply.type() != QDBusMessage::ReplyMessage || arguments.isEmpty()) {
                return;
            }
            for (const auto& name : arguments.front().toStringList()) {
                // A name already asked for or already listed, for example through the signal that
                // raced the list, is not asked for again.
                if (is_player_name(name) && !known(name.toStdString())) {
                    appeared(name.toStdString());
                }
            }
        });
    }

    // Everything this bus contributed leaves the listing, as terminated applications.
    ~SessionPlayers() override {
        // Runs on the follower's thread, so no reply handler can run while this body does.
        m_bus.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                         SLOT(name_owner_changed(QString, QString, QString)));
        // Emptying the pending names makes current() false for any handler still queued, so
        // nothing more is listed.
        m_pending.clear();
        std::map<std::string, RunningApplication> gone;
        {
            std::lock_guard lock(m_state.mutex);
            // Swapped out under the lock and reported after it: the listing has no players left
            // before the notifications go out.
            gone.swap(m_state.session_applications);
        }
        for (const auto& [name, application] : gone) {
            m_state.center.post(std::string(workspace_did_terminate_application_notification),
                                user_info_of(application));
        }
    }

    SessionPlayers(const SessionPlayers&) = delete;
    SessionPlayers& operator=(const SessionPlayers&) = delete;

private Q_SLOTS:
    // A name passed to a new owner has both owners set: it is first removed and reported, then
    // asked for anew.
    void name_owner_changed(const QString& name, const QString& old_owner, const QString& new_owner) {
        if (!is_player_name(name)) {
            return;
        }
        if (!old_owner.isEmpty()) {
            vanished(name.toStdString());
        }
        if (!new_owner.isEmpty()) {
            appeared(name.toStdString());
        }
    }

private:
    // Calls `handle` with the reply, an error or a timeout included, on this thread (through its event
    // loop), unless the players go first.
    template <typename Handle>
    void on_reply(const QDBusMessage& call, Handle handle) {
        // The watcher's parent and the connection's context are both m_context, so deleting the
        // players deletes the watchers and stops the handlers.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, call_timeout_ms), &m_context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
                         [handle = std::move(handle)](QDBusPendingCallWatcher* finished) {
                             // deleteLater rather than delete, since the watcher is still emitting
                             // this signal.
                             finished->deleteLater();
                             const auto reply = finished->reply();
                             handle(reply);
                         });
    }

    // Pending names are this thread's own; only the listed players need the lock.
    bool known(const std::string& name) const {
        if (m_pending.contains(name)) {
            return true;
        }
        std::lock_guard lock(m_state.mutex);
        return m_state.session_applications.contains(name);
    }

    // A player is listed once its process id and its own name (or the failure to get it) are known.
    void appeared(const std::string& name) {
        // Each asking gets a new number. If a name appears (1), vanishes and appears again (2),
        // the late replies of asking 1 fail current(name, 1) and are dropped.
        const auto generation = ++m_generation;
        m_pending[name] = generation;
        auto pid_call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        pid_call << QString::fromStdString(name);
        on_reply(pid_call, [this, name, generation](const QDBusMessage& reply) {
            // Also false once vanished() has erased the name, so a player that left during the
            // calls is never listed.
            if (!current(name, generation)) {
                return;
            }
            const auto arguments = reply.arguments();
            // A failed reply, a pid of 0 or one above the 32-bit signed range drops the name
            // without listing it; a later owner change may ask again.
            const auto pid = arguments.isEmpty() ? 0U : arguments.front().toUInt();
            if (reply.type() != QDBusMessage::ReplyMessage || pid == 0 ||
                pid > static_cast<unsigned>(std::numeric_limits<std::int32_t>::max())) {
                m_pending.erase(name);
                return;
            }
            // The player's own name, read through the standard properties interface.
            auto identity_call = QDBusMessage::createMethodCall(
                QString::fromStdString(name), QStringLiteral("/org/mpris/MediaPlayer2"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            identity_call << QStringLiteral("org.mpris.MediaPlayer2") << QStringLiteral("Identity");
            on_reply(identity_call, [this, name, generation, pid](const QDBusMessage& identity_reply) {
                if (!current(name, generation)) {
                    return;
                }
                std::optional<std::string> identity;
                if (identity_reply.type() == QDBusMessage::ReplyMessage &&
                    !identity_reply.arguments().isEmpty()) {
                    // The property arrives wrapped in a QDBusVariant; an empty text counts as no
                    // name.
                    const auto text =
                        qvariant_cast<QDBusVariant>(identity_reply.arguments().front()).variant().toString();
                    if (!text.isEmpty()) {
                        identity = text.toStdString();
                    }
                }
                // Listed even when the Identity call failed; listed() then uses the player name.
                listed(name, static_cast<std::int32_t>(pid), std::move(identity));
            });
        });
    }

    bool current(const std::string& name, std::uint64_t generation) const {
        const auto entry = m_pending.find(name);
        return entry != m_pending.end() && entry->second == generation;
    }

    // The bundle identifier is the table's entry for the lower-cased player name, else the player
    // name; the display name is the Identity, else the player name.
    // "org.mpris.MediaPlayer2.Firefox.instance_1" is looked up as "firefox".
    void listed(const std::string& name, std::int32_t pid, std::optional<std::string> identity) {
        m_pending.erase(name);
        const auto player = player_name(name);
        const auto entry = m_table.find(QString::fromStdString(player).toLower().toStdString());
        RunningApplication application{pid, entry != m_table.end() ? entry->second : player,
                                       identity ? std::move(identity) : std::optional<std::string>(player)};
        {
            std::lock_guard lock(m_state.mutex);
            // Replaces any entry already listed under this bus name.
            m_state.session_applications[name] = application;
        }
        m_state.center.post(std::string(workspace_did_launch_application_notification),
                            user_info_of(application));
    }

    void vanished(const std::string& name) {
        // Erasing the pending name cancels an asking still in progress.
        m_pending.erase(name);
        std::optional<RunningApplication> application;
        {
            std::lock_guard lock(m_state.mutex);
            // Taken out under the lock; a name that was never listed posts nothing.
            auto node = m_state.session_applications.extract(name);
            if (!node.empty()) {
                application = std::move(node.mapped());
            }
        }
        if (application) {
            m_state.center.post(std::string(workspace_did_terminate_application_notification),
                                user_info_of(*application));
        }
    }

    // The workspace's listing; State declares the follower after the listing, so the follower and
    // these players are destroyed first.
    Listing& m_state;
    QDBusConnection m_bus;
    const std::map<std::string, std::string> m_table;
    // Parent and context of every reply watcher: they go with the players.
    QObject m_context;
    // Names whose process id or name is still asked for, with the number of the latest asking.
    std::map<std::string, std::uint64_t> m_pending;
    // Only grows; each appeared() takes the next number.
    std::uint64_t m_generation = 0;
};

} // namespace detail

namespace {

// Follows one session bus on its own thread, which runs a Qt event loop for the bus's replies and
// signals.
class SessionBusFollower {
public:
    // Returns once the bus is connected, or could not be; see `connected`.
    SessionBusFollower(Listing& state, std::string address) : m_state(state), m_address(std::move(address)) {
        // Gives every follower's connection its own name, since connectToBus with a name still in
        // use returns that existing connection.
        static std::atomic<int> counter{0};
        m_connection_name = QStringLiteral("corvala-workspace-%1").arg(++counter);
        std::promise<bool> connected;
        auto result = connected.get_future();
        m_thread = std::thread([this, promise = std::move(connected)]() mutable { run(std::move(promise)); });
        // Blocks until run() reports whether the bus could be joined.
        m_connected = result.get();
    }

    // Stops following: the players of the bus are reported terminated before this returns.
    ~SessionBusFollower() {
        {
            std::lock_guard lock(m_mutex);
            // If run() has not stored its loop yet, it sees m_stop and skips exec(); otherwise the
            // queued quit runs on the loop's own thread.
            m_stop = true;
            if (m_loop != nullptr) {
                QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
            }
        }
        // run() destroys the players on its thread before returning, so their terminations are
        // posted before the join ends.
        m_thread.join();
    }

    SessionBusFollower(const SessionBusFollower&) = delete;
    SessionBusFollower& operator=(const SessionBusFollower&) = delete;

    bool connected() const { return m_connected; }

private:
    void run(std::promise<bool> connected) {
        // Made on the bus thread, so it processes that thread's events, the reply watchers' and
        // the bus signals' included.
        QEventLoop loop;
        {
            // The bus object lives in this block, so no copy of it remains when disconnectFromBus
            // runs.
            auto bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), m_connection_name);
            if (!bus.isConnected()) {
                qWarning("Workspace: cannot connect to the session bus %s: %s", m_address.c_str(),
                         qPrintable(bus.lastError().message()));
                connected.set_value(false);
            } else {
                // Constructed before the promise is fulfilled, so the watch and ListNames have
                // started when the constructor returns; destroyed at the end of this block, on
                // this thread.
                detail::SessionPlayers players(m_state, bus);
                bool run_loop = false;
                {
                    std::lock_guard lock(m_mutex);
                    if (!m_stop) {
                        m_loop = &loop;
                        run_loop = true;
                    }
                }
                connected.set_value(true);
                if (run_loop) {
                    loop.exec();
                }
                // Cleared under the lock before the loop is destroyed, so the destructor never
                // queues a quit to a gone loop.
                std::lock_guard lock(m_mutex);
                m_loop = nullptr;
            }
        }
        QDBusConnection::disconnectFromBus(m_connection_name);
    }

    Listing& m_state;
    const std::string m_address;
    QString m_connection_name;
    bool m_connected = false;
    std::mutex m_mutex;
    QEventLoop* m_loop = nullptr;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

Workspace::Workspace() : m_state(new State) {}

Workspace::~Workspace() {
    delete m_state;
}

// Never destroyed, like the system's own workspace object, so that late observers never meet a dead one.
Workspace& Workspace::shared() {
    // Created once, even under concurrent first calls, and never deleted.
    static auto* workspace = [] {
        auto* created = new Workspace;
        shared_workspace = created;
        return created;
    }();
    // Tried on every call, so the bus is followed once a Qt application object exists; after that
    // the atomic flag makes this cheap.
    workspace->follow_environment_session_bus();
    return *workspace;
}

// Runs as the Qt application object goes: the bus's thread and connection must not outlive it. A later
// application object follows its environment's bus again.
void Workspace::application_ending() {
    // Nothing to stop when the shared workspace was never made.
    if (shared_workspace == nullptr) {
        return;
    }
    auto& state = *shared_workspace->m_state;
    std::lock_guard follow_lock(state.follow_mutex);
    state.follower.reset();
    state.stops_with_application = false;
    // Cleared so that shared(), under a later application object, follows its environment's bus
    // again and registers this routine again.
    state.environment_followed = false;
}

void Workspace::follow_environment_session_bus() {
    // Without an application object the flag stays false, so a later call tries again; the
    // exchange lets only one caller go on.
    if (m_state->environment_followed.load() || QCoreApplication::instance() == nullptr) {
        return;
    }
    if (m_state->environment_followed.exchange(true)) {
        return;
    }
    // With no usable address the flag stays set, so the environment is not read again under this
    // application object.
    if (auto address = environment_session_bus()) {
        follow_session_bus(std::move(*address));
    }
}

bool Workspace::follow_session_bus(std::optional<std::string> address) {
    std::lock_guard follow_lock(m_state->follow_mutex);
    // The old follower is dropped first, so a failed new one leaves no bus followed; an empty
    // address stops following and counts as success.
    m_state->follower.reset();
    if (!address) {
        return true;
    }
    if (QCoreApplication::instance() == nullptr) {
        qWarning("Workspace: a session bus can only be followed while a Qt application object exists");
        return false;
    }
    auto follower = std::make_unique<SessionBusFollower>(m_state->listing, std::move(*address));
    // A follower that could not connect is destroyed here, which joins its thread.
    if (!follower->connected()) {
        return false;
    }
    m_state->follower = std::move(follower);
    // Registered once per application object and only for the shared workspace; other workspaces
    // keep their followers until they are told otherwise.
    if (this == shared_workspace && !m_state->stops_with_application) {
        m_state->stops_with_application = true;
        qAddPostRoutine(&Workspace::application_ending);
    }
    return true;
}

NotificationCenter& Workspace::notification_center() {
    return m_state->listing.center;
}

std::vector<RunningApplication> Workspace::running_applications() const {
    std::lock_guard lock(m_state->listing.mutex);
    return merged(m_state->listing);
}

// Registered applications are found by key first; players are then scanned in bus-name order and
// the first with the id is returned.
std::optional<RunningApplication> Workspace::running_application(std::int32_t process_identifier) const {
    std::lock_guard lock(m_state->listing.mutex);
    if (auto it = m_state->listing.applications.find(process_identifier);
        it != m_state->listing.applications.end()) {
        return it->second;
    }
    for (const auto& [name, application] : m_state->listing.session_applications) {
        if (application.process_identifier == process_identifier) {
            return application;
        }
    }
    return std::nullopt;
}

std::vector<RunningApplication> Workspace::running_applications(std::string_view bundle_identifier) const {
    std::lock_guard lock(m_state->listing.mutex);
    auto result = merged(m_state->listing);
    // An application without a bundle identifier never matches.
    std::erase_if(result, [&](const RunningApplication& application) {
        return application.bundle_identifier != bundle_identifier;
    });
    return result;
}

bool Workspace::is_running(std::string_view bundle_identifier) const {
    return !running_applications(bundle_identifier).empty();
}

void Workspace::launch_application(RunningApplication application) {
    // Ids must be above zero and unique among registered applications; players are not checked.
    // Nothing is posted when this throws.
    if (application.process_identifier <= 0) {
        throw std::invalid_argument("The process identifier must be above 0");
    }
    {
        std::lock_guard lock(m_state->listing.mutex);
        if (!m_state->listing.applications.emplace(application.process_identifier, application).second) {
            throw std::invalid_argument("The process identifier is in use");
        }
    }
    m_state->listing.center.post(std::string(workspace_did_launch_application_notification),
                                 user_info_of(application));
}

// Only registered applications can be removed here; an unknown id, or a player's id, gives false
// and posts nothing.
bool Workspace::terminate_application(std::int32_t process_identifier) {
    RunningApplication application;
    {
        std::lock_guard lock(m_state->listing.mutex);
        auto node = m_state->listing.applications.extract(process_identifier);
        if (node.empty()) {
            return false;
        }
        application = std::move(node.mapped());
    }
    m_state->listing.center.post(std::string(workspace_did_terminate_application_notification),
                                 user_info_of(application));
    return true;
}

// Removes registered applications only, without posting notifications; the followed bus's players
// stay listed.
void Workspace::reset() {
    std::lock_guard lock(m_state->listing.mutex);
    m_state->listing.applications.clear();
}

} // namespace platform

#include "workspace.moc"
