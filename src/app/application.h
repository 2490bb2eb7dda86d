#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <QTranslator>

#include "config/configuration_manager.h"
#include "config/media_sharing_policy.h"
#include "config/settings_config_version.h"
#include "config/stats_config_version.h"
#include "definitions/hook_ids.h"
#include "media/media.h"
#include "media/player_manager.h"
#include "online/changelog.h"
#include "online/news_entry_info.h"
#include "online/news_events.h"
#include "pipeline/media_state.h"
#include "pipeline/pipeline.h"
#include "ui/components/system_theme.h"
#include "util/semver.h"

class QSystemTrayIcon;
class QAction;
class QMenu;
class QTimer;
class SettingsWindow;

namespace components::qt {
class icon_registry;
}
namespace definitions::origins {
class AppleScriptMediaOrigin;
enum class AppleScriptPermission : std::int32_t;
} // namespace definitions::origins
namespace online {
class ActivityReporter;
class AnalyticsSender;
class Cancellation;
class ChangelogCache;
class MainThreadContext;
class NewsFeed;
class NewsFeedCache;
} // namespace online
namespace ui {
class ChangelogWindow;
class TrayMenu;
} // namespace ui

namespace app {
class UnixSignalWatcher;
} // namespace app

// The program's Qt application object and the owner of everything that lives for one run: the
// documents, the players registry, the pipeline, the tray. main() builds one per run and builds a new
// one for every in-process reload.
//
// Threads: everything here belongs to the Qt main thread (the "UI thread") unless its line says
// otherwise. Other threads hand work to it with post(), which runs it in posting order.
// The member functions are defined in files by concern, in the order of the groups below.
class Application : public QApplication {
    Q_OBJECT

public:
    using Settings = SettingsConfigVersion<1>;
    using Stats = StatsConfigVersion<1>;
    using SettingsManagerPtr = std::shared_ptr<SettingsManager<Settings>>;
    using StatsManagerPtr = std::shared_ptr<SettingsManager<Stats>>;
    // Catalogue id to the player's tray icon. Entries are only ever added.
    using PlayerIcons = std::unordered_map<std::string, std::shared_ptr<QIcon>>;
    // Catalogue id to when the player last played in this run.
    using LastDetection = std::unordered_map<std::string, std::chrono::system_clock::time_point>;

    static constexpr const char* version_text = "2.3.2";
    static constexpr int reload_exit_code = 1234;
    static constexpr int reload_and_open_settings_exit_code = 1235;

    // ---- Construction, run and shutdown (application.cpp) ----

    // Sets up Qt, the log (trimmed, appended to), the locale and the default documents; reads no file
    // but the log.
    Application(int& argc, char** argv);
    ~Application() override;

    // Loads the documents, builds the tray and the pipeline, runs the event loop and shuts everything
    // down again; returns the event loop's exit code.
    int run();
    // main() sets it before run() for a reload that asked for the settings window.
    void set_open_settings_at_start(bool open) { m_open_settings_at_start = open; }
    // End the event loop with the reload exit codes.
    void reload_application();
    void reload_application_and_open_settings();
    // Hands `work` to the UI thread, behind everything posted before. Any thread. Work posted after
    // the event loop has ended never runs.
    void post(std::function<void()> work) const;

    // The data directory (created private on first use, then cached for the whole process) and the
    // files in it. Any thread.
    static std::filesystem::path get_data_dir();
    static std::filesystem::path get_log_filename();
    static std::filesystem::path get_settings_filename();
    static std::filesystem::path get_stats_filename();
    // Logs command-line arguments as invalid; they change nothing.
    static void handle_args(int argc, char** argv);

    // ---- Configuration files (configuration_files.cpp) ----

    // Normalise and write "settings.json" / write "stats.json"; failures are logged.
    void save_settings();
    void save_stats();
    // Reconciles the settings with the catalogue, migrates the legacy application id, saves.
    void sanitize_settings();

    const SettingsManagerPtr& settings_manager() const { return m_settings; }
    const StatsManagerPtr& stats_manager() const { return m_stats; }
    const std::shared_ptr<PlayerManager>& players() const { return m_players; }
    const std::shared_ptr<ConfigSettingsSharingPolicy>& sharing_policy() const { return m_sharing_policy; }
    bool first_start() const { return m_first_start.load(); }
    bool new_version_launched() const { return m_new_version_launched.load(); }
    const std::optional<semver::version>& last_used_version() const { return m_last_used_version; }

