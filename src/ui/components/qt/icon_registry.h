#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

#include <QAction>
#include <QIcon>
#include <QString>

namespace components::qt {

// Where a target's themed icons are looked up before the icon theme:
// ":/icons/<theme>/<format>/<name>.<extension>".
struct IconThemeOverride {
    QString theme;
    QString format;
    QString extension;
};

// Every themed icon of the tray interface is set through this registry, so that a theme change can set
// them all again. Targets are objects with setIcon(const QIcon&) (actions, the tray icon), held by
// shared pointers; the registry only observes them: an entry whose target has gone is dropped at the
// next store() or reapply(). UI thread.
class icon_registry {
public:
    // Loads the named icon (the target's override folder first, else the current icon theme) and
    // stores and applies it.
    template <typename T>
    void set_icon(const std::shared_ptr<T>& target, const QString& name) {
        store(target, load(target.get(), name), name);
    }

    // Sets the target's override folder; a target that has an icon here gets it again from there.
    template <typename T>
    void set_override(const std::shared_ptr<T>& target, QString theme, QString format, QString extension) {
        m_overrides.insert_or_assign(
            target.get(), override_entry{target, IconThemeOverride{std::move(theme), std::move(format),
                                                                   std::move(extension)}});
        if (const auto it = m_entries.find(target.get()); it != m_entries.end()) {
            set_icon(target, it->second.name);
        }
    }

    // Records the icon under its name and applies it.
    template <typename T>
    void store(const std::shared_ptr<T>& target, const QIcon& icon, const QString& name) {
        sweep();
        std::weak_ptr<T> weak = target;
        entry e{[weak](const QIcon& value) {
                    if (auto alive = weak.lock()) {
                        alive->setIcon(value);
                    }
                },
                weak, icon, name};
        m_entries.insert_or_assign(target.get(), e);
        e.setter(icon);
    }

    // Gives the action an empty icon and forgets it.
    void clear_icon(const std::shared_ptr<QAction>& action);

    // Drops the entries of targets that are gone, then sets every remaining target's icon again.
    void reapply();

    // The name of the icon last stored for the target; empty when it has none.
    QString icon_name(const void* target) const;
    std::size_t size() const { return m_entries.size(); }

private:
    struct entry {
        std::function<void(const QIcon&)> setter;
        std::weak_ptr<void> target;
        QIcon icon;
        QString name;
    };

    struct override_entry {
        std::weak_ptr<void> target;
        IconThemeOverride folder;
    };

    QIcon load(const void* target, const QString& name) const;
    void sweep();

    std::unordered_map<const void*, entry> m_entries;
    std::unordered_map<const void*, override_entry> m_overrides;
};

} // namespace components::qt
