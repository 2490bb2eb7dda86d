#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/serializer.h"
#include "util/exception.h"
#include "util/logging.h"

namespace Config {

// Replaces the file at `path` by `content` without ever leaving it missing, empty or half written:
// the text goes to a temporary file in the same folder, is flushed to disk and then renamed over
// the old file, whose permissions it keeps. An existing file that we may not write is left alone.
// Failures are logged and thrown as util::exception; the old file then stays as it was.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Reads the whole file. Throws util::exception when it cannot be opened or read.
std::string read_file(const std::filesystem::path& path);

// How many backups of one document are kept: "<name>.bak", then "<name>.1.bak" to "<name>.9.bak".
inline constexpr int max_backups = 10;

// Moves a document that could not be read out of the way, never over an earlier backup: it takes
// the first free backup name, and only when all of them are taken does it replace the backup that
// was made first. Returns the backup's path; throws std::filesystem::filesystem_error when the
// file cannot be moved (it then stays where it was).
std::filesystem::path move_aside(const std::filesystem::path& path);

} // namespace Config

// Owns one document value in memory, its file's path and the serializer between the two.
//
// Threads: the value belongs to the main thread. The one other user is the sharing policy, called
// on the pipeline's loop thread; it and every main-thread access to the value hold mutex(). Never
// hold mutex() while waiting for the pipeline (deactivating or destroying it, waiting for a run):
// the loop thread may be waiting for it in the policy. Lock order: mutex() before the player
// registry's own lock (the policy looks players up while holding it).
template <typename T>
class BaseConfigurationManager {
public:
    virtual ~BaseConfigurationManager() = default;

    virtual void set_serializer(const std::shared_ptr<BaseSerializer<T>>& serializer) = 0;
    virtual void set_path(const std::filesystem::path& path) = 0;
    virtual const std::filesystem::path& path() const = 0;
    virtual void set_value(const T& value) = 0;
    // Throws util::exception "missing configuration value" before the first set_value. The
    // reference stays valid until the next set_value or successful load.
    virtual T& value() = 0;
    virtual const T& value() const = 0;
    // True when the file existed and was read. Throws on any failure and then keeps the value.
    virtual bool load() = 0;
    // Throws on any failure; the previous file then stays intact.
    virtual void save() = 0;

    // Recursive, so that a holder may call the sharing policy, which takes it too.
    std::recursive_mutex& mutex() const { return m_mutex; }

private:
    mutable std::recursive_mutex m_mutex;
};

template <typename T>
class SettingsManager : public BaseConfigurationManager<T> {
public:
    void set_serializer(const std::shared_ptr<BaseSerializer<T>>& serializer) override {
        std::lock_guard lock(this->mutex());
        m_serializer = serializer;
    }

    void set_path(const std::filesystem::path& path) override {
        std::lock_guard lock(this->mutex());
        m_path = path;
    }

    const std::filesystem::path& path() const override { return m_path; }

    void set_value(const T& value) override {
        std::lock_guard lock(this->mutex());
        m_value = std::make_unique<T>(value);
    }

    T& value() override {
        if (!m_value) {
            throw util::exception("missing configuration value");
        }
        return *m_value;
    }

    const T& value() const override {
        if (!m_value) {
            throw util::exception("missing configuration value");
        }
        return *m_value;
    }

    bool load() override {
        std::lock_guard lock(this->mutex());
        if (!m_serializer) {
            throw util::exception("missing configuration serializer");
        }
        std::error_code error;
        const auto status = std::filesystem::status(m_path, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            return false;
        }
        if (error) {
            throw std::filesystem::filesystem_error("cannot access configuration file", m_path, error);
        }
        const std::string text = Config::read_file(m_path);
        auto candidate = m_value ? std::make_unique<T>(*m_value) : std::make_unique<T>();
        m_serializer->deserialize(text, *candidate);
        m_value = std::move(candidate);
        return true;
    }

    void save() override {
        std::lock_guard lock(this->mutex());
        if (!m_serializer) {
            throw util::exception("missing configuration serializer");
        }
        if (!m_value) {
            throw util::exception("missing configuration value");
        }
        std::string text;
        try {
            if (m_path.has_parent_path()) {
                std::filesystem::create_directories(m_path.parent_path());
            }
            text = m_serializer->serialize(*m_value);
        } catch (const std::exception& e) {
            // Failures of the write itself are logged where they happen.
            logging::error() << "Settings: Could not save " << m_path << ": " << e.what();
            throw;
        }
        Config::write_file_atomically(m_path, text);
    }

private:
    std::unique_ptr<T> m_value;
    std::filesystem::path m_path;
    std::shared_ptr<BaseSerializer<T>> m_serializer;
};
