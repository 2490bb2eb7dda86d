/*
 * Builds the first-start hint window, plus two helpers: one chooses the dark or light picture, the
 * other finds the file URL of a licence beside the executable. The window is a self-deleting,
 * non-modal QMessageBox. Its grid holds the text on row 0 and the picture and confirm button on
 * row 1.
 */
#include "ui/first_start_window.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include "ui/fix_rtl.h"
#include "ui/format_qstring.h"

namespace ui {

// Example: Light never picks dark; System picks dark only when system_dark is true; Dark always
// does.
bool first_start_dark(SettingsConfigVersion<1>::AppTheme tray_menu_theme, bool system_dark) {
    using AppTheme = SettingsConfigVersion<1>::AppTheme;
    return tray_menu_theme == AppTheme::Dark || (tray_menu_theme == AppTheme::System && system_dark);
}

QMessageBox* show_first_start_info(bool dark, Qt::LayoutDirection direction) {
    const auto tr = [](const char* text, const char* disambiguation = nullptr) {
        return QCoreApplication::translate("Application", text, disambiguation);
    };
    auto* box = new QMessageBox();
    box->setWindowIcon(QIcon::fromTheme("presence-tray"));
    box->setWindowTitle(tr("First launch", "first launch popup window title"));
    box->setWindowModality(Qt::NonModal);
    box->setMaximumWidth(100);
    // The box's own layout is taken to be a QGridLayout so the extra widgets can be placed on it.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());

    auto* text = new QLabel(box);
    text->setTextFormat(Qt::RichText);
    // The placeholder is filled after translation, so a translation may move it. fix_rtl then
    // marks the paragraphs right-to-left when needed.
    text->setText(fix_rtl(
        format_qstring(tr("<p><b>Click the icon in the tray menu to open the controls.</b></p><p>{app_name} runs in "
                          "the background and can always be accessed this way. You can control which media players "
                          "are shared in your status and what your status looks like.</p>"),
                       fmt::arg("app_name", "Corvala")),
        direction));
    text->setStyleSheet("QLabel{ margin-bottom: .75em }");
    text->setFixedWidth(360);
    text->setWordWrap(true);
    grid->addWidget(text, 0, 0, 1, -1);

    auto* image = new QLabel(box);
    image->setStyleSheet("QLabel{ margin-left: .5em; }");
    // The picture is loaded from the resources by theme. If it fails to load, its label is hidden
    // and row 1 holds only the button.
    const QPixmap pixmap(QString(":/media/tray-icon-info-") + (dark ? "dark" : "light") + ".png");
    if (!pixmap.isNull()) {
        image->setPixmap(pixmap);
        image->setScaledContents(true);
        grid->addWidget(image, 1, 0, 1, 1);
    } else {
        image->hide();
    }

    auto* button = box->addButton(
        tr("Got it!",
           "button: first launch confirmation. this should sound excited! the user is using Corvala for the very "
           "first time!"),
        QMessageBox::ActionRole);
    // The button goes in column 8 of row 1, to the right of the picture in column 0.
    grid->addWidget(button, 1, 8, 1, 1);

    // WA_DeleteOnClose frees the box when it closes, so the returned pointer must not be kept past
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}

std::optional<std::string> license_file_url(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    // The first argument is taken as the executable's path, so "/opt/app/bin/app" gives
    // "/opt/app/bin/LICENSE.txt". An empty list, or a missing file, gives nullopt.
    const QString path = QFileInfo(arguments.first()).dir().path() + "/LICENSE.txt";
    qInfo().noquote() << path;
    if (!QFile::exists(path)) {
        return std::nullopt;
    }
    return "file:///" + path.toStdString();
}

} // namespace ui
