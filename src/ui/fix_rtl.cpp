/*
 * Adds dir="rtl" to each exact, case-sensitive "<p>" tag, and only for right-to-left layouts.
 */
#include "ui/fix_rtl.h"

namespace ui {

QString fix_rtl(const QString& html, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft) {
        return html;
    }
    QString marked = html;
    return marked.replace("<p>", "<p dir=\"rtl\">", Qt::CaseSensitive);
}

} // namespace ui
