/*
 * Builds three kinds of changelog window and shows them one at a time: an update-available popup,
 * a what's-new window after an upgrade, and the whole changelog. Each entry point fills a
 * ChangelogInfo and hands it to show_changelog. That function queues any request that arrives
 * while a window is being prepared and drains the queue afterwards. show_changelog_now takes notes
 * from the changelog cache, cuts them to a version range and decides on a banner. It then creates
 * the window with callbacks that keep settings and the view-changelog button in step. The update
 * popup has its own widget slot, so at most one is open.
 */
#include "online/changelog.h"

#include <QPixmap>
#include <QPointer>

#include "app/application.h"
#include "ui/changelog_window.h"
#include "ui/format_qstring.h"
#include "ui/product_links.h"
#include "ui/settings/settings_window.h"
#include "ui/web_link.h"

void Application::show_update_available_changelog(const std::string& version) {
    ChangelogInfo info;
    info.version = version;
    info.title = tr("Update available", "new version available popup title").toStdString();
    // The app name is filled into the translated text through its {app_name} placeholder.
    info.message =
        fix_rtl(format_qstring(tr("<p><b>A new {app_name} version is available.</b></p><p>Read the "
                                  "changelog below to see what's new.</p>",
                                  "update available changelog popup"),
                               fmt::arg("app_name", "Corvala")))
            .toStdString();
    info.button_text = tr("Download", "popup button").toStdString();
    info.button_action = [] { ui::open_web_link(QString::fromStdString(ui::ProductLinks{}.download)); };
    // This flag subjects the window to the show_update_popups setting and stores it in the
    // separate update widget slot.
    info.update_popup = true;
    show_changelog(info);
}

void Application::show_new_version_launch_changelog() {
    ChangelogInfo info;
    info.new_version_launch = true;
    info.version = version_text;
    info.title = tr("What's new?", "new version launched popup title").toStdString();
    // The heading is put in front of the extracted notes as markdown.
    info.markdown_prefix =
        "# " +
        tr("New version installed", "changelog popup: changelog caption after a new version is installed")
            .toStdString() +
        "\n\n";
    info.button_text = tr("Got it", "button: confirm installation of a new version").toStdString();
    info.checkbox_hint = tr("This is only shown when a new version is launched.", "popup hint").toStdString();
    info.button_last_column = true;
    info.show_banner = true;
    show_changelog(info);
}

void Application::show_entire_changelog() {
    const std::string site = ui::ProductLinks{}.changelog_site;
    ChangelogInfo info;
    info.version = version_text;
    info.title = tr("Changelog", "changelog window title").toStdString();
    info.markdown_prefix = "# Changelog";
    // The link text and the target are both the changelog site address.
    info.markdown_suffix = "---\n\nRead the entire changelog here: [" + site + "](" + site + ")";
    info.checkbox_hint = std::string();
    info.show_banner = true;
    show_changelog(info);
}

std::string Application::changelog_message_stylesheet(const ChangelogInfo& info) const {
    return ui::changelog_message_stylesheet(info, ui_is_dark_theme()).toStdString();
}

void Application::show_changelog(const ChangelogInfo& info) {
    // The document is fetched on this thread while the event loop turns, and the cache must not be
    // entered again from this thread meanwhile: a window asked for during the fetch waits its turn.
    if (m_changelog_loading) {
        m_changelog_queue.push_back(info);
        return;
    }
    m_changelog_loading = true;
    // Done clears the flag when its scope ends, even if show_changelog_now throws, so later
    // requests are never queued forever.
    struct Done {
        bool& loading;
        ~Done() { loading = false; }
    };
    bool shown = false;
    {
        const Done done{m_changelog_loading};
        shown = show_changelog_now(info);
    }
    // When nothing is shown, no finished callback will come, so the view-changelog button is reset
    // here instead.
    if (!shown) {
        ui_reset_view_changelog_button();
    }
    // Queued requests are shown in arrival order through this same function, so requests that
    // arrive while one of them loads join the queue behind it.
    while (!m_changelog_queue.empty() && !m_changelog_loading) {
        const ChangelogInfo next = m_changelog_queue.front();
        m_changelog_queue.erase(m_changelog_queue.begin());
        show_changelog(next);
    }
}

bool Application::show_changelog_now(const ChangelogInfo& info) {
    if (info.update_popup) {
        bool show_update_popups = false;
        {
            std::lock_guard lock(m_settings->mutex());
            show_update_popups = m_settings->value().miscellaneous.show_update_popups;
        }
        // An update popup is skipped when one is already open or when the user has turned update
        // popups off.
        if (m_update_changelog_widget || !show_update_popups) {
            return false;
        }
    }
    const auto banner = online::find_changelog_banner();
    std::string notes;
    std::optional<semver::version> oldest_shown;
    // Without a version, the whole cached document is shown, and 1.0.0 stands as the oldest
    // version shown for the banner test.
    if (!info.version) {
        notes = m_changelog_cache->text().value_or(std::string());
        oldest_shown = semver::parse("1.0.0");
    } else {
        // The range depends on the banner, on whether this run follows an upgrade, and on the last
        // used version.
        const auto range =
            online::choose_changelog_range(info, banner, m_new_version_launched, m_last_used_version);
        const auto document = m_changelog_cache->text();
        // A missing document or a version that is not found leaves the notes empty, and no window
        // opens.
        const auto extracted = document ? online::extract_changelog_version_text(*document, *info.version,
                                                                                 range.end, range.inclusive)
                                        : std::nullopt;
        if (extracted) {
            notes = extracted->text;
            try {
                oldest_shown = semver::parse(extracted->oldest_version);
            } catch (const std::exception&) {
                // No banner, then.
            }
        }
    }
    // Returning false makes show_changelog reset the view-changelog button.
    if (notes.empty()) {
        return false;
    }
    QPixmap banner_image;
    // The banner image is loaded only when changelog_banner_fits accepts it for this info and the
    // oldest version shown.
    if (online::changelog_banner_fits(info, banner, oldest_shown)) {
        banner_image = QPixmap(banner->path);
    }

    // A window with an action button may stay open after this application has gone.
    ui::ChangelogWindow::Callbacks callbacks;
    // A QPointer becomes null when the Application is destroyed, so these callbacks then do
    // nothing instead of touching its members.
    callbacks.update_popups_changed = [app = QPointer<Application>(this)](bool show) {
        if (!app) {
            return;
        }
        {
            std::lock_guard lock(app->m_settings->mutex());
            app->m_settings->value().miscellaneous.show_update_popups = show;
        }
        app->save_settings();
    };
    callbacks.finished = [app = QPointer<Application>(this)](const ChangelogInfo& finished) {
        if (!app) {
            return;
        }
        if (finished.update_popup) {
            // Freeing the update slot lets the check in show_changelog_now admit a later update
            // popup.
            app->m_update_changelog_widget.reset();
        }
        app->ui_reset_view_changelog_button();
        app->hint_window_closed();
    };
    auto window = ui::ChangelogWindow::create(info, notes, banner_image, ui_is_dark_theme(),
                                              layoutDirection(), std::move(callbacks));
    (info.update_popup ? m_update_changelog_widget : m_changelog_widget) = window;
    window->show();
    // This is paired with hint_window_closed in the finished callback.
    hint_window_opened();
    return true;
}

void Application::ui_reset_view_changelog_button() {
    if (m_settings_window) {
        m_settings_window->reset_view_changelog_button();
    }
}
