#pragma once

#include <functional>
#include <string>

#include <QIcon>
#include <QString>

class QMessageBox;

namespace ui {

// The window that explains that the system does not let the program automate a player, with a
// button that opens the system's automation settings. The player name is plain text (escaped here).
// Non-modal, deletes itself when closed; shown and raised. Main thread.
QMessageBox* show_automation_denied_hint(const std::string& player_name, const QIcon& icon,
                                         Qt::LayoutDirection direction, std::function<void()> open_settings);

} // namespace ui
