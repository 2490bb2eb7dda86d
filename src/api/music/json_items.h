#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/json_member.h"

// Reading the members of a service's answer. A missing member reads as null: a required text then
// fails with the JSON library's type error, and a list that is missing (or is no list) has no items.
namespace api::music {

// The elements of `value` when it is an array; none for any other value.
inline const nlohmann::json& json_items(const nlohmann::json& value) {
    static const nlohmann::json none = nlohmann::json::array();
    return value.is_array() ? value : none;
}

// The text member `key` of `object`; throws the JSON library's type error when it is missing or no
// text.
inline std::string json_text(const nlohmann::json& object, std::string_view key) {
    return json_member(object, key).get<std::string>();
}

// True when `object` is an object that has the member `key`.
inline bool json_has(const nlohmann::json& object, std::string_view key) {
    return object.is_object() && object.contains(key);
}

// `value` when it is a whole number of zero or more (the JSON reader's unsigned kind), held to the
// signed 64-bit range; nothing for any other value.
inline std::optional<std::int64_t> json_unsigned(const nlohmann::json& value) {
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value.get<std::uint64_t>(), max));
}

} // namespace api::music
