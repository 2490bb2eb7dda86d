/*
 * Loads the latest news entry and presents it as a tray-menu hint and as a popup dialog. The stats
 * record the last entry shown and the last one dismissed, so each appears once unless forced.
 * Every load goes through the safe wrapper, which lets only one load run at a time and turns
 * exceptions into a log line and an analytics event. The hint's actions are kept in
 * m_news_hint_entries and the open popup in m_news_popup_open; a daily timer reloads the entry for
 * the hint alone.
 */
#include <chrono>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "app/application.h"
#include "online/news_feed.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/news_dialog.h"
#include "ui/tray_action_property.h"
#include "ui/tray_menu.h"
#include "util/logging.h"
#include "util/mac/system_helpers.h"

namespace {

constexpr std::chrono::milliseconds daily = std::chrono::hours(24);

} // namespace

void Application::send_news_analytics_event_detached(std::optional<std::int32_t> news_id, const std::string& kind,
                                                     nlohmann::json metadata) {
    auto event =
        online::make_news_event(online::NewsEventFilter::process(), news_id, kind, std::move(metadata), version_text);
    // make_news_event may produce no event, and then nothing is sent.
    if (event) {
        send_analytics_event_detached(std::move(event->name), std::move(event->metadata));
    }
}

std::optional<bool> Application::ui_load_and_show_latest_news_entry_once_safe(online::NewsEventPoint point,
                                                                              bool modal, bool send_errors,
                                                                              bool force, bool hint_only) {
    // exchange returns the previous value, so a call made while a load is running returns nullopt
    // at once instead of starting a second load.
    if (m_news_busy.exchange(true)) {
        return std::nullopt;
    }
    bool result = false;
    try {
        result = ui_load_and_show_latest_news_entry_once(point, modal, send_errors, force, hint_only);
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to show latest news entry: ") + e.what();
        if (send_errors) {
            send_news_analytics_event_detached(std::nullopt, "error", {{"error", message}});
        }
        logging::error() << "News: " << message;
    }
    // Reached after a success and after a caught exception alike, so the next call can load again.
    m_news_busy = false;
    return result;
}

bool Application::ui_load_and_show_latest_news_entry_once(online::NewsEventPoint point, bool modal,
                                                          bool send_errors, bool force, bool hint_only) {
    // Created on first use with the translator's current language; the feed's errors are sent on
    // as analytics events.
    if (!m_news_feed) {
        m_news_feed = std::make_unique<online::NewsFeed>(
            m_news_cache, m_translator.language().toStdString(),
            [this](const online::NewsError& error) {
                send_news_analytics_event_detached(error.news_id, "error", error.metadata);
            });
    }
    auto loaded = m_news_feed->load_latest_news_entry_info(send_errors);
    if (!loaded) {
        return false;
    }
    // Shared and const, so the tray and popup code can keep this entry after m_latest_news has
    // been replaced.
    auto entry = std::make_shared<const NewsEntryInfo>(std::move(*loaded));
    std::int32_t shown_popup_id = 0;
    std::int32_t dismissed_hint_id = 0;
    bool show_popups = false;
    {
        std::lock_guard lock(m_stats->mutex());
        shown_popup_id = m_stats->value().last_shown_news_popup_id;
        dismissed_hint_id = m_stats->value().last_dismissed_news_tray_hint_id;
    }
    {
        std::lock_guard lock(m_settings->mutex());
        show_popups = m_settings->value().miscellaneous.show_news_popups;
    }
    // An entry counts as seen when the stored id is at least its own. Example: stored popup id 7
    // and entry id 7 without force give popup_seen true; with force, both flags are false.
    const bool popup_seen = shown_popup_id >= entry->id && !force;
    const bool hint_dismissed = dismissed_hint_id >= entry->id && !force;
    // Stored even when nothing is shown, so the tray entry and later popups open this entry.
    m_latest_news = entry;
    if (popup_seen && hint_dismissed) {
        return false;
    }
    if (!hint_dismissed) {
        // The old hint goes first, because show_latest_news_entry_tray_hint adds nothing while
        // m_news_hint_entries is not empty.
        ui_reset_latest_news_entry_tray_hint();
        show_latest_news_entry_tray_hint();
    }
    // The timer passes hint_only, so it refreshes the tray hint but never opens a popup or marks
    // one as shown.
    if (popup_seen || hint_only) {
        return false;
    }
    // A non-urgent entry pops up only when the settings allow news popups, unless forced.
    if (!entry->urgent && !show_popups && !force) {
        return false;
    }
    // Without a popup flag and without force nothing is shown, yet the id below is still recorded
    // as shown and true is returned.
    if (entry->popup || force) {
        show_last_loaded_news_entry_popup(point, modal);
        // The open event is sent here only for a forced load that did not come from start-up or
        // waking; the tray entry sends its own.
        if (point == online::NewsEventPoint::Other && force) {
            send_news_analytics_event_detached(entry->id, "popup_opened",
                                               online::popup_opened_metadata(entry->language, false));
        }
    }
    {
        std::lock_guard lock(m_stats->mutex());
        m_stats->value().last_shown_news_popup_id = entry->id;
    }
    save_stats();
    return true;
}

