/*
 * Builds, runs and tears down the application object. The constructor sets up Qt, the log, the
 * locale and default documents without reading any document. run loads the documents and the
 * catalogue, builds the tray and the pipeline, starts the player update thread and runs the event
 * loop, then stops everything in a set order. A SIGUSR1 reloads and other watched signals exit;
 * both go through the event loop's exit code. The data directory is resolved once, narrowed to the
 * owner, and cached for every thread.
 */
#include "app/application.h"

#include <clocale>
#include <csignal>
#include <iostream>
#include <mutex>

#include <QDir>
#include <QMenu>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/endpoints.h"
#include "app/process_setup.h"
#include "app/unix_signals.h"
#include "config/serializer.h"
#include "definitions/hook_ids.h"
#include "online/activity_report.h"
#include "online/analytics.h"
#include "online/https_fetch.h"
#include "online/main_thread_context.h"
#include "online/news_feed.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/settings/settings_window.h"
#include "ui/tray_menu.h"
#include "util/logging.h"
#include "util/mac/system_helpers.h"
#include "util/safe_thread.h"

namespace {

constexpr unsigned log_line_limit = 256;

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      m_main_thread(online::MainThreadContext::create()),
      m_network_cancellation(std::make_shared<online::Cancellation>()),
      m_players(std::make_shared<PlayerManager>()),
      m_settings(std::make_shared<SettingsManager<Settings>>()),
      m_stats(std::make_shared<SettingsManager<Stats>>()),
      m_sharing_policy(std::make_shared<ConfigSettingsSharingPolicy>(m_players, m_settings)),
      m_application_icon(":icons/logo-app-circle.png"),
      m_player_icons(std::make_shared<PlayerIcons>()),
      m_theme_observer(std::make_unique<components::system_theme::observer>()),
      m_icon_registry(std::make_unique<components::qt::icon_registry>()),
      m_last_detection(std::make_shared<LastDetection>()) {
    m_theme_observer->poll();
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
    // From here on, Qt's own messages go through the program's handler.
    qInstallMessageHandler(qt_message_handler);

    const auto log_file = get_log_filename();
    // Written before the log moves into the file, so that whoever started the program sees it.
    logging::info() << "Writing logs to file: " << log_file.string();
    logging::Logger::open_log_file(log_file, log_line_limit);
    // Arguments are handled after the log file is open, so the invalid-argument line lands in the
    // file.
    handle_args(argc, argv);
    logging::info() << "Application startup, version " << version_text;
    app::apply_endpoint_overrides();
    init_locale();
    init_documents();
    init_online_services();

    // SIGUSR1 ends the loop with the reload exit code; any other signal the watcher reports ends
    // it with 0.
    m_signals = std::make_unique<app::UnixSignalWatcher>([this](int number) {
        if (number == SIGUSR1) {
            logging::info() << "Reload requested by signal " << number;
            reload_application();
        } else {
            logging::info() << "Exit requested by signal " << number;
            // Not quit(): Qt first offers it to every window as a close, and one that asks before it
            // closes (an urgent news popup) would keep a logout or a service manager waiting on the
            // user. exit() also ends the loops of open dialogs; on_exit runs all the same.
            QCoreApplication::exit(0);
        }
    });
}

Application::~Application() {
    // The context is closed first so that work posted from other threads stops reaching this
    // object. Downloads are then cancelled so the update thread can finish before the join.
    m_main_thread->close();
    m_network_cancellation->cancel();
    // The check is needed because run() may never have started the thread, and a thread that run()
    // already joined is no longer joinable.
    if (m_player_update_thread.joinable()) {
        m_player_update_thread.join();
    }
    // The pipeline's threads call into this object: they end before any member goes.
    m_pipeline.reset();
}

void Application::init_locale() {
    // The empty name takes the environment's locale first, so a failure below still leaves the
    // user's locale in place.
    std::setlocale(LC_ALL, "");
    try {
        const std::string country = util::mac::iso_alpa2_country_code().value_or("?");
        const std::string identifier = util::mac::locale_identifier();
        // The accepted name may differ from the identifier asked for; the log line then names
        // both.
        const std::string accepted = set_utf8_locale(LC_ALL, identifier.c_str());
        auto line = logging::info();
        line << "Using locale " << accepted << " (" << country << ")";
        if (accepted != identifier) {
            line << " instead of the default " << identifier;
        }
    } catch (const std::exception& e) {
        logging::error() << "Failed to set UTF-8 locale: " << e.what();
        // A null name only queries the current locale, and the query itself can return null.
        const char* current = std::setlocale(LC_ALL, nullptr);
        logging::info() << "Falling back to default locale " << (current != nullptr ? current : "(none)");
    }
}

void Application::init_documents() {
    // Each document gets its defaults, serializer and path here; run() reads the files later
    // through load_config.
    m_stats->set_value(Stats{});
    m_stats->set_serializer(std::make_shared<JsonVersionedConfigSerializer<Stats>>(2));
    m_stats->set_path(get_stats_filename());
    m_settings->set_value(Settings{});
    m_settings->set_serializer(std::make_shared<JsonVersionedConfigSerializer<Settings>>(2));
    m_settings->set_path(get_settings_filename());
}

void Application::handle_args(int argc, char** argv) {
    // argv[0] is the program itself, so a count of 1 or less means no arguments were given.
    if (argc <= 1) {
        return;
    }
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            joined += ' ';
        }
        joined += argv[i];
    }
    // Two or more arguments take the plural, e.g. "a b" logs "Invalid arguments: a b".
    logging::error() << "Invalid argument" << (argc == 2 ? "" : "s") << ": " << joined;
}