    // ---- Pipeline assembly and settings (pipeline_assembly.cpp, pipeline_settings.cpp) ----

    // Builds the pipeline, its hooks and the origin the settings choose; replaces an earlier one.
    void initialize_pipeline();
    // Pushes one settings document into the assembled pipeline: hook switches at once, options as
    // queued configuration jobs.
    void ui_update_pipeline_settings(const Settings& settings);
    void enable_discord_presence();
    void disable_discord_presence();
    pipeline::Pipeline* pipeline() const { return m_pipeline.get(); }
    // The settings' own Discord application when it is a decimal number (anything else is logged),
    // else the built-in one.
    static std::string discord_application_id(const Settings& settings);
    const std::shared_ptr<definitions::origins::AppleScriptMediaOrigin>& automation_origin() const {
        return m_automation_origin;
    }

    // ---- Pipeline and consumer events (pipeline_events.cpp) ----

    // Called on the consumer's and the pipeline's threads; each copies what it needs and posts.
    void on_media_active(const std::shared_ptr<const Media>& media);
    void on_media_cleared();
    void on_connected();
    void on_disconnected();
    void on_media_detected(const pipeline::MediaView& view);
    void on_source_detected(const pipeline::SourceView& view);

    void ui_on_media_active(const std::shared_ptr<const Media>& media);
    void ui_on_media_cleared();
    void ui_on_connected();
    void ui_on_disconnected();

    // ---- Tray icon, menu and presence state (tray_menu.cpp, tray_state.cpp) ----

    void init_ui();
    // Redraws the tray icon, the tooltips, the presence switch, the status line and the player rows.
    void ui_update_state();
    // Switches the Discord consumer on or off; with `persist` also the "enabled" setting.
    void set_presence_state(bool enabled, bool persist);
    void toggle_presence(bool persist);
    // "Corvala", or "Corvala", a line feed and the text.
    void ui_set_tray_tooltip(const std::string& text);
    bool presence_enabled() const { return m_presence_enabled; }
    bool discord_connected() const { return m_discord_connected; }
    const std::shared_ptr<const Media>& current_media() const { return m_current_media; }
    ui::TrayMenu* tray_menu() const { return m_tray_menu.get(); }
    QSystemTrayIcon* tray_icon() const { return m_tray_icon.get(); }

    // ---- Themes (theme.cpp) ----

    // Derives the tray icon theme and the app theme from the settings and the system, and applies them.
    void ui_update_theme();
    void ui_update_theme(components::system_theme::theme tray_icon_theme,
                         components::system_theme::theme app_theme);
    void ui_theme_change_handler(components::system_theme::theme, components::system_theme::theme);
    // Whether the program's own windows use the dark theme.
    bool ui_is_dark_theme() const;
    const QPalette& ui_palette() const { return m_palette; }
    components::qt::icon_registry& icon_registry() const { return *m_icon_registry; }
    const QIcon& application_icon() const { return m_application_icon; }

    // ---- Translations (translations.cpp) ----

    // Installs the translation of the configured language, else of the first system language that
    // has one (English needs none); a configured language that is not bundled is dropped from the
    // settings. Saves the settings.
    void load_translations();
    // The language of the translation, empty when there is none.
    QString ui_language() const { return m_translator.language(); }

    // ---- Time-zone data (tzdata.cpp) ----

    // Installs the embedded time-zone database into "tzdata/" when its release differs from the
    // installed one, and checks that the date library can tell the current zone; raises
    // tzdata_installed() then. Failures are logged.
    void init_tzdata();

    // ---- Players catalogue and icons (players_catalogue.cpp) ----

