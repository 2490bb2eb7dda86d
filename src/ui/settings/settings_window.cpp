/*
 * Assembles the settings dialog and routes between its pages. The constructor validates the
 * options, starts the cover-upload cool-down limiter, then builds the shell, the category tree and
 * the pages in that order, since each step uses what the previous one created. A selected category
 * is mapped to its page number through the pairs that addCategory records. Work that arrives from
 * other threads or is meant for later is posted to the main thread with the window as context, so
 * it is dropped once the window is gone.
 */
#include "ui/settings/settings_window.h"

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

#include "ui/settings/run_on_main_thread.h"

namespace {

// Throws with the given message; check_options stops at the first missing option.
void require(bool present, const char* message) {
    if (!present) {
        throw std::invalid_argument(message);
    }
}

// The latest news is not required: without it the News category and page are not built.
void check_options(const SettingsWindowOptions& options) {
    require(options.settings_manager != nullptr, "The settings manager cannot be null");
    require(options.stats_manager != nullptr, "The stats manager cannot be null");
    require(options.player_manager != nullptr, "The player manager cannot be null");
    require(options.sharing_policy != nullptr, "The sharing policy cannot be null");
    require(options.player_use_timestamps != nullptr, "The player use timestamps cannot be null");
    require(options.player_icons != nullptr, "The player icons cannot be null");
    require(bool(options.save_settings_callback), "The save settings callback cannot be null");
    require(bool(options.save_stats_callback), "The save stats callback cannot be null");
    require(bool(options.application_reload_callback), "The application reload callback cannot be null");
    require(bool(options.update_theme_callback), "The update theme callback cannot be null");
    require(bool(options.automatic_updates_callback), "The automatic updates callback cannot be null");
    require(bool(options.check_for_updates_callback), "The check for updates callback cannot be null");
    require(bool(options.view_changelog_callback), "The view changelog callback cannot be null");
    require(bool(options.toggle_presence_callback), "The toggle presence callback cannot be null");
    require(bool(options.is_player_detected_callback), "The is player detected callback cannot be null");
}

QStandardItem* new_category_item(const QString& text) {
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

} // namespace

SettingsWindow::SettingsWindow(const SettingsWindowOptions& options, QWidget* parent)
    : QDialog(parent),
      m_options(options),
      m_palette(options.palette) {
    // Checked before anything starts, so that a rejected window leaves no thread behind.
    check_options(m_options);
    // The limiter delivers its ticks on its own thread to setting_proxy_receiver, which posts any
    // widget work back to the main thread.
    m_proxy_toggle_limiter = std::make_unique<TickFrequencyLimiter<bool>>(
        [this](const std::vector<bool>& values) { setting_proxy_receiver(values); }, 2,
        m_options.proxy_toggle_cooldown);

    // Order matters: the categories attach their model to the tree made by setupUi, and the pages
    // need the indexes the categories record.
    setupUi();
    createCategories();
    createPages();

    // Subcategories are always shown and cannot be collapsed.
    m_category_tree->setItemsExpandable(false);
    m_category_tree->expandAll();
    // Connected before the first selection, so selecting General below already shows its page
    // through categoryChanged.
    connect(m_category_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SettingsWindow::categoryChanged);
    m_category_tree->setCurrentIndex(m_general_index);
    setPalette(m_palette);
}

void SettingsWindow::use_palette(const QPalette& palette) {
    m_palette = palette;
    setPalette(m_palette);
}

SettingsWindow::~SettingsWindow() {
    // Joins the limiter's thread first: after this no delivery can post work for this window.
    m_proxy_toggle_limiter.reset();
    // The containers that point into the widgets are emptied before the widgets go.
    m_settings_syncers.clear();
    m_player_tabs.clear();
    m_category_pages.clear();
    // Reverse creation order; an object that Qt already deleted as the child of an earlier
    // deletion has a null pointer, and deleting null does nothing.
    for (auto it = m_owned_objects.rbegin(); it != m_owned_objects.rend(); ++it) {
        delete it->data();
    }
}

void SettingsWindow::add_player(const std::string& id) {
    // The id is copied into the posted work because the caller's string may be gone when it runs.
    run_on_main_thread(this, [this, id] {
        insert_or_move_player_tab(id);
        sync_all_settings(true);
    });
}

void SettingsWindow::sync() {
    run_on_main_thread(this, [this] { sync_all_settings(true); });
}

void SettingsWindow::reset_view_changelog_button() {
    set_widget_state(m_view_changelog_button, true, 0.5);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Q_EMIT dialogShown();
}

void SettingsWindow::setupUi() {
    // The layout, tree and model are owned by the window; the page stack is not, and Qt deletes it
    // as a child.
    auto* layout = create_object<QHBoxLayout>(true, this);

    m_category_tree = create_object<QTreeView>(true, this);
    // Equal minimum and maximum fix the tree's width.
    m_category_tree->setMinimumWidth(125);
    m_category_tree->setMaximumWidth(125);
    m_category_tree->setHeaderHidden(true);
    m_category_tree->setRootIsDecorated(false);
    m_category_tree->setIndentation(8);
    m_category_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_category_tree->setStyleSheet("QTreeView::item { padding: .2em; }");
    m_category_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_category_tree->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);

