#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>
#include <string>

#include "config/settings_config_version.h"

class QMessageBox;

namespace ui {

// Whether the first-start picture is the dark one: the tray menu theme "dark", or "system" while
// the system is dark.
bool first_start_dark(SettingsConfigVersion<1>::AppTheme tray_menu_theme, bool system_dark);

// The small window of the very first start that points at the tray icon. It deletes itself when
// closed; the application keeps no pointer to it. Main thread.
QMessageBox* show_first_start_info(bool dark, Qt::LayoutDirection direction = Qt::LeftToRight);

// "file://" and the path of LICENSE.txt beside the executable (the first argument), when that
// file exists; the candidate path is logged either way.
std::optional<std::string> license_file_url(const QStringList& arguments);

} // namespace ui
