#pragma once

#include <string>
#include <unordered_map>

#include "applescript/property_path_accessor.h"

namespace definitions::origins::applescript {

// Maps a text to an enumerator by its table; a text not in the table gives Default, nothing stays
// nothing.
template <typename Enum, Enum Default>
class StringEnumConverter : public nadrel::applescript::PropertyPathAccessResultConverter<std::string, Enum> {
public:
    using Table = std::unordered_map<std::string, Enum>;

    StringEnumConverter() = default;
    explicit StringEnumConverter(Table table) : m_table(std::move(table)) {}

    nadrel::applescript::PropertyPathAccessResult<Enum>
    operator()(const nadrel::applescript::PropertyPathAccessResult<std::string>& text) const override {
        if (!text) {
            return std::nullopt;
        }
        auto it = m_table.find(*text);
        return it == m_table.end() ? Default : it->second;
    }

    const Table& table() const { return m_table; }

private:
    Table m_table;
};

} // namespace definitions::origins::applescript