void Application::show_latest_news_entry_tray_hint() {
    // At most one hint at a time: an existing hint is left as it is.
    if (!m_latest_news || !m_news_hint_entries.empty()) {
        return;
    }
    const auto entry = m_latest_news;
    QMenu* menu = m_tray_menu->menu();
    QAction* anchor = m_tray_menu->news_anchor();

    auto separator = std::make_shared<QAction>();
    separator->setSeparator(true);
    auto title = std::make_shared<QAction>(QCoreApplication::translate(
        "Application", "News from the developer",
        "News tray menu title: This shows news about the app from the developer"));
    title->setEnabled(false);
    // A title from the network: "&" would otherwise mark a keyboard shortcut.
    auto open = std::make_shared<QAction>(QString(entry->short_title).replace('&', "&&"));
    // Captured by value, so the stats updates refer to this entry even if a newer one has been
    // loaded by the time they run.
    const std::int32_t id = entry->id;
    QObject::connect(open.get(), &QAction::triggered, this, [this, id] {
        if (m_latest_news) {
            send_news_analytics_event_detached(m_latest_news->id, "popup_opened",
                                               online::popup_opened_metadata(m_latest_news->language, true));
        }
        // Recorded only when a popup actually opened; false comes back when no entry is loaded or
        // a popup is already open.
        if (show_last_loaded_news_entry_popup(online::NewsEventPoint::Other, true)) {
            {
                std::lock_guard lock(m_stats->mutex());
                m_stats->value().last_shown_news_popup_id = id;
            }
            save_stats();
        }
    });
    auto dismiss = std::make_shared<QAction>(QCoreApplication::translate(
        "Application", "Dismiss", "News tray menu hint: Dismisses/ignores the news hint and removes it"));
    // Marks the action so the tray menu stays open after Dismiss is clicked.
    dismiss->setData(QVariant::fromValue(ui::ActionProperty{ui::ActionProperty::keep_menu_open}));
    {
        std::lock_guard lock(m_stats->mutex());
        // Dismiss is visible only once this entry's popup has been shown; opening the popup makes
        // it visible later.
        dismiss->setVisible(m_stats->value().last_shown_news_popup_id >= id);
    }
    QObject::connect(dismiss.get(), &QAction::triggered, this, [this, id] {
        ui_reset_latest_news_entry_tray_hint();
        {
            std::lock_guard lock(m_stats->mutex());
            m_stats->value().last_dismissed_news_tray_hint_id = id;
        }
        save_stats();
    });

    for (const auto& action : {separator, title, open, dismiss}) {
        menu->insertAction(anchor, action.get());
        // Inserted before the anchor in the order separator, title, entry, Dismiss; the list keeps
        // the actions alive, because a QMenu does not own the actions inserted into it.
        m_news_hint_entries.push_back(action);
    }
    m_news_dismiss_entry = dismiss;
}

