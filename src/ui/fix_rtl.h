#pragma once

#include <QString>
#include <Qt>

namespace ui {

// Marks every "<p>" of `html` right-to-left when the interface runs right to left.
QString fix_rtl(const QString& html, Qt::LayoutDirection direction);

} // namespace ui