    // The data directory's "assets" folder, created on first use.
    static std::filesystem::path get_assets_dir(bool create);
    // Fills the registry from the embedded catalogue or from "assets/players.json", falling back to
    // the embedded one. Any thread.
    void load_players(bool from_resource);
    // Parses one catalogue and swaps it in; false, with the registry unchanged, when it fails. Any
    // thread.
    bool set_players(const std::string& text);
    // Adds the tray icon of every catalogue player that has none yet.
    void load_player_icons();
    // The body of "app-player-update-thread": the catalogue from the live server, then the tray
    // icons it names; the UI work is posted. Quit cancels its downloads.
    void update_players();
    // Downloads the catalogue, checks it whole and only then replaces "assets/players.json". Throws
    // util::exception (or the download's errors) when anything fails.
    void save_players_from_remote();
    // Brings the icon files in "assets/" up to date and deletes stale ones; throws only when the
    // folder cannot be listed.
    void save_player_icons_from_remote();
    // Downloads one icon (https only, size-capped, checked against the checksum when there is one)
    // into `file`; failures are logged. Whether the file now holds the icon.
    bool save_player_icon_from_remote(const std::string& url, const std::filesystem::path& file,
                                      const std::optional<std::string>& md5);
    const std::shared_ptr<PlayerIcons>& player_icons() const { return m_player_icons; }
    const std::shared_ptr<LastDetection>& last_detection() const { return m_last_detection; }

    // ---- Players in the tray (tray_players.cpp) ----

    // The sources the pipeline reported: learns the players' application names, then updates the
    // players section.
    void
    ui_on_sources_detected(const std::vector<std::pair<pipeline::OriginPtr, pipeline::SourcePtr>>& sources);
    // Logs and records the players this process has not seen before.
    void stats_save_new_players(const std::vector<media::MediaPlayer>& players);
    // Rebuilds the players section of the tray menu when the set of reported catalogue players changed.
    void ui_on_players_changed(const std::vector<media::MediaPlayer>& players);
    // Check mark, icon and label of every player row.
    void ui_update_players();
    // A click on a player row, and the choice it stores.
    void toggle_player(const media::MediaPlayer& player, const std::shared_ptr<QAction>& action,
                       bool checked);
    void handle_player_state(const media::MediaPlayer& player, bool enabled);
    // The players first seen by this process while this application exists.
    const std::vector<Stats::DiscoveredPlayer>& detected_players() const { return m_detected_players; }

    // ---- Automation permission of automated players (automation_permission.cpp) ----

    // Asks the automation origin whether the player may be automated, and switches the player off
    // (or on again) by the answer. Answers are counted per player: only the newest of each counts.
    void ui_check_applescript_permission(const media::MediaPlayer& player);
    // The window that explains a denied permission.
    void ui_show_automation_denied_hint(const media::MediaPlayer& player);

    // ---- Settings window (settings_window.cpp) ----

    // Raises the open settings window, or builds one from the current settings and shows it.
    void ui_create_or_activate_settings_window();
    SettingsWindow* settings_window() const;
    // While one of the program's dialogs is visible the program is a foreground application; after
    // the last one it is a menu-bar application again.
    void hint_window_opened();
    void hint_window_closed();
    // The visible top-level dialogs.
    static int count_open_windows();

    // ---- News (news.cpp) ----

    // Loads the current news entry and shows it as the tray hint and, when due, as a popup. None when
    // a load is already running (a popup or download spins a local event loop), else whether a popup
    // decision was reached. Failures are logged (and sent as "error" events with `send_errors`).
    std::optional<bool> ui_load_and_show_latest_news_entry_once_safe(online::NewsEventPoint point, bool modal,
                                                                     bool send_errors, bool force,
                                                                     bool hint_only);
    bool ui_load_and_show_latest_news_entry_once(online::NewsEventPoint point, bool modal, bool send_errors,
                                                 bool force, bool hint_only);
    void show_latest_news_entry_tray_hint();
    void ui_reset_latest_news_entry_tray_hint();
    bool show_last_loaded_news_entry_popup(online::NewsEventPoint point, bool modal);
    // The user asks for the news: shows it, or says that there is none.
    void show_latest_news_or_empty_hint();
    // The daily check.
    void ui_start_news_timer();
    // A news analytics event on a thread of its own, once per process as the news events filter says.
    void send_news_analytics_event_detached(std::optional<std::int32_t> news_id, const std::string& kind,
                                            nlohmann::json metadata);
    const std::shared_ptr<const NewsEntryInfo>& latest_news() const { return m_latest_news; }
    const std::vector<std::shared_ptr<QAction>>& news_hint_entries() const { return m_news_hint_entries; }

    // ---- Online services and the windows they lead to (online_services.cpp, analytics.cpp,
    //      notifications.cpp, update_check.cpp, changelog.cpp, help_menu.cpp) ----
    // Detached threads never hold this object: they hold copies and the online context, through which
    // their results reach the main thread only while this application lives.

