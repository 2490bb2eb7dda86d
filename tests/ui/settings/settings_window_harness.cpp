/*
 * Builds the settings window for widget tests and supplies the helpers the page tests use.
 * SettingsWindowHarness keeps settings and stats managers that save JSON under dir, a fixed player
 * catalogue, and callbacks that only count or record their calls. options() wires these into
 * window options, and open() builds a fresh window from them. The finders locate widgets by the
 * text they show and fail the test when none or several match. settle() runs queued Qt events, and
 * changed_paths() compares two saved JSON documents leaf by leaf.
 */
#include "settings_window_harness.h"

#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include "config/normalize_settings.h"
#include "config/test_players.h"
#include "config/serializer.h"
#include "support/temp_dir.h"
#include "ui/settings/clickable_label.h"

namespace test {

// Runs five rounds of posted events, deferred deletions and pending events, so work queued by one
// round's handlers still runs in a later round. Deferred deletions are requested by type because
// sendPostedEvents() with no type leaves them out.
void settle() {
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

namespace {

PlayerInfo player(const std::string& id, const std::string& name, const std::string& bundle, bool pure, bool service,
                  std::vector<std::string> represents = {}) {
    PlayerInfo info = make_player(id, {bundle}, pure, service, std::move(represents));
    info.name = name;
    return info;
}

} // namespace

// Eight players: three marked pure and service, two marked neither, and three marked pure only.
// Two of these list players they stand for, one naming an id with no entry here, and one display
// name holds markup and an ampersand.
std::shared_ptr<PlayerManager> make_settings_catalogue() {
    auto registry = std::make_shared<PlayerManager>();
    for (const auto& info : {
             player("spotify", "Spotify", "com.spotify.client", true, true),
             player("deezer", "Deezer", "com.deezer.deezer-desktop", true, true),
             player("apple-music", "Apple Music", "com.apple.Music", true, true),
             player("mpv", "mpv", "io.mpv", false, false),
             player("vlc", "VLC", "org.videolan.vlc", false, false),
             player("cider", "Cider", "sh.cider.electron", true, false, {"apple-music", "rhythm"}),
             player("spotube", "Spotube", "oss.krtirtho.spotube", true, false, {"spotify", "ghost", "deezer"}),
             player("rhythm", "<b>Rock</b> & Roll", "org.example.rhythm", true, false),
         }) {
        registry->add_player(info);
    }
    return registry;
}

// Both managers start from default values with a versioned JSON serializer and a file under dir,
// so saves land where saved_settings() and saved_stats() read.
SettingsWindowHarness::SettingsWindowHarness() {
    settings_manager->set_value(Settings{});
    settings_manager->set_serializer(std::make_shared<JsonVersionedConfigSerializer<Settings>>(2));
    settings_manager->set_path(dir / "settings.json");
    stats_manager->set_value(Stats{});
    stats_manager->set_serializer(std::make_shared<JsonVersionedConfigSerializer<Stats>>(2));
    stats_manager->set_path(dir / "stats.json");
}

// The window goes first, and its deferred deletions run while the managers and counters its
// callbacks use still exist.
SettingsWindowHarness::~SettingsWindowHarness() {
    m_window.reset();
    settle();
}

// Each callback captures this, so the harness must outlive every window built from these options;
// tests may change fields before passing them to open().
SettingsWindowOptions SettingsWindowHarness::options() {
    SettingsWindowOptions options;
    options.settings_manager = settings_manager;
    options.stats_manager = stats_manager;
    options.player_manager = players;
    options.sharing_policy = policy;
    options.player_icons = icons;
    options.player_use_timestamps = last_seen;
    options.save_settings_callback = [this](SettingsManager<Settings>& manager) {
        std::lock_guard lock(manager.mutex());
        normalize_settings(manager.value(), players);
        manager.save();
        ++settings_saves;
    };
    options.save_stats_callback = [this](SettingsManager<Stats>& manager) {
        manager.save();
        ++stats_saves;
    };
    options.application_reload_callback = [this] { ++reloads; };
    options.update_theme_callback = [this] { ++theme_updates; };
    options.automatic_updates_callback = [](bool) {};
    options.reopen_settings_window_callback = [this] { ++reopens; };
    options.check_for_updates_callback = [] {};
    options.view_changelog_callback = [this] { ++changelog_views; };
    options.show_news_callback = [this] { ++news_requests; };
    // Records the toggle and stores it under the lock; the lock is released before save_all()
    // takes it again.
    options.toggle_presence_callback = [this](bool enabled) {
        presence_toggles.push_back(enabled);
        {
            std::lock_guard lock(settings_manager->mutex());
            settings().enabled = enabled;
        }
        save_all();
    };
    options.is_player_detected_callback = [this](const std::string& id) { return detected.contains(id); };
    return options;
}

// The previous window is destroyed before the next is built, so tests always act on one window.
// Showing and settling lets its first queued work finish before the caller looks at it.
SettingsWindow& SettingsWindowHarness::open(SettingsWindowOptions options) {
    m_window.reset();
    m_window = std::make_unique<SettingsWindow>(options);
    m_window->show();
    settle();
    return *m_window;
}

// Settings are normalized and saved under their lock, which is released before the stats lock is
// taken, so the two locks are never held together.
void SettingsWindowHarness::save_all() {
    {
        std::lock_guard lock(settings_manager->mutex());
        normalize_settings(settings(), players);
        settings_manager->save();
    }
    std::lock_guard lock(stats_manager->mutex());
    stats_manager->save();
}

// Reads the file on disk, so the result reflects the last save rather than the in-memory value.
nlohmann::json SettingsWindowHarness::saved_settings() const {
    return nlohmann::json::parse(read_file(dir / "settings.json"));
}

nlohmann::json SettingsWindowHarness::saved_stats() const {
    return nlohmann::json::parse(read_file(dir / "stats.json"));
}

QWidget* SettingsWindowHarness::show_category(const QString& text) {
    auto* tree = m_window->findChild<QTreeView*>();
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    // Prefix matching lets "News" find a row that carries an unread marker, and the recursive
    // search reaches child rows; anything but exactly one match is a failure.
    const auto found = model->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << text.toStdString();
    if (found.empty()) {
        return nullptr;
    }
    tree->setCurrentIndex(found.front()->index());
    settle();
    // Only the window's own stack is wanted, not stacks nested inside pages.
    auto* stack = m_window->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QWidget* page = stack->currentWidget();
    // For the category that shows the tab widget, the page returned is its current tab.
    if (page == appearance_tabs()) {
        return appearance_tabs()->currentWidget();
    }
    return page;
}

QTabWidget* SettingsWindowHarness::appearance_tabs() {
    return m_window->findChild<QTabWidget*>();
}

QWidget* SettingsWindowHarness::show_tab(const QString& caption) {
    show_category("Appearance");
    QTabWidget* tabs = appearance_tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == caption) {
            tabs->setCurrentIndex(i);
            settle();
            return tabs->widget(i);
        }
    }
    ADD_FAILURE() << "no tab " << caption.toStdString();
    return nullptr;
}

