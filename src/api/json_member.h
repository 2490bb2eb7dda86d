#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace api {

// The member `key` of `object`, or null when `object` is no object or lacks it: reading a required
// text or number from it then fails with the JSON library's type error, as for a member of the wrong
// type. (The const operator[] of the JSON library is undefined for a missing key.)
inline const nlohmann::json& json_member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json null;
    if (!object.is_object()) {
        return null;
    }
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

} // namespace api