    using NewsEventPoint = online::NewsEventPoint;
    using ChangelogInfo = online::ChangelogInfo;
    using ChangelogWidget = ui::ChangelogWindow;

    // Whether ".corvala-dnt" is in the home folder; looked at once per process. Any thread.
    static bool dnt();
    // Sends one analytics event on a thread of its own (nothing with do-not-track). Any thread.
    void send_analytics_event_detached(std::string event, std::string metadata) const;
    // At most once per UTC day: a page view and the activity event, on a detached thread.
    void report_anonymous_activity();
    // Set once the time-zone data is installed; until then no time zone is asked for. Any thread.
    const std::shared_ptr<std::atomic<bool>>& tzdata_installed() const { return m_tzdata_installed; }

    // Starts the start-notification thread: the first-start window, or the update check and then
    // "What's new?" and the reminders.
    void ui_show_start_notifications();
    void show_first_start_info();
    void show_discord_invite_notification();
    void show_donate_notification();
    // A newer release: the tray's update entries (once per process) and the update popup.
    void ui_on_update_available(const std::string& version);

    // The changelog windows: the update popup, "What's new?" after an upgrade, and the whole
    // "Changelog". A request while the document is being fetched is shown after it.
    void show_changelog(const ChangelogInfo& info);
    void show_update_available_changelog(const std::string& version);
    void show_new_version_launch_changelog();
    void show_entire_changelog();
    std::string changelog_message_stylesheet(const ChangelogInfo& info) const;
    const std::shared_ptr<ChangelogWidget>& changelog_widget() const { return m_changelog_widget; }
    const std::shared_ptr<ChangelogWidget>& update_changelog_widget() const {
        return m_update_changelog_widget;
    }

    // The tray's Help submenu, the about window, and what they link to.
    QMenu* help_menu() const { return m_help_menu.get(); }
    void open_about_window();
    std::string get_players_submit_url() const;
    std::optional<std::string> get_license_file_url() const;
    // Marks the paragraphs right to left when the interface runs right to left.
    QString fix_rtl(const QString& html) const;

private:
    // Runs inside the event loop when it is about to end: saves the statistics, closes the windows.
    void on_exit();

    // Construction steps.
    void init_locale();
    void init_documents();

    // Configuration files.
    template <typename T>
    void load_config(SettingsManager<T>& manager, bool log_missing, bool& keep_file);
    void track_version();

    // Automation permission.
    void ui_apply_applescript_permission(const media::MediaPlayer& player,
                                         definitions::origins::AppleScriptPermission answer);

    // Online services.
    void init_online_services();
    void send_new_version_launched_event();
    void ui_post_start_sequence();
    QMenu* populate_help_menu();
    online::NewsFeed news_feed() const;
    // Whether a window opened.
    bool show_changelog_now(const ChangelogInfo& info);
    // Makes the settings window's "View changelog" usable again, when the window is open.
    void ui_reset_view_changelog_button();

    // Tray.
    void init_tray_menu();
    void ui_show_tray_icon();
    void ui_set_media(const Media& media);
    void ui_tray_menu_before_show();
    void ui_tray_menu_before_hide();
    void set_light_palette();
    void set_dark_palette();
    void apply_palette(const QPalette& palette, const QString& menu_style_sheet);

    // ---- State, in construction order (the destructor tears down in reverse) ----

    // Start-up and shutdown.
    QTranslator m_translator;
    std::atomic<bool> m_first_start{false};          // any thread reads
    std::atomic<bool> m_new_version_launched{false}; // any thread reads
    std::optional<semver::version> m_last_used_version;
    // What other threads, detached ones among them, hold in place of this object to post work to the
    // main thread. Closed when the event loop has ended and at the latest when this object goes.
    std::shared_ptr<online::MainThreadContext> m_main_thread;
    std::unique_ptr<app::UnixSignalWatcher> m_signals;
    // Every download of this application; cancelled when the event loop is about to end. Any thread.
    std::shared_ptr<online::Cancellation> m_network_cancellation;
    std::thread m_player_update_thread;

