#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "ui/settings/settings_window.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;

namespace test {

using Settings = SettingsConfigVersion<1>;
using Stats = StatsConfigVersion<1>;

// Delivers everything posted so far, deferred deletions included, until nothing is left.
void settle();

// A catalogue of a few players: services (spotify, deezer, apple-music), local players (mpv, vlc,
// cider showing as apple-music or rhythm), spotube (standing in for spotify, deezer and an unknown player)
// and one whose name holds markup and an ampersand.
std::shared_ptr<PlayerManager> make_settings_catalogue();

// The application's side of a settings window: real managers saving settings.json and stats.json
// into a temporary folder (settings normalised first, as the application saves them), and
// callbacks that count their calls.
class SettingsWindowHarness {
public:
    SettingsWindowHarness();
    ~SettingsWindowHarness();

    Settings& settings() { return settings_manager->value(); }
    Stats& stats() { return stats_manager->value(); }

    // Options wired to this harness; tests may change them before open().
    SettingsWindowOptions options();
    // Constructs and shows the window (closing one opened before).
    SettingsWindow& open(SettingsWindowOptions options);
    SettingsWindow& open() { return open(options()); }
    SettingsWindow* window() { return m_window.get(); }
    void close_window() { m_window.reset(); }

    // Saves both documents as the application does at start-up.
    void save_all();
    nlohmann::json saved_settings() const;
    nlohmann::json saved_stats() const;

    // Shows a category ("General", "Discord", "Appearance", "Services", "Advanced", "News") and
    // returns its page; for "Appearance", the current tab's page.
    QWidget* show_category(const QString& text);
    // Shows the Appearance tab with this caption and returns its page.
    QWidget* show_tab(const QString& caption);
    QTabWidget* appearance_tabs();
    QStringList tab_captions();

    TempDir dir;
    std::shared_ptr<PlayerManager> players = make_settings_catalogue();
    std::shared_ptr<SettingsManager<Settings>> settings_manager = std::make_shared<SettingsManager<Settings>>();
    std::shared_ptr<SettingsManager<Stats>> stats_manager = std::make_shared<SettingsManager<Stats>>();
    std::shared_ptr<ConfigSettingsSharingPolicy> policy =
        std::make_shared<ConfigSettingsSharingPolicy>(players, settings_manager);
    std::shared_ptr<SettingsWindowOptions::PlayerIcons> icons = std::make_shared<SettingsWindowOptions::PlayerIcons>();
    std::shared_ptr<SettingsWindowOptions::PlayerUseTimestamps> last_seen =
        std::make_shared<SettingsWindowOptions::PlayerUseTimestamps>();
    std::set<std::string> detected;

    int settings_saves = 0;
    int stats_saves = 0;
    int reloads = 0;
    int theme_updates = 0;
    int reopens = 0;
    int changelog_views = 0;
    int news_requests = 0;
    std::vector<bool> presence_toggles;

private:
    std::unique_ptr<SettingsWindow> m_window;
};

// Widgets of a page, found by what they show.
QCheckBox* check_box(QWidget* root, const QString& text);
QPushButton* push_button(QWidget* root, const QString& text);
// The combo box that offers an entry with this text.
QComboBox* combo_box(QWidget* root, const QString& entry);
// The combo box in the row that a label with this text starts.
QComboBox* combo_box_after(QWidget* root, const QString& label);
// The check box of a player in the Discord page's list.
QCheckBox* player_row_check(QWidget* discord_page, const QString& name);
// The "Reset" button in the row of a control.
QPushButton* reset_button_of(QWidget* control);
// A press or release of a mouse button at the centre of a widget.
void mouse(QWidget* widget, bool press, Qt::MouseButton button = Qt::LeftButton);
// Chooses the entry with this text, as the user would.
void choose(QComboBox* combo, const QString& entry);
// Every checkable row of the Discord page's player list: (name, checked), top to bottom.
std::vector<std::pair<std::string, bool>> player_rows(QWidget* discord_page);

// Paths ("presence/single_line", "players/well_known/vlc/enabled") of the leaves that differ
// between two documents, including leaves that only one of them has.
std::set<std::string> changed_paths(const nlohmann::json& before, const nlohmann::json& after);

} // namespace test
