#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

// Reads a UTC time stamp such as "2024-02-29T23:59:59.5Z" (fraction optional, kept to microseconds)
// into `time_point`. A text that is no such time leaves `time_point` as it was; a value that is not
// a string throws the JSON library's type error.
void parse_iso8601_utc(
    const nlohmann::json& value,
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& time_point);
