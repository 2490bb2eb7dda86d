/*
 * Holds icon_registry's non-template members: clearing one action's icon, reapplying every stored
 * icon, name lookup, loading through an override folder, and sweeping out entries whose targets
 * have expired.
 */
#include "ui/components/qt/icon_registry.h"

#include <QFileInfo>

namespace components::qt {

// The entry is erased by its raw pointer key, so a later reapply() leaves this action's empty icon
// in place.
void icon_registry::clear_icon(const std::shared_ptr<QAction>& action) {
    action->setIcon(QIcon());
    m_entries.erase(action.get());
}

void icon_registry::reapply() {
    sweep();
    for (const auto& [key, e] : m_entries) {
        e.setter(e.icon);
    }
}

QString icon_registry::icon_name(const void* target) const {
    const auto it = m_entries.find(target);
    return it == m_entries.end() ? QString() : it->second.name;
}

QIcon icon_registry::load(const void* target, const QString& name) const {
    if (const auto it = m_overrides.find(target); it != m_overrides.end()) {
        const auto& o = it->second.folder;
        // Example: theme "dark", format "svg", extension "svg" and name "play" give
        // ":/icons/dark/svg/play.svg". If no such resource exists, the icon theme is used.
        const QString path = ":/icons/" + o.theme + "/" + o.format + "/" + name + "." + o.extension;
        if (QFileInfo::exists(path)) {
            return QIcon(path);
        }
    }
    return QIcon::fromTheme(name);
}

void icon_registry::sweep() {
    std::erase_if(m_entries, [](const auto& item) { return item.second.target.expired(); });
    std::erase_if(m_overrides, [](const auto& item) { return item.second.target.expired(); });
}

} // namespace components::qt
