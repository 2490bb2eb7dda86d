#pragma once

#include <optional>
#include <string>

#include "config/serializer.h"
#include "util/exception.h"

// Settings and statistics documents, read and written as the configuration manager does.
namespace fuzz {

// The document that `text` holds, or none when loading it fails as a load may fail (the JSON
// library's errors and util::exception); any other exception is a fault.
template <typename T>
std::optional<T> read_document(const std::string& text) {
    T value;
    try {
        JsonVersionedConfigSerializer<T>(2).deserialize(text, value);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const util::exception&) {
        return std::nullopt;
    }
    return value;
}

template <typename T>
std::string write_document(const T& value) {
    return JsonVersionedConfigSerializer<T>(2).serialize(value);
}

} // namespace fuzz
