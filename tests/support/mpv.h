#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// mpv as the tests drive it: the player with its MPRIS plugin, through its JSON IPC socket.
namespace test {

// Where Debian's mpv-mpris package puts the plugin, when it is installed.
std::optional<std::filesystem::path> find_mpris_plugin();

// Sends one command to mpv's JSON IPC socket and returns mpv's answer to it (the line with "error"),
// or null when there was none within 10 s.
nlohmann::json mpv_command(const std::filesystem::path& socket_path, const nlohmann::json& command);

// Whether mpv answered the command with success.
bool mpv_succeeds(const std::filesystem::path& socket_path, const nlohmann::json& command);

} // namespace test
