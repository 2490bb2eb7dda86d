#pragma once

#include <nlohmann/json.hpp>

namespace Config {

// Builds the current version of document T from a parsed file: T's defaults plus the document's
// keys. Throws util::exception or nlohmann's errors when the document cannot be read.
template <typename T>
T to_latest(const nlohmann::json& json);

} // namespace Config