    // Pipeline. Built by initialize_pipeline(), destroyed at the end of run(). The automation origin,
    // when the settings chose it, is shared with the pipeline.
    std::unique_ptr<pipeline::Pipeline> m_pipeline;
    std::shared_ptr<definitions::origins::AppleScriptMediaOrigin> m_automation_origin;
    // The enrichment amenders that stay off whatever the settings say: their credentials are missing.
    std::vector<definitions::Amenders> m_amenders_without_credentials;

    // Tray: the icon, its menu and the widgets that take the palette's menu style sheet.
    std::shared_ptr<QSystemTrayIcon> m_tray_icon;
    std::unique_ptr<ui::TrayMenu> m_tray_menu;
    std::vector<QPointer<QWidget>> m_menus;
    QPalette m_palette;
    bool m_menu_deactivated_app = false;

    // The players section of the tray menu: one row per catalogue player reported last, and every
    // player identifier behind them.
    struct TrayEntry {
        media::MediaPlayer player; // named as the catalogue names it
        std::shared_ptr<QAction> action;
    };
    std::vector<TrayEntry> m_tray_entries;
    std::unordered_set<media::MediaPlayerIdentifier> m_shown_players;

    // Presence state shown by the tray.
    bool m_presence_enabled = false;
    bool m_discord_connected = false;
    std::shared_ptr<const Media> m_current_media;

    // Documents and catalogue. The settings value is shared with the sharing policy, which reads it
    // on the pipeline's loop thread: hold the settings manager's mutex() around every use.
    std::shared_ptr<PlayerManager> m_players; // any thread
    SettingsManagerPtr m_settings;
    StatsManagerPtr m_stats;
    std::shared_ptr<ConfigSettingsSharingPolicy> m_sharing_policy;
    // Set when a broken document could not be moved aside: it is then never saved over.
    bool m_keep_settings_file = false;
    bool m_keep_stats_file = false;

    QIcon m_application_icon;
    std::shared_ptr<PlayerIcons> m_player_icons;
    std::unique_ptr<components::system_theme::observer> m_theme_observer;
    std::unique_ptr<components::qt::icon_registry> m_icon_registry;
    std::vector<Stats::DiscoveredPlayer> m_detected_players;
    std::shared_ptr<LastDetection> m_last_detection;
    bool m_open_settings_at_start = false;
    // The newest permission query per automated player, of a switch-on and of a source report.
    std::unordered_map<std::string, std::uint64_t> m_toggle_requests;
    std::unordered_map<std::string, std::uint64_t> m_permission_requests;

    // The open settings window; it has no parent and is deleted when it finishes.
    QPointer<SettingsWindow> m_settings_window;

    // News: the entry of the last load that had one, the tray hint's entries (the Dismiss entry also
    // on its own), and the guards against re-entered loads and a second popup (loads and popups spin
    // local event loops).
    std::unique_ptr<online::NewsFeed> m_news_feed;
    std::shared_ptr<const NewsEntryInfo> m_latest_news;
    std::vector<std::shared_ptr<QAction>> m_news_hint_entries;
    std::shared_ptr<QAction> m_news_dismiss_entry;
    std::atomic<bool> m_news_popup_open{false};
    std::atomic<bool> m_news_busy{false};
    std::unique_ptr<QTimer> m_news_timer;

    // Online services. The caches are the process's (they outlive reloads).
    std::shared_ptr<std::atomic<bool>> m_tzdata_installed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const online::AnalyticsSender> m_analytics;
    std::unique_ptr<online::ActivityReporter> m_activity_reporter;
    std::shared_ptr<online::NewsFeedCache> m_news_cache;
    std::shared_ptr<online::ChangelogCache> m_changelog_cache;

    // The Help submenu (in the tray menu) and the actions it shows, kept for the life of the menu.
    std::unique_ptr<QMenu> m_help_menu;
    std::vector<std::shared_ptr<QAction>> m_menu_actions;

    // Update entries in the tray, and the open changelog windows: the update popup, and the last
    // other one. Requests that came while the document was being fetched wait in line.
    std::shared_ptr<QAction> m_update_hint_action;
    std::shared_ptr<QAction> m_update_download_action;
    std::shared_ptr<ChangelogWidget> m_update_changelog_widget;
    std::shared_ptr<ChangelogWidget> m_changelog_widget;
    bool m_changelog_loading = false;
    std::vector<ChangelogInfo> m_changelog_queue;
};