void Application::ui_reset_latest_news_entry_tray_hint() {
    for (const auto& action : m_news_hint_entries) {
        // The icon is cleared on the action and in the registry before the action is removed, so
        // the registry keeps no target for it.
        action->setIcon(QIcon());
        m_icon_registry->clear_icon(action);
        m_tray_menu->menu()->removeAction(action.get());
    }
    // Moved out so that m_news_hint_entries is empty at once and a new hint can be added.
    auto entries = std::move(m_news_hint_entries);
    m_news_hint_entries.clear();
    m_news_dismiss_entry.reset();
    // Let go of the entries only after the current event: Dismiss, which asked for this, is still
    // being triggered.
    post([entries = std::move(entries)] {});
}

bool Application::show_last_loaded_news_entry_popup(online::NewsEventPoint point, bool modal) {
    // exchange keeps a second popup from opening while one is open; the flag is cleared when the
    // dialog is destroyed.
    if (!m_latest_news || m_news_popup_open.exchange(true)) {
        return false;
    }
    if (m_news_dismiss_entry) {
        m_news_dismiss_entry->setVisible(true);
    }
    const auto entry = m_latest_news;
    std::optional<QString> confirmation;
    if (point == online::NewsEventPoint::AtAppStart || point == online::NewsEventPoint::AfterDeviceSleep) {
        confirmation = entry->urgent;
    }
    auto* dialog = new NewsDialog(entry->banner, entry->title, entry->content, entry->buttons, ui_is_dark_theme(),
                                  confirmation);
    const auto opened_at = std::chrono::steady_clock::now();
    const std::int32_t id = entry->id;
    const std::string language = entry->language;
    // Copies the id, language and opening time, because the entry may be replaced before the
    // dialog closes; the time viewed is measured on the steady clock in whole seconds.
    QObject::connect(dialog, &QDialog::finished, this, [this, id, language, point, opened_at] {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - opened_at).count();
        send_news_analytics_event_detached(id, "popup_viewed", online::popup_viewed_metadata(language, seconds, point));
    });
    QObject::connect(dialog, &NewsDialog::linkClicked, this, [this, id, language](const QString& url) {
        send_news_analytics_event_detached(id, "link_clicked",
                                           online::link_clicked_metadata(url.toStdString(), "popup", language));
    });
    QObject::connect(dialog, &NewsDialog::dialogShown, this, [this] { hint_window_opened(); });
    QObject::connect(dialog, &QObject::destroyed, this, [this] {
        m_news_popup_open = false;
        hint_window_closed();
    });
    dialog->setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The dialog deletes itself on close, which emits destroyed and so clears m_news_popup_open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->activateWindow();
    dialog->raise();
    if (modal) {
        // exec blocks in a local event loop until the dialog closes; show returns at once.
        dialog->exec();
    } else {
        dialog->show();
    }
    return true;
}

void Application::show_latest_news_or_empty_hint() {
    // After the caller's own event: the load spins a local event loop.
    post([this] {
        const auto shown =
            ui_load_and_show_latest_news_entry_once_safe(online::NewsEventPoint::Other, false, true, true, false);
        // Nothing more is done when a load was already running (nullopt) or something was shown;
        // only a completed load that showed nothing gets the message box.
        if (!shown || *shown) {
            return;
        }
        auto* box = new QMessageBox();
        box->setText(QCoreApplication::translate(
            "Application",
            "There currently are no news from the developer. Check back later or enable news notifications in the "
            "settings to get notified as soon as there are any news available.",
            "popup: shown when there are no latest news available"));
        box->setStandardButtons(QMessageBox::Ok);
        box->setWindowTitle(QString());
        box->setIcon(QMessageBox::NoIcon);
        box->setModal(false);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        box->raise();
        util::mac::activate_app();
    });
}

void Application::ui_start_news_timer() {
    // The timer and its connection are made once; later calls only restart it.
    if (!m_news_timer) {
        m_news_timer = std::make_unique<QTimer>();
        QObject::connect(m_news_timer.get(), &QTimer::timeout, this, [this] {
            // Each tick posts the load instead of running it inside the timer slot, and loads for
            // the hint only, without force.
            post([this] {
                ui_load_and_show_latest_news_entry_once_safe(online::NewsEventPoint::Other, false, true, false,
                                                             true);
            });
        });
    }
    m_news_timer->start(daily);
}
