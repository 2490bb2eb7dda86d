#pragma once

#include <compare>
#include <cstdint>

#include <QDataStream>
#include <QMetaType>

namespace ui {

// Flags that a tray menu entry may carry as its QAction data.
struct ActionProperty {
    // Triggering the entry leaves the menu open.
    static constexpr std::uint32_t keep_menu_open = 1;

    std::uint32_t flags = 0;

    friend auto operator<=>(const ActionProperty&, const ActionProperty&) = default;
};

inline QDataStream& operator<<(QDataStream& stream, const ActionProperty& property) {
    return stream << property.flags;
}
inline QDataStream& operator>>(QDataStream& stream, ActionProperty& property) {
    return stream >> property.flags;
}

} // namespace ui

Q_DECLARE_METATYPE(ui::ActionProperty)
