#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QDialog>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>

#include "ui/settings/settings_window_options.h"
#include "util/logging.h"
#include "util/tick_frequency_limiter.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QStandardItemModel;
class QTabWidget;
class QTextBrowser;
class QTreeView;
class QVBoxLayout;

// The settings dialog: a tree of categories and one page per category (General, Discord with its
// Appearance tabs, Services, Advanced, and News when there is news). Controls keep no copy of a
// setting: a change is written into the settings document in place, saved through the options'
// callback and every visible control is then re-read from the document.
//
// Main thread only, except where a member says otherwise. The settings and statistics documents are
// touched only under their managers' locks, and no lock is held while a callback of the options
// runs (the application's save takes pipeline locks). A callback may close and delete the window;
// the window then touches nothing of its own afterwards. The tray deletes the window when it
// finishes.
class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    using Settings = SettingsConfigVersion<1>;
    using Stats = StatsConfigVersion<1>;

    // Builds the complete window, General page first. Throws std::invalid_argument ("The settings
    // manager cannot be null", ...) for the first required option that is empty.
    explicit SettingsWindow(const SettingsWindowOptions& options, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // A well-known player was seen just now: its Appearance tab moves, or is inserted, right after
    // "General". Posted; main thread.
    void add_player(const std::string& id);
    // Settings changed elsewhere (the tray): the visible controls re-read them. Posted; any thread.
    void sync();
    // Makes "View changelog" usable again, after the changelog it opened was closed.
    void reset_view_changelog_button();
    // The app theme changed while the window is open: it takes the theme's palette, and texts that
    // carry a colour of their own take the new one when they are next built. Main thread.
    void use_palette(const QPalette& palette);

Q_SIGNALS:
    void dialogShown();
    // The News category was opened; carries the news entry's id.
    void newsOpened(int id);
    // A link or button of the News page was used; carries its address.
    void newsLinkClicked(const QString& url);

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void categoryChanged(const QModelIndex& index);

private:
    struct SettingsSyncer {
        QPointer<QWidget> widget; // the syncer is skipped while it is hidden, and dropped once it is gone
        std::function<void()> sync;
    };
    struct AppearanceTab;
    struct OverrideChoice;
    struct OverrideCheck;
    using BoolSetting = bool& (*)(Settings&);
    using FurtherChange = std::function<void(Settings&, bool checked)>;

    // The shell.
    void setupUi();
    void createCategories();
    void createPages();
    void addCategory(const QModelIndex& index, QWidget* page);
    static QString news_category_text(bool unread);
    QWidget* new_scrolled_page(const std::function<void(QWidget*)>& build);
    void insert_or_move_player_tab(const std::string& id);
    // Builds the tab of a catalogue player and inserts it at `position` (INT_MAX appends); returns
    // its page, or null (logged) when the catalogue does not know the player.
    QWidget* add_appearance_player_tab(const std::string& id, int position);
    // The limiter's delivery; runs on the limiter's own thread.
    void setting_proxy_receiver(const std::vector<bool>& values);

    // The pages.
    QVBoxLayout* new_general_layout(QWidget* page);
    QHBoxLayout* new_language_layout(QBoxLayout* group);
    void add_theme_row(QBoxLayout* group, const QString& label, Settings::AppTheme Settings::Miscellaneous::* setting,
                       bool reopen_window);
    QVBoxLayout* new_discord_layout(QWidget* page);
    void rebuild_player_list(QGroupBox* group, QStackedLayout* list_stack);
    QWidget* new_appearance_widget(const std::optional<std::string>& player_id, QWidget* parent);
    QVBoxLayout* new_services_layout(QWidget* page);
    QVBoxLayout* new_advanced_layout(QWidget* page);
    // Null without news.
    QVBoxLayout* new_news_layout(QWidget* page);
    static void set_text_browser_theme(QTextBrowser* text, bool dark);

    // Rows of the appearance tabs.
    void add_override_choice_row(QBoxLayout* group, const AppearanceTab& tab, const OverrideChoice& row);
    void add_override_check_row(QBoxLayout* group, const AppearanceTab& tab, const OverrideCheck& row);
    QCheckBox* add_plain_check_row(QBoxLayout* group, const QString& text, BoolSetting setting,
                                   FurtherChange further = {});
    void add_player_option_rows(QBoxLayout* group, const PlayerInfo& player);
    void add_song_information_rows(QBoxLayout* group);
    void add_paused_media_rows(QBoxLayout* group);
    void add_button_rows(QBoxLayout* group);
    void add_placeholder_row(QBoxLayout* group);
    void add_player_tab_buttons(QBoxLayout* page, const std::string& player_id);
    void reset_all_overrides(const std::string& player_id);
    void remove_player(const std::string& player_id);

    // Syncers and shared widget builders.
    // Runs `sync` once at once, then on every sync while `widget` is visible. `sync` must not be empty.
    void add_settings_syncer(QWidget* widget, std::function<void()>&& sync);
    // Posts one pass over the syncers (of visible widgets only, unless told otherwise).
    void sync_all_settings(bool only_visible);
    void run_settings_syncers();
    template <typename T, typename... Args>
    T* create_object(bool owned, Args&&... args);
    QGroupBox* new_group_box(const QString& title, QWidget* parent, bool owned);
    QWidget* new_separator_widget(QWidget* parent, bool owned);
    QHBoxLayout* new_info_text_layout(const QString& text, QWidget* parent, bool owned);
    QString default_text_color() const;
    QString default_text_style() const;
    static void set_widget_state(QWidget* widget, bool enabled, double opacity);
    static QPushButton* new_push_button(const QString& text, QWidget* parent = nullptr);
    static void add_button_row(QBoxLayout* layout, QPushButton* button);

    // The documents, always under their managers' locks.
    template <typename F>
    decltype(auto) with_settings(F&& use) const {
        std::lock_guard lock(m_options.settings_manager->mutex());
        return std::forward<F>(use)(m_options.settings_manager->value());
    }
    template <typename F>
    decltype(auto) with_stats(F&& use) const {
        std::lock_guard lock(m_options.stats_manager->mutex());
        return std::forward<F>(use)(m_options.stats_manager->value());
    }
    // The setter rule: change the settings in place, save them, then re-sync the visible controls.
    // Returns false when saving closed the window.
    bool change_settings(const std::function<void(Settings&)>& change);
    bool save_settings();
    bool save_stats();

    // Calls a callback of the options through a copy (the window, and the options with it, may be
    // deleted while it runs), skips an empty one, and logs what it throws instead of letting it
    // escape into Qt. Returns false when the window was deleted meanwhile: the caller must then
    // return without touching the window.
    template <typename... Params, typename... Args>
    bool invoke_callback(const char* name, const std::function<void(Params...)>& callback, Args&&... args) {
        const QPointer<SettingsWindow> alive(this);
        const auto copy = callback;
        if (!copy) {
            return true;
        }
        try {
            copy(std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            logging::error() << "Settings: The " << name << " callback failed: " << e.what();
        } catch (...) {
            logging::error() << "Settings: The " << name << " callback failed";
        }
        return !alive.isNull();
    }

    const SettingsWindowOptions m_options;
    // The app theme's palette: the options' one until the theme changes.
    QPalette m_palette;
    // Deleted by the window itself, last created first, before Qt deletes the other children.
    std::vector<QPointer<QObject>> m_owned_objects;
    // Cool-down of the cover-upload switch; its thread delivers to setting_proxy_receiver.
    std::unique_ptr<TickFrequencyLimiter<bool>> m_proxy_toggle_limiter;

    QTreeView* m_category_tree = nullptr;
    QStackedWidget* m_page_stack = nullptr;
    QStandardItemModel* m_category_model = nullptr;
    QTabWidget* m_appearance_tabs = nullptr;
    QPointer<QPushButton> m_view_changelog_button;
    QPointer<QPushButton> m_view_news_button;
    QPointer<QCheckBox> m_upload_covers_checkbox;

    QModelIndex m_general_index;
    QModelIndex m_discord_index;
    QModelIndex m_appearance_index;
    QModelIndex m_services_index;
    QModelIndex m_advanced_index;
    QModelIndex m_news_index; // invalid without news
    std::vector<std::pair<QPersistentModelIndex, int>> m_category_pages; // category to page number
    int m_page_count = 0;
    // The page of each player's Appearance tab; its position is asked of the tab widget, so that it
    // stays right whatever tabs were inserted, moved or removed before it.
    std::unordered_map<std::string, QPointer<QWidget>> m_player_tabs;
    std::vector<SettingsSyncer> m_settings_syncers;
    bool m_sync_pending = false;
    bool m_sync_pending_all = false;
};

template <typename T, typename... Args>
T* SettingsWindow::create_object(bool owned, Args&&... args) {
    auto* object = new T(std::forward<Args>(args)...);
    if (owned) {
        m_owned_objects.emplace_back(object);
    }
    return object;
}
