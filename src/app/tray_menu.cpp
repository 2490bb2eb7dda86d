/*
 * Builds the tray icon and its menu and wires them to the application. init_ui creates the icon,
 * builds the menu and applies the theme, then starts watching for theme changes and for quit. The
 * menu entries are callbacks into Application. The menu's show and hide hooks form a pair: an app
 * deactivated to show the menu on a Mac is activated again when the menu closes.
 */
#include "ui/tray_menu.h"

#include <QCursor>
#include <QDesktopServices>
#include <QNetworkInformation>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/application.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/tray_status.h"
#include "util/logging.h"
#include "util/mac/system_helpers.h"

namespace {

constexpr const char* home_page_url = "https://corvala.app";
constexpr const char* donation_page_url = "https://corvala.app/donate";
constexpr const char* organization_domain = "corvala.app";

void open_web_page(const char* url) {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(url)));
}

} // namespace

void Application::init_ui() {
    // The icon must exist before the menu and theme steps below, which set its context menu and
    // its icon override.
    m_tray_icon = std::make_shared<QSystemTrayIcon>();
    ui_set_tray_tooltip({});
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(ui::product_name));
    QCoreApplication::setOrganizationDomain(organization_domain);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The menu is built first so it is already in m_menus when ui_update_theme styles the menus.
    init_tray_menu();
    ui_update_theme();

    m_theme_observer->callback = [this](components::system_theme::theme tray_icon,
                                        components::system_theme::theme app) {
        // The callback does not restyle directly; it passes the work to post, with both themes
        // copied into the task.
        post([this, tray_icon, app] { ui_theme_change_handler(tray_icon, app); });
    };
    m_theme_observer->subscribe();
    m_theme_observer->poll();

    // Direct connection: on_exit runs inside the aboutToQuit emission itself.
    QObject::connect(
        this, &QCoreApplication::aboutToQuit, this, [this] { on_exit(); }, Qt::DirectConnection);

    try {
        // A false return and an exception are logged the same way, and the UI starts either way.
        if (!QNetworkInformation::loadDefaultBackend()) {
            logging::error() << "Failed to load default network information backend";
        }
    } catch (const std::exception&) {
        logging::error() << "Failed to load default network information backend";
    }
}

void Application::init_tray_menu() {
    ui::TrayMenu::Entries entries;
    entries.open_home_page = [] { open_web_page(home_page_url); };
    // Toggling from the menu always persists the new presence state.
    entries.toggle_presence = [this] { set_presence_state(!m_presence_enabled, true); };
    entries.open_settings = [this] { ui_create_or_activate_settings_window(); };
    entries.open_donation_page = [] { open_web_page(donation_page_url); };
    entries.help_menu = populate_help_menu();
    entries.quit = [] { QCoreApplication::quit(); };
    entries.before_show = [this] { ui_tray_menu_before_show(); };
    entries.after_hide = [this] { ui_tray_menu_before_hide(); };
    m_tray_menu = std::make_unique<ui::TrayMenu>(std::move(entries));
    // Registered so that theme changes restyle this menu too.
    m_menus.emplace_back(m_tray_menu->menu());

    m_icon_registry->set_icon(m_tray_menu->title_action(), "presence-tray");
    m_icon_registry->set_icon(m_tray_menu->donate_action(), "presence-symbol-donate");

    m_tray_icon->setContextMenu(m_tray_menu->menu());
    // Where the tray (XEmbed) only shows the context menu on a right click, a left click opens it too,
    // as the menu-bar icon does on a Mac.
    QObject::connect(m_tray_icon.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && !m_tray_menu->menu()->isVisible()) {
                             m_tray_menu->menu()->popup(QCursor::pos());
                         }
                     });
}

void Application::ui_show_tray_icon() {
    // Function-local static, so the missing-tray message is logged at most once per process.
    static bool unavailable_reported = false;
    const QString platform = QGuiApplication::platformName();
    // The offscreen and minimal platforms have no screen, so they are treated like a missing tray.
    const bool headless = platform == "offscreen" || platform == "minimal";
    if ((headless || !QSystemTrayIcon::isSystemTrayAvailable()) && !unavailable_reported) {
        unavailable_reported = true;
        logging::info()
            << "No system tray is available: the tray icon is not shown, media is shared as usual";
    }
    // Without a screen there is nothing to show it on; a tray that appears later picks up the icon.
    if (!headless) {
        m_tray_icon->setVisible(true);
    }
}

void Application::ui_set_tray_tooltip(const std::string& text) {
    m_tray_icon->setToolTip(ui::tray_tooltip(text));
}

void Application::ui_tray_menu_before_show() {
    if (m_pipeline) {
        m_pipeline->request_source_view();
    }
    // The app is only deactivated if it was active, and the flag records that, so the hide hook
    // undoes exactly this change.
    if (util::mac::is_app_activated()) {
        util::mac::deactivate_app();
        m_menu_deactivated_app = true;
    }
}

void Application::ui_tray_menu_before_hide() {
    if (m_menu_deactivated_app) {
        m_menu_deactivated_app = false;
        util::mac::activate_app();
    }
}
