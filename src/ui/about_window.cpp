/*
 * Builds and shows the about dialog. about_window_html assembles rich text from a version line,
 * the license, privacy and issue links, prompts to donate and contribute, and a sorted list of
 * translators, then fix_rtl adapts it to the layout direction. open_about_window puts an optional
 * theme logo and that text into a non-modal QMessageBox's grid. The box deletes itself when closed
 * and reports its showing and destruction through the optional callbacks.
 */
#include "ui/about_window.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>

#include <fmt/format.h>

#include "ui/fix_rtl.h"
#include "ui/format_qstring.h"

namespace ui {

namespace {

// Every string is translated in the "Application" context; the disambiguation tells apart
// identical source texts.
QString tr(const char* text, const char* disambiguation = nullptr) {
    return QCoreApplication::translate("Application", text, disambiguation);
}

// Names and profile URLs go into markup, so they are escaped: "A & B" becomes "A &amp; B".
std::string escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

} // namespace

QString about_window_html(const AboutWindowOptions& options, const std::vector<translations::Contributor>& credits) {
    // One style serves every link and name; its colours depend on the dark theme flag.
    const std::string style = fmt::format("color: {};text-decoration: underline; text-decoration-color: {}",
                                          options.dark ? "#fff" : "#000", options.dark ? "#999" : "#bbb");
    // Sorting a copy leaves the caller's list untouched.
    auto sorted = credits;
    std::sort(sorted.begin(), sorted.end(), translations::credit_order);
    std::string joined;
    for (const auto& credit : sorted) {
        // One fixed user name is always left out of the list.
        if (credit.user_name == "nadrel") {
            continue;
        }
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += "<span>";
        // A profile link appears only when the flag is set and a user name exists; otherwise the
        // name is plain styled text.
        if (credit.show_profile_link && credit.user_name) {
            joined += "<a style=\"" + style + "; white-space: nowrap\" href=\"" +
                      escaped(options.links.profile(*credit.user_name)) + "\">" + escaped(credit.name) + "</a>";
        } else {
            joined += fmt::format("<span style=\"{}; white-space: nowrap\">{}</span>", style, escaped(credit.name));
        }
        joined += "</span>";
    }
    // anchor builds a whole link; attributes returns only the attribute text, for translated
    // strings that carry their own <a> tag, so translators decide where the link sits.
    const auto anchor = [&](const std::string& url, const QString& text) {
        return "<a style='" + QString::fromStdString(style) + "' href='" + QString::fromStdString(url) + "'>" + text +
               "</a>";
    };
    const auto attributes = [&](const std::string& url) { return "style='" + style + "' href='" + url + "'"; };

    QString html;
    html += "<p><b>Corvala</b> • " +
            format_qstring(tr("Version {version}", "application version information"), fmt::arg("version", "2.3.2")) +
            "<br>© 2021-2025 Nadrel and the Corvala contributors</p>";
    // A configured license URL takes precedence over the default license link.
    html += anchor(options.license_url.value_or(options.links.license()),
                   tr("License", "about window: legal term, license to use the software, opens LICENSE.txt")) +
            " • ";
    html += anchor(options.links.privacy_notice(),
                   tr("Privacy Notice", "about window: legal term, opens the privacy policy")) +
            " • ";
    html += anchor(options.links.issues(), tr("Report an issue", "about window: opens github issues to report an issue"));
    html += "<p>" +
            format_qstring(tr("Do you like {app_name}? <a {attributes}>Support development with a donation</a>"),
                           fmt::arg("app_name", "Corvala"), fmt::arg("attributes", attributes(options.links.donation))) +
            "<br>" +
            format_qstring(tr("Wanna help in other ways? <a {attributes}>Get involved!</a>"),
                           fmt::arg("attributes", attributes(options.links.contribution))) +
            "</p>";
    html += "<p>" +
            tr("Thanks to everyone who helped translate the app:",
               "about window: the names of all translators come after this") +
            "<br>" + QString::fromStdString(joined) + "</p>";
    return fix_rtl(html, options.direction);
}

QMessageBox* open_about_window(const AboutWindowOptions& options) {
    auto* box = new QMessageBox();
    box->setWindowTitle(format_qstring(tr("About", "about the app: you may use {app_name} to refer to the application"),
                                       fmt::arg("app_name", "Corvala")));
    box->setWindowModality(Qt::NonModal);
    box->setMaximumWidth(200);
    auto* grid = qobject_cast<QGridLayout*>(box->layout());

    auto* logo = new QLabel(box);
    logo->setStyleSheet("QLabel{ margin: .75 .2em 0.5em .2em; }");
    // The logo resource is chosen by theme; if it fails to load, the label is hidden and the grid
    // keeps no logo.
    const QPixmap pixmap(QString(":/media/about-logo-") + (options.dark ? "dark" : "light") + ".png");
    if (!pixmap.isNull()) {
        logo->setPixmap(pixmap);
        logo->setScaledContents(true);
        grid->addWidget(logo, 0, 0, 1, 1);
    } else {
        logo->hide();
    }

    auto* text = new QLabel(box);
    text->setTextFormat(Qt::RichText);
    text->setOpenExternalLinks(true);
    text->setText(about_window_html(options, translations::contributors()));
    text->setStyleSheet("QLabel{ margin: 0 1em .75em 1em; }");
    text->setWordWrap(true);
    // Row 1, spanning all columns of the box's grid, places the text under the logo.
    grid->addWidget(text, 1, 0, 1, grid->columnCount());

    if (options.destroyed) {
        // The callback is copied into the lambda, so it still runs after the options are gone.
        QObject::connect(box, &QObject::destroyed, [destroyed = options.destroyed] { destroyed(); });
    }
    // The box frees itself when closed, and the returned pointer must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    if (options.shown) {
        options.shown();
    }
    return box;
}

} // namespace ui
