#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

// The reading rules that every configuration document shares. Keys are looked up with find(), never
// with the const operator[], whose behaviour on a missing key is undefined.
namespace Config::detail {

using Json = nlohmann::json;

// The member `key` of `json`, or null when `json` is not an object or lacks the key.
inline const Json* find(const Json& json, const char* key) {
    if (!json.is_object()) {
        return nullptr;
    }
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

// The member `key`, which must exist: nlohmann's key-not-found error (403) for an object without it,
// its type error 305 for a value that is not an object.
inline const Json& required_key(const Json& json, const char* key) {
    if (!json.is_object()) {
        throw Json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + json.type_name(), &json);
    }
    return json.at(key);
}

// A float converted to an integer type without undefined behaviour: truncated, and saturated at the
// type's limits; negative values wrap into unsigned types as negative integers do.
template <typename T>
T float_to_integer(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    value = std::trunc(value);
    if constexpr (std::is_unsigned_v<T>) {
        if (value < 0) {
            if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
                return 0;
            }
            return static_cast<T>(static_cast<std::int64_t>(value));
        }
        if (value >= 18446744073709551616.0) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(value);
    } else {
        if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
            return std::numeric_limits<T>::min();
        }
        if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(value);
    }
}

// A JSON number as T, as nlohmann converts numbers (floats truncated, integers wrapped); with
// `accept_boolean`, false and true read as 0 and 1. Anything else throws type error 302.
template <typename T>
T read_number(const Json& json, bool accept_boolean) {
    switch (json.type()) {
    case Json::value_t::number_integer:
        return static_cast<T>(json.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return static_cast<T>(json.get<std::uint64_t>());
    case Json::value_t::number_float:
        return float_to_integer<T>(json.get<double>());
    case Json::value_t::boolean:
        if (accept_boolean) {
            return json.get<bool>() ? 1 : 0;
        }
        break;
    default:
        break;
    }
    throw Json::type_error::create(302, std::string("type must be number, but is ") + json.type_name(),
                                   &json);
}

// Booleans, texts and table enumerations through nlohmann's strict conversions.
template <typename T>
void read_value(const Json& json, T& out) {
    out = json.get<T>();
}

// Reads `key` when present; absent keys keep the member's value.
template <typename T>
void read(const Json& json, const char* key, T& out) {
    if (const Json* value = find(json, key)) {
        read_value(*value, out);
    }
}

// Null empties the optional; any other value sets it.
template <typename T>
void read(const Json& json, const char* key, std::optional<T>& out) {
    if (const Json* value = find(json, key)) {
        if (value->is_null()) {
            out.reset();
        } else {
            T read_into{};
            read_value(*value, read_into);
            out = std::move(read_into);
        }
    }
}

template <typename T>
nlohmann::ordered_json optional_to_json(const std::optional<T>& value) {
    if (!value) {
        return nullptr;
    }
    return *value;
}

} // namespace Config::detail
