/*
 * Builds the tray's Help submenu from product links and the caller's handlers. Three local lambdas
 * do the work. entry creates a shared QAction, sets its icon through the handler, connects its
 * handler, records it in the caller's vector and adds it to the menu. link makes an entry that
 * opens a URL, and call wraps a handler so that an empty one does nothing. Entries appear in the
 * order they are added, with separators between groups.
 */
#include "ui/help_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "ui/format_qstring.h"
#include "ui/web_link.h"

namespace ui {

namespace {

// Translates in the "Application" context, the same one the first-start window uses.
QString tr(const char* text, const char* disambiguation) {
    return QCoreApplication::translate("Application", text, disambiguation);
}

} // namespace

QMenu* create_help_menu(const ProductLinks& links, const HelpMenuHandlers& handlers,
                        std::vector<std::shared_ptr<QAction>>& actions, const QString& version) {
    auto* menu = new QMenu(tr("Help", "button: opens the help menu, keep this short, ideally a single word"));

    const auto entry = [&](const QString& text, const QString& icon, std::function<void()> handler) {
        // The action has no QObject parent. The shared_ptr pushed into actions owns it, while the
        // menu only refers to it, which is why actions must outlive the menu.
        auto action = std::make_shared<QAction>(text);
        if (!icon.isEmpty() && handlers.set_icon) {
            handlers.set_icon(action.get(), icon);
        }
        if (handler) {
            // The connection's context object is the action itself, so the connection ends when
            // the action is deleted.
            QObject::connect(action.get(), &QAction::triggered, action.get(), [handler = std::move(handler)] { handler(); });
        }
        actions.push_back(action);
        menu->addAction(action.get());
        return action;
    };
    const auto link = [&](const QString& text, std::string url) {
        // The URL is moved into the lambda, so each action keeps its own copy after `links` is
        // gone.
        entry(text, "presence-symbol-open", [url = std::move(url)] { open_web_link(QString::fromStdString(url)); });
    };
    // Each handler is copied into its wrapper when the menu is built. An empty function makes the
    // entry do nothing when chosen.
    const auto call = [](const std::function<void()>& handler) {
        return [handler] {
            if (handler) {
                handler();
            }
        };
    };

    // The version entry has no icon and no handler and is disabled, so it only shows text.
    entry(format_qstring(tr("You are using version {version}", "help menu info text"),
                         fmt::arg("version", version.toStdString())),
          {}, {})
        ->setEnabled(false);
    menu->addSeparator();
    link(tr("Something is not working", "help link: opens troubleshooting page"), links.troubleshooting);
    // players_submit_url is asked only when the entry is chosen. If it is empty, the new-issue
    // link computed when the menu was built is opened instead.
    entry(tr("Submit detected media players", "help link: opens a github issue with all detected media players"),
          "presence-symbol-open", [submit = handlers.players_submit_url, fallback = links.new_issue()] {
              open_web_link(QString::fromStdString(submit ? submit() : fallback));
          });
    link(tr("Report a problem on GitHub", "help link"), links.issue_chooser());
    link(tr("Join our Discord server", "help link"), links.discord_invite);
    link(tr("What's coming next?", "help link: opens the project roadmap page"), links.roadmap);
    link(tr("Star the project on GitHub", "help link"), links.repository);
    link(tr("Support development with a donation", "help link"), links.donation);
    menu->addSeparator();
    entry(tr("View the latest news", "help menu: opens a popup with the latest news"), "presence-symbol-info",
          call(handlers.show_latest_news));
    entry(tr("View changelog", "help menu: opens the changelog popup"), "presence-symbol-info",
          call(handlers.show_changelog));
    // The application name is filled into the translated About text after translation.
    entry(format_qstring(tr("About", "about the app: you may use {app_name} to refer to the application"),
                         fmt::arg("app_name", "Corvala")),
          "presence-symbol-info", call(handlers.open_about));
    menu->addSeparator();
    link(tr("Privacy Notice", "help link: make sure this uses the proper legal terminology"), links.privacy_notice());
    menu->addSeparator();
    return menu;
}

} // namespace ui