QStringList SettingsWindowHarness::tab_captions() {
    QStringList captions;
    QTabWidget* tabs = appearance_tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        captions << tabs->tabText(i);
    }
    return captions;
}

namespace {

// Walks every descendant of type T. A second match is reported but the last one found is still
// returned, and no match returns null after a failure.
template <typename T>
T* find_one(QWidget* root, const std::function<bool(T*)>& matches, const QString& what) {
    T* found = nullptr;
    for (T* widget : root->findChildren<T*>()) {
        if (matches(widget)) {
            EXPECT_EQ(found, nullptr) << "two widgets show " << what.toStdString();
            found = widget;
        }
    }
    EXPECT_NE(found, nullptr) << "no widget shows " << what.toStdString();
    return found;
}

} // namespace

QCheckBox* check_box(QWidget* root, const QString& text) {
    return find_one<QCheckBox>(root, [&](QCheckBox* box) { return box->text() == text; }, text);
}

QPushButton* push_button(QWidget* root, const QString& text) {
    return find_one<QPushButton>(root, [&](QPushButton* button) { return button->text() == text; }, text);
}

QComboBox* combo_box(QWidget* root, const QString& entry) {
    // Matches a box by any item it lists, not by its current text.
    return find_one<QComboBox>(root, [&](QComboBox* combo) { return combo->findText(entry) >= 0; }, entry);
}

