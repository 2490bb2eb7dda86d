/*
 * Builds and shows a non-modal message box saying that automating a player was refused, with a
 * button that calls back into the application to open the system settings. The box owns its
 * widgets and deletes itself when closed, so the returned pointer stays valid only until the user
 * closes it.
 */
#include "ui/tray_automation_hint.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "ui/fix_rtl.h"
#include "ui/format_qstring.h"
#include "ui/tray_status.h"

namespace ui {

QMessageBox* show_automation_denied_hint(const std::string& player_name, const QIcon& icon,
                                         Qt::LayoutDirection direction, std::function<void()> open_settings) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowIcon(icon);
    box->setWindowTitle(QCoreApplication::translate(
        "Application", "Automation permission denied",
        "popup window title that explains that macOS app automation permission is denied"));
    box->setWindowModality(Qt::NonModal);
    box->setMaximumWidth(100);

    const QString text =
        QCoreApplication::translate("Application",
                                    "<p><b>{app_name} is not allowed to automate "
                                    "\"{player_name}\".</b></p><p>Open your system settings and "
                                    "enable automation for \"{player_name}\" under "
                                    "\"Privacy&nbsp;&amp;&nbsp;Security\" > \"Automation\" > "
                                    "\"{app_name}\".</p>",
                                    "explanation for macOS users where to enable app automation");
    // The label renders rich text, so the player name is HTML-escaped first: "Tom & Jerry" becomes
    // "Tom &amp; Jerry". The translated text and the product name go in unescaped, and both
    // {player_name} placeholders take the same value.
    const std::string escaped_name = QString::fromStdString(player_name).toHtmlEscaped().toStdString();
    auto* label = new QLabel(fix_rtl(
        format_qstring(text, fmt::arg("app_name", product_name), fmt::arg("player_name", escaped_name)),
        direction));
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet("QLabel{ margin-bottom: .75em }");
    label->setFixedWidth(420);
    label->setWordWrap(true);
    // QMessageBox lays itself out in a grid, and the label fills row 0 across every column. If the
    // layout is not a grid, the label is never added.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addWidget(label, 0, 0, 1, grid->columnCount());
    }

    auto* settings = box->addButton(
        QCoreApplication::translate("Application", "Open settings", "open the system settings of the device"),
        QMessageBox::ActionRole);
    // An action button would close the box: it opens the settings and the box stays.
    settings->disconnect();
    // The box is the connection's context, so the slot is dropped along with the box. An empty
    // callback makes the button do nothing.
    QObject::connect(settings, &QPushButton::clicked, box, [open_settings = std::move(open_settings)] {
        if (open_settings) {
            open_settings();
        }
    });
    box->addButton(QMessageBox::Ok);
    box->show();
    box->raise();
    return box;
}

} // namespace ui
