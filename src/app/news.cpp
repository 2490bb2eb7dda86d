#include <chrono>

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

constexpr auto news_check_interval = std::chrono::hours(24);

} // namespace

std::string Application::get_news_language() const {
    return m_translator.language().toStdString();
}

online::NewsFeed Application::news_feed() const {
    return online::NewsFeed(m_news_cache, get_news_language(), [this](const online::NewsError& error) {
        send_news_analytics_event_detached(error.news_id, "error", error.metadata);
    });
}

std::optional<bool> Application::ui_load_and_show_latest_news_entry_once_safe(NewsEventPoint point,
                                                                              bool modal, bool send_errors,
                                                                              bool force, bool hint_only) {
    if (m_news_busy.exchange(true)) {
        return std::nullopt;
    }
    bool result = false;
    try {
        result = ui_load_and_show_latest_news_entry_once(point, modal, send_errors, force, hint_only);
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to show latest news entry: ") + e.what();
        if (send_errors) {
            send_news_analytics_event_detached("error", {{"error", message}});
        }
        logging::error() << "News: " << message;
    }
    m_news_busy = false;
    return result;
}

bool Application::ui_load_and_show_latest_news_entry_once(NewsEventPoint point, bool modal, bool send_errors,
                                                          bool force, bool hint_only) {
    auto loaded = news_feed().load_latest_news_entry_info(send_errors);
    if (!loaded) {
        return false;
    }
    const auto entry = std::make_shared<const NewsEntryInfo>(std::move(*loaded));
    const auto& stats = m_stats->value();
    const bool popup_seen = stats.last_shown_news_popup_id >= entry->id && !force;
    const bool hint_dismissed = stats.last_dismissed_news_tray_hint_id >= entry->id && !force;
    m_latest_news = entry;
    if (popup_seen && hint_dismissed) {
        return false;
    }
    if (!hint_dismissed) {
        ui_reset_latest_news_entry_tray_hint();
        show_latest_news_entry_tray_hint();
    }
    if (popup_seen || hint_only) {
        return false;
    }
    bool show_news_popups = false;
    {
        std::lock_guard lock(m_settings->mutex());
        show_news_popups = m_settings->value().miscellaneous.show_news_popups;
    }
    if (!entry->urgent && !show_news_popups && !force) {
        return false;
    }
    if (entry->popup || force) {
        show_last_loaded_news_entry_popup(point, modal);
        if (point == NewsEventPoint::Other && force) {
            send_news_popup_opened_analytics_event_detached(entry->id, entry->language, false);
        }
    }
    // Also when nothing opened (the entry does not pop up by itself, or a popup is open already): the
    // entry counts as seen, which lets its hint be dismissed.
    m_stats->value().last_shown_news_popup_id = entry->id;
    save_stats();
    return true;
}

void Application::show_latest_news_entry_tray_hint() {
    if (!m_latest_news || !m_news_hint_actions.empty()) {
        return;
    }
    const std::int32_t id = m_latest_news->id;

    auto separator = std::make_shared<QAction>();
    separator->setSeparator(true);
    //: News tray menu title: This shows news about the app from the developer
    auto heading = std::make_shared<QAction>(tr("News from the developer"));
    heading->setEnabled(false);
    // An ampersand in the title is shown, not taken as a shortcut mark.
    auto open = std::make_shared<QAction>(QString(m_latest_news->short_title).replace("&", "&&"));
    QObject::connect(open.get(), &QAction::triggered, this, [this, id] {
        if (m_latest_news) {
            send_news_popup_opened_analytics_event_detached(m_latest_news->id, m_latest_news->language, true);
        }
        if (show_last_loaded_news_entry_popup(NewsEventPoint::Other, true)) {
            m_stats->value().last_shown_news_popup_id = id;
            save_stats();
        }
    });
    //: News tray menu hint: Dismisses/ignores the news hint and removes it
    auto dismiss = std::make_shared<QAction>(tr("Dismiss"));
    dismiss->setData(QVariant::fromValue(ui::ActionProperty{ui::ActionProperty::keep_menu_open}));
    dismiss->setVisible(m_stats->value().last_shown_news_popup_id >= id);
    QObject::connect(dismiss.get(), &QAction::triggered, this, [this, id] {
        ui_reset_latest_news_entry_tray_hint();
        m_stats->value().last_dismissed_news_tray_hint_id = id;
        save_stats();
    });

    for (const auto& action : {separator, heading, open, dismiss}) {
        m_tray_menu->menu()->insertAction(m_tray_menu->news_anchor(), action.get());
        m_news_hint_actions.push_back(action);
    }
    m_news_dismiss_action = dismiss;
}