namespace {

// The row layout that holds `widget`.
QLayout* row_of(QWidget* widget) {
    // Searches only the row layouts under the widget's parent and returns the first one that
    // directly holds the widget.
    for (auto* row : widget->parentWidget()->findChildren<QHBoxLayout*>()) {
        if (row->indexOf(widget) >= 0) {
            return row;
        }
    }
    return nullptr;
}

// Returns the first widget of type T in the row, in layout order, which may be the given widget
// itself.
template <typename T>
T* in_row(QWidget* widget) {
    if (QLayout* row = row_of(widget)) {
        for (int i = 0; i < row->count(); ++i) {
            if (auto* found = qobject_cast<T*>(row->itemAt(i)->widget())) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

QComboBox* combo_box_after(QWidget* root, const QString& label) {
    auto* text = find_one<QLabel>(root, [&](QLabel* candidate) { return candidate->text() == label; }, label);
    auto* combo = text ? in_row<QComboBox>(text) : nullptr;
    EXPECT_NE(combo, nullptr) << "no choice next to " << label.toStdString();
    return combo;
}

QCheckBox* player_row_check(QWidget* discord_page, const QString& name) {
    // Only labels visible within the page count, so rows in a list that is not shown are skipped.
    auto* label = find_one<ClickableLabel>(
        discord_page, [&](ClickableLabel* candidate) { return candidate->isVisibleTo(discord_page) && candidate->text() == name; },
        name);
    auto* check = label ? in_row<QCheckBox>(label) : nullptr;
    EXPECT_NE(check, nullptr) << "no row for " << name.toStdString();
    return check;
}

QPushButton* reset_button_of(QWidget* control) {
    if (QLayout* row = row_of(control)) {
        for (int i = 0; i < row->count(); ++i) {
            auto* button = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
            if (button && button->text() == "Reset") {
                return button;
            }
        }
    }
    ADD_FAILURE() << "no Reset button next to the control";
    return nullptr;
}

void mouse(QWidget* widget, bool press, Qt::MouseButton button) {
    const QPointF centre = QRectF(widget->rect()).center();
    // The press carries the button in its held-buttons state and the release carries none.
    // sendEvent delivers the event at once, without settling.
    QMouseEvent event(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, centre,
                      widget->mapToGlobal(centre), button, press ? button : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void choose(QComboBox* combo, const QString& entry) {
    const int index = combo->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    // A missing entry stops the calling test here, before the index is changed.
    combo->setCurrentIndex(index);
    settle();
}

std::vector<std::pair<std::string, bool>> player_rows(QWidget* discord_page) {
    std::vector<std::pair<std::string, bool>> rows;
    QGroupBox* group = nullptr;
    for (auto* box : discord_page->findChildren<QGroupBox*>()) {
        if (box->title() == "Toggle presence per application") {
            group = box;
        }
    }
    if (group == nullptr) {
        ADD_FAILURE() << "no player list";
        return rows;
    }
    // The group shows one of several lists through a stacked layout, and only the current one is
    // read.
    QWidget* list = group->findChild<QStackedLayout*>()->currentWidget();
    auto* list_layout = list->layout();
    for (int i = 0; i < list_layout->count(); ++i) {
        QLayout* row = list_layout->itemAt(i)->layout();
        if (row == nullptr) {
            continue;
        }
        // Each row is expected to hold its check box first and its name label third; items that
        // are not layouts are skipped.
        auto* check = qobject_cast<QCheckBox*>(row->itemAt(0)->widget());
        auto* name = qobject_cast<ClickableLabel*>(row->itemAt(2)->widget());
        rows.emplace_back(name->text().toStdString(), check->isChecked());
    }
    return rows;
}

namespace {

// Non-empty objects and arrays are walked, joining keys and indices with "/"; anything else,
// including an empty object or array, is a leaf. For example, {"a":{"b":1},"c":[true]} gives "a/b"
// = 1 and "c/0" = true.
void flatten(const nlohmann::json& json, const std::string& path, std::map<std::string, nlohmann::json>& leaves) {
    if (json.is_object() && !json.empty()) {
        for (const auto& [key, value] : json.items()) {
            flatten(value, path.empty() ? key : path + "/" + key, leaves);
        }
    } else if (json.is_array() && !json.empty()) {
        for (std::size_t i = 0; i < json.size(); ++i) {
            flatten(json[i], path + "/" + std::to_string(i), leaves);
        }
    } else {
        leaves[path] = json;
    }
}

} // namespace

// A path counts as changed when its value differs, when it is missing afterwards, or when it is
// new. For example, {"x":1,"y":2} against {"x":1,"y":3,"z":4} gives {"y", "z"}.
std::set<std::string> changed_paths(const nlohmann::json& before, const nlohmann::json& after) {
    std::map<std::string, nlohmann::json> old_leaves;
    std::map<std::string, nlohmann::json> new_leaves;
    flatten(before, "", old_leaves);
    flatten(after, "", new_leaves);
    std::set<std::string> changed;
    for (const auto& [path, value] : old_leaves) {
        const auto it = new_leaves.find(path);
        if (it == new_leaves.end() || it->second != value) {
            changed.insert(path);
        }
    }
    for (const auto& [path, value] : new_leaves) {
        if (!old_leaves.contains(path)) {
            changed.insert(path);
        }
    }
    return changed;
}

} // namespace test
