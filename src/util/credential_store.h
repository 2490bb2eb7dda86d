#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace util {

// The service credentials, by name. Their values are not part of the program: each is read at run
// time, in its obfuscated form (see obfuscation.h), from the environment variable "CORVALA_" + name
// or else from the JSON object in "credentials.json" in the data directory.
inline constexpr std::string_view API_TIDAL_CLIENT_ID = "API_TIDAL_CLIENT_ID";
inline constexpr std::string_view API_TIDAL_CLIENT_SECRET = "API_TIDAL_CLIENT_SECRET";
inline constexpr std::string_view API_SPOTIFY_CLIENT_ID = "API_SPOTIFY_CLIENT_ID";
inline constexpr std::string_view API_SPOTIFY_CLIENT_SECRET = "API_SPOTIFY_CLIENT_SECRET";
inline constexpr std::string_view PROXY_WEBSOCKET_CLIENT_USER = "PROXY_WEBSOCKET_CLIENT_USER";
inline constexpr std::string_view PROXY_WEBSOCKET_CLIENT_PASS = "PROXY_WEBSOCKET_CLIENT_PASS";
inline constexpr std::string_view API_VIDEO_USER = "API_VIDEO_USER";
inline constexpr std::string_view API_VIDEO_PASS = "API_VIDEO_PASS";

inline constexpr std::array<std::string_view, 8> credential_names = {
    API_TIDAL_CLIENT_ID,
    API_TIDAL_CLIENT_SECRET,
    API_SPOTIFY_CLIENT_ID,
    API_SPOTIFY_CLIENT_SECRET,
    PROXY_WEBSOCKET_CLIENT_USER,
    PROXY_WEBSOCKET_CLIENT_PASS,
    API_VIDEO_USER,
    API_VIDEO_PASS,
};

inline constexpr std::string_view credentials_file_name = "credentials.json";
inline constexpr std::string_view credentials_environment_prefix = "CORVALA_";

// The credentials of one run. Values never reach the log. Any thread.
class CredentialStore {
public:
    // Looks a variable up; absent when it is not set.
    using Environment = std::function<std::optional<std::string>(const std::string& variable)>;
    static Environment process_environment();

    // Reads "credentials.json" in `data_directory` when it exists, then the environment; a variable
    // that is set and not empty wins over the file. Problems with the file are logged as warnings
    // (never with its content) and leave the values it could not give unset.
    explicit CredentialStore(const std::filesystem::path& data_directory,
                             const Environment& environment = process_environment());
    // Obfuscated values by name, as the file holds them.
    explicit CredentialStore(std::map<std::string, std::string, std::less<>> obfuscated);

    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The plain value, absent when the credential is not set or empty.
    std::optional<std::string> get(std::string_view name) const;
    // Like get. When the value is absent, logs once per name that `feature` stays off.
    std::optional<std::string> require(std::string_view name, std::string_view feature) const;

private:
    std::map<std::string, std::string, std::less<>> m_obfuscated;
    mutable std::mutex m_mutex; // guards m_reported
    mutable std::set<std::string, std::less<>> m_reported;
};

} // namespace util