    m_page_stack = new QStackedWidget(this);

    layout->addWidget(m_category_tree, 0);
    layout->addWidget(m_page_stack, 0);

    // A page that was hidden while the settings changed is brought up to date when it is shown.
    connect(m_page_stack, &QStackedWidget::currentChanged, this, [this] {
        sync_all_settings(true);
        // Switching pages also makes View changelog usable again.
        reset_view_changelog_button();
    });

    setWindowTitle(tr("Settings"));
    resize(700, 450);
}

void SettingsWindow::createCategories() {
    m_category_model = create_object<QStandardItemModel>(true, this);

    auto* general = new_category_item(tr("General", "settings category"));
    auto* discord = new_category_item(tr("Discord", "settings category"));
    auto* services = new_category_item(tr("Services", "settings category"));
    auto* advanced = new_category_item(tr("Advanced", "settings category"));
    auto* appearance =
        new_category_item(tr("Appearance", "subcategory of the \"Discord\" settings category"));
    discord->appendRow(appearance);

    // News is the first row when present; it is marked unread when its id is above the last one
    // read in settings, for example id 7 after 5.
    QStandardItem* news = nullptr;
    if (m_options.latest_news) {
        const int id = m_options.latest_news->id;
        const bool unread = with_stats([id](const Stats& stats) { return id > stats.last_read_news_id_in_settings; });
        news = new_category_item(news_category_text(unread));
        m_category_model->appendRow(news);
    }
    m_category_model->appendRow(general);
    m_category_model->appendRow(discord);
    m_category_model->appendRow(services);
    m_category_model->appendRow(advanced);
    m_category_tree->setModel(m_category_model);

    // Taken only after the items are in the model, since a QStandardItem outside a model has no
    // valid index.
    m_general_index = general->index();
    m_discord_index = discord->index();
    m_appearance_index = appearance->index();
    m_services_index = services->index();
    m_advanced_index = advanced->index();
    if (news) {
        // Without news m_news_index stays invalid, which createPages and categoryChanged test.
        m_news_index = news->index();
    }
}

QString SettingsWindow::news_category_text(bool unread) {
    const QString text = tr("News", "settings category");
    return unread ? text + QString::fromUtf8(" \u2022") : text;
}

QWidget* SettingsWindow::new_scrolled_page(const std::function<void(QWidget*)>& build) {
    // The page is built first, then put into a resizable scroll area; the scroll area is what goes
    // into the stack.
    auto* page = new QWidget(this);
    build(page);
    auto* scroll_area = new QScrollArea(this);
    scroll_area->setWidget(page);
    scroll_area->setWidgetResizable(true);
    return scroll_area;
}

