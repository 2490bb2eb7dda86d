/*
 * Gathers the named service credentials for one run from a JSON file and then the environment into
 * one map of stored texts, and turns a stored text into its plain value only when asked. read_file
 * fills the map, the constructor then overrides entries from the environment, and get and require
 * look values up. Only require changes shared state, the set of names already reported, and it
 * does so under a mutex.
 */
#include "util/credential_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "util/logging.h"
#include "util/obfuscation.h"

namespace util {

namespace {

bool is_known(std::string_view name) {
    return std::find(credential_names.begin(), credential_names.end(), name) != credential_names.end();
}

// Entries already in `values` change only when the file names them. A missing file is silent; only
// an error while checking for it is logged.
void read_file(const std::filesystem::path& path, std::map<std::string, std::string, std::less<>>& values) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) {
            logging::warning() << "Credentials: Cannot access " << path.string() << ": " << ec.message();
        }
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in.is_open()) {
        content << in.rdbuf();
    }
    if (!in.is_open() || in.bad()) {
        logging::warning() << "Credentials: Cannot read " << path.string();
        return;
    }
    // The parser's messages quote the text near the fault, which may be a secret: say only where.
    const auto document = nlohmann::json::parse(content.str(), nullptr, false);
    // Parsing with exceptions off yields a discarded value instead of throwing, so a broken file
    // costs only its own entries.
    if (document.is_discarded()) {
        logging::warning() << "Credentials: " << path.string()
                           << " is not valid JSON, no credential read from it";
        return;
    }
    if (!document.is_object()) {
        logging::warning() << "Credentials: " << path.string()
                           << " does not hold a JSON object, no credential read from it";
        return;
    }
    // Checks each entry on its own: an unknown name or a non-string value is logged and skipped
    // while the rest are still read, and the log names the key but never the value.
    for (const auto& [name, value] : document.items()) {
        if (!is_known(name)) {
            logging::warning() << "Credentials: Unknown name " << name << " in " << path.string();
            continue;
        }
        if (!value.is_string()) {
            logging::warning() << "Credentials: " << name << " in " << path.string() << " is not a text";
            continue;
        }
        values[name] = value.get<std::string>();
    }
}

} // namespace

CredentialStore::Environment CredentialStore::process_environment() {
    return [](const std::string& variable) -> std::optional<std::string> {
        // Read once at start-up, before other threads could change the environment.
        const char* value = std::getenv(variable.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

CredentialStore::CredentialStore(const std::filesystem::path& data_directory,
                                 const Environment& environment) {
    read_file(data_directory / credentials_file_name, m_obfuscated);
    // Reads the environment after the file so that its values replace the file's; a variable that
    // is set but empty is ignored, so the file's value for that name stays.
    for (const auto name : credential_names) {
        const std::string variable = std::string(credentials_environment_prefix) + std::string(name);
        auto value = environment(variable);
        if (value && !value->empty()) {
            m_obfuscated[std::string(name)] = std::move(*value);
        }
    }
}

CredentialStore::CredentialStore(std::map<std::string, std::string, std::less<>> obfuscated)
    : m_obfuscated(std::move(obfuscated)) {}

std::optional<std::string> CredentialStore::get(std::string_view name) const {
    const auto it = m_obfuscated.find(name);
    if (it == m_obfuscated.end() || it->second.empty()) {
        return std::nullopt;
    }
    return obfuscation_deobfuscate_unsafe(it->second);
}

std::optional<std::string> CredentialStore::require(std::string_view name, std::string_view feature) const {
    auto value = get(name);
    if (!value) {
        std::lock_guard lock(m_mutex);
        // emplace reports true only the first time a name is inserted, so each missing credential
        // is logged once however often it is required.
        if (m_reported.emplace(name).second) {
            logging::info() << "Credentials: " << name << " is not set, so " << feature << " stays off";
        }
    }
    return value;
}

} // namespace util