std::filesystem::path Application::get_data_dir() {
    // The static mutex guards the cache across threads; only the first caller creates the
    // directory.
    static std::mutex mutex;
    static std::filesystem::path cached;
    std::lock_guard lock(mutex);
    if (!cached.empty()) {
        return cached;
    }
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Goes up one level from Qt's app data location and picks a sibling folder by a fixed name;
    // cleanPath then removes the "..".
    const QString path = QDir(QDir(location).filePath("..")).absoluteFilePath("Corvala");
    const QString clean = QDir::cleanPath(path);
    if (!QDir().mkpath(clean)) {
        // qFatal ends the process, so nothing below runs without a directory.
        qFatal("Cannot determine app data location");
    }
    // Logs, settings and credentials are the user's alone.
    std::error_code error;
    const std::filesystem::path created = clean.toStdString();
    const auto permissions = std::filesystem::status(created, error).permissions();
    // Only when group or other bits are set is the mode narrowed to owner read, write and execute,
    // e.g. 0755 becomes 0700. When the status cannot be read, the mode is left as it is.
    if (!error && (permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) !=
                      std::filesystem::perms::none) {
        std::filesystem::permissions(created, std::filesystem::perms::owner_all, error);
    }
    // The path is cached only on success, so every later caller on any thread gets the same value
    // without touching the disk.
    cached = clean.toStdString();
    return cached;
}

std::filesystem::path Application::get_log_filename() {
    return get_data_dir() / "presence.log";
}

std::filesystem::path Application::get_settings_filename() {
    return get_data_dir() / "settings.json";
}

std::filesystem::path Application::get_stats_filename() {
    return get_data_dir() / "stats.json";
}

void Application::post(std::function<void()> work) const {
    m_main_thread->post(std::move(work));
}

void Application::reload_application() {
    // main() tells a reload from a normal quit by this exit code.
    QCoreApplication::exit(reload_exit_code);
}

void Application::reload_application_and_open_settings() {
    QCoreApplication::exit(reload_and_open_settings_exit_code);
}

int Application::run() {
    // Settings load before the translations, which take the configured language. Statistics load
    // after the UI is built.
    load_config(*m_settings, true, m_keep_settings_file);
    load_players(false);
    load_player_icons();
    load_translations();
    init_ui();
    load_config(*m_stats, false, m_keep_stats_file);
    track_version();
    sanitize_settings();
    init_tzdata();
    report_anonymous_activity();
    send_new_version_launched_event();
    // An Arabic or Hebrew interface is laid out right to left.
    if (const QString language = m_translator.language(); language == "ar" || language == "he") {
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    }
    initialize_pipeline();

    // The flag is copied under the settings mutex because the sharing policy reads the same value
    // on the pipeline's thread.
    bool enabled = false;
    {
        std::lock_guard lock(m_settings->mutex());
        enabled = m_settings->value().enabled;
    }
    // m_presence_enabled starts false, so this branch runs only when the settings say enabled. It
    // then switches the pipeline's consumer hook to match.
    if (m_presence_enabled != enabled) {
        m_presence_enabled = enabled;
        ui_update_state();
        if (!m_presence_enabled) {
            m_current_media.reset();
        }
        m_pipeline->global_hook_state(definitions::Consumers::DiscordPresence, m_presence_enabled);
        ui_update_state();
    }
    // A disabled presence is still switched off explicitly, not just left at its starting state.
    if (!m_presence_enabled) {
        disable_discord_presence();
    }
    ui_update_state();
    ui_show_tray_icon();
    if (m_open_settings_at_start) {
        ui_create_or_activate_settings_window();
    }

    // The update thread starts only once the pipeline and the tray exist, because it posts UI work
    // that uses them.
    m_player_update_thread = util::safe_thread("app-player-update-thread", [this] { update_players(); });
    ui_post_start_sequence();
    m_pipeline->active(true);
    // Blocks until exit() or quit() ends the loop; a reload is also just an exit code here.
    const int exit_code = QApplication::exec();

    // Closing the context first means work posted during shutdown, for instance by the update
    // thread, no longer runs.
    m_main_thread->close();
    if (m_news_timer) {
        m_news_timer->stop();
    }
    // Closed by now (a reload or quit closes every window), but its deletion may still be queued.
    delete m_settings_window.data();
    if (m_tray_icon) {
        m_tray_icon->setVisible(false);
    }
    m_pipeline->active(false);
    // Cancelling the downloads lets the update thread end, so the join below returns.
    m_network_cancellation->cancel();
    m_player_update_thread.join();
    // The pipeline goes only after the update thread has ended, and before the members its threads
    // call into.
    m_pipeline.reset();
    logging::info() << "Application exit";
    std::cerr.flush();
    return exit_code;
}

void Application::on_exit() {
    logging::info() << "Application exiting";
    // Nothing the program downloads is worth a wait at quit.
    m_network_cancellation->cancel();
    save_stats();
    QApplication::closeAllWindows();
    // The menus are closed in a separate pass after the windows.
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            menu->close();
        }
    }
    // The error stream is flushed so the last log lines are out before the event loop ends.
    std::cerr.flush();
}