void SettingsWindow::createPages() {
    // Page numbers follow the order of addCategory: General 0, Discord 1, Appearance 2, Services
    // 3, Advanced 4, News 5, while News is the first row of the tree.
    addCategory(m_general_index, new_scrolled_page([this](QWidget* page) { new_general_layout(page); }));
    addCategory(m_discord_index, new_scrolled_page([this](QWidget* page) { new_discord_layout(page); }));

    m_appearance_tabs = new QTabWidget(this);
    m_appearance_tabs->setDocumentMode(true);
    // The first tab has no player id; player tabs are placed after it.
    m_appearance_tabs->addTab(new_appearance_widget(std::nullopt, nullptr),
                              tr("General", "general tab for the discord appearance settings"));

    // Players with overrides or seen before; those seen in this run first, the latest first.
    const std::set<std::string> ids = [this] {
        // The set merges players with overrides and discovered players without duplicates; a
        // discovered player counts only when the catalogue knows it.
        std::set<std::string> result = with_settings([](const Settings& settings) {
            std::set<std::string> keys;
            for (const auto& [id, _] : settings.player_overrides.well_known) {
                keys.insert(id);
            }
            return keys;
        });
        with_stats([&](const Stats& stats) {
            for (const auto& player : stats.discovered_players) {
                const media::MediaPlayerIdentifier identifier(player.interface, player.platform_id);
                if (const auto entry = m_options.player_manager->is_well_known(identifier)) {
                    result.insert(entry->id);
                }
            }
        });
        return result;
    }();
    std::vector<std::string> order(ids.begin(), ids.end());
    const auto& last_seen = *m_options.player_use_timestamps;
    // Players with a timestamp come first, latest first; those without keep the set's sorted order
    // after them, as the sort is stable. For example, a seen at 10, b unseen and c seen at 20 give
    // c, a, b.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const auto seen_a = last_seen.find(a);
        const auto seen_b = last_seen.find(b);
        if (seen_a == last_seen.end() || seen_b == last_seen.end()) {
            return seen_a != last_seen.end() && seen_b == last_seen.end();
        }
        return seen_a->second > seen_b->second;
    });
    for (const auto& id : order) {
        // INT_MAX appends; a player unknown to the catalogue gets no tab and no entry.
        if (QWidget* page = add_appearance_player_tab(id, INT_MAX)) {
            m_player_tabs[id] = page;
        }
    }
    // A newly shown tab re-reads the settings it may have missed while hidden.
    connect(m_appearance_tabs, &QTabWidget::currentChanged, this, [this] { sync_all_settings(true); });
    addCategory(m_appearance_index, m_appearance_tabs);

    addCategory(m_services_index, new_scrolled_page([this](QWidget* page) { new_services_layout(page); }));
    addCategory(m_advanced_index, new_scrolled_page([this](QWidget* page) { new_advanced_layout(page); }));

    if (m_news_index.isValid()) {
        // Not wrapped in a scroll area: the news layout scrolls its own text.
        auto* page = new QWidget(this);
        new_news_layout(page);
        addCategory(m_news_index, page);
    }
}

void SettingsWindow::addCategory(const QModelIndex& index, QWidget* page) {
    // Every page enters the stack only here, so the counter equals the page's index in the stack.
    m_category_pages.emplace_back(index, m_page_count++);
    m_page_stack->addWidget(page);
}

void SettingsWindow::categoryChanged(const QModelIndex& index) {
    // Changes to an invalid index, or to one without a page, are ignored.
    if (!index.isValid()) {
        return;
    }
    const auto page = std::find_if(m_category_pages.begin(), m_category_pages.end(),
                                   [&](const auto& entry) { return entry.first == index; });
    if (page == m_category_pages.end()) {
        return;
    }
    m_page_stack->setCurrentIndex(page->second);

    // Every opening counts as reading the news.
    if (index == m_news_index && m_options.latest_news) {
        const int id = m_options.latest_news->id;
        // The bullet is removed and the id stored before saving; when the save deleted the window,
        // nothing else is touched and no signal is sent.
        m_category_model->itemFromIndex(index)->setText(news_category_text(false));
        with_stats([id](Stats& stats) { stats.last_read_news_id_in_settings = id; });
        if (!save_stats()) {
            return;
        }
        Q_EMIT newsOpened(id);
    }
}

void SettingsWindow::insert_or_move_player_tab(const std::string& id) {
    const auto known = m_player_tabs.find(id);
    // A tab whose page was deleted leaves a null pointer, so the player gets a new tab.
    QWidget* page = known != m_player_tabs.end() ? known->second.data() : nullptr;
    const int position = page ? m_appearance_tabs->indexOf(page) : -1;
    if (position >= 0) {
        QWidget* current = m_appearance_tabs->currentWidget();
        // Position 1 is right after the General tab; the current tab is restored so that the move
        // does not change what the user sees.
        m_appearance_tabs->tabBar()->moveTab(position, 1);
        m_appearance_tabs->setCurrentWidget(current);
        return;
    }
    if (QWidget* added = add_appearance_player_tab(id, 1)) {
        m_player_tabs[id] = added;
    }
}

void SettingsWindow::setting_proxy_receiver(const std::vector<bool>& values) {
    // Only the tick of a cool-down carries true: its delivery means that the cool-down is over.
    if (std::find(values.begin(), values.end(), true) == values.end()) {
        return;
    }
    // Posted because this runs on the limiter's thread; it is dropped if the window is gone, and
    // the destructor stops the limiter before the window's members go.
    run_on_main_thread(this, [this] {
        if (!m_upload_covers_checkbox) {
            return;
        }
        // Restores the label that the cool-down message replaced and re-enables the box.
        m_upload_covers_checkbox->setText(tr("Upload cover images from media players", "services setting"));
        set_widget_state(m_upload_covers_checkbox, true, 0.5);
    });
}