void Application::ui_reset_latest_news_entry_tray_hint() {
    for (const auto& action : m_news_hint_actions) {
        action->setIcon({});
        m_icon_registry->clear_icon(action);
        m_tray_menu->menu()->removeAction(action.get());
    }
    // One of them may be the entry being triggered now: they go on a later turn of the event loop.
    post([released = std::move(m_news_hint_actions)] {});
    m_news_hint_actions.clear();
    m_news_dismiss_action.reset();
}

bool Application::show_last_loaded_news_entry_popup(NewsEventPoint point, bool modal) {
    if (!m_latest_news || m_news_popup_open.exchange(true)) {
        return false;
    }
    if (m_news_dismiss_action) {
        m_news_dismiss_action->setVisible(true);
    }
    const auto entry = m_latest_news;
    // Only a popup that opened by itself asks before it closes; one the user opened closes at once.
    std::optional<QString> confirmation;
    if (point == NewsEventPoint::AtAppStart || point == NewsEventPoint::AfterDeviceSleep) {
        confirmation = entry->urgent;
    }
    auto* dialog = new NewsDialog(entry->banner, entry->title, entry->content, entry->buttons,
                                  ui_is_dark_theme(), confirmation);
    const auto opened = std::chrono::steady_clock::now();

    QObject::connect(dialog, &QDialog::finished, this, [this, entry, point, opened](int) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - opened)
                .count();
        send_news_analytics_event_detached(entry->id, "popup_viewed",
                                           online::popup_viewed_metadata(entry->language, seconds, point));
    });
    QObject::connect(dialog, &NewsDialog::linkClicked, this, [this, entry](const QString& url) {
        send_news_analytics_event_detached(
            entry->id, "link_clicked",
            online::link_clicked_metadata(url.toStdString(), "popup", entry->language));
    });
    QObject::connect(dialog, &NewsDialog::dialogShown, this, [this] { hint_window_opened(); });
    QObject::connect(dialog, &QObject::destroyed, this, [this] {
        m_news_popup_open = false;
        hint_window_closed();
    });

    dialog->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->activateWindow();
    dialog->raise();
    if (modal) {
        dialog->exec();
    } else {
        dialog->show();
    }
    return true;
}

void Application::show_latest_news_or_empty_hint() {
    // Later, so that the menu click that asked has been handled.
    post([this] {
        const auto result =
            ui_load_and_show_latest_news_entry_once_safe(NewsEventPoint::Other, false, true, true, false);
        if (!result || *result) {
            return;
        }
        auto* box = new QMessageBox();
        //: popup: shown when there are no latest news available
        box->setText(
            tr("There currently are no news from the developer. Check back later or enable news "
               "notifications in the settings to get notified as soon as there are any news available."));
        box->setStandardButtons(QMessageBox::Ok);
        box->setWindowTitle(QString());
        box->setIcon(QMessageBox::NoIcon);
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        box->raise();
        util::mac::activate_app();
    });
}

void Application::ui_start_news_timer() {
    m_news_timer = std::make_unique<QTimer>();
    QObject::connect(m_news_timer.get(), &QTimer::timeout, this, [this] {
        post([this] {
            ui_load_and_show_latest_news_entry_once_safe(NewsEventPoint::Other, false, true, false, true);
        });
    });
    m_news_timer->start(news_check_interval);
}
