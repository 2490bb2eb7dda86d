/*
 * Builds and sends tracking-image requests. analytics_target lays out a sorted, percent-encoded
 * query; send_request adds the user agent and time zone, fetches the URL and swallows every error.
 * AnalyticsSender checks do-not-track and the options' cancellation before either form of send.
 * The options live in a shared const object, so detached requests keep them alive on their own.
 */
#include "online/analytics.h"

#include <QString>
#include <QSysInfo>

#include <map>
#include <system_error>

#include <date/tz.h>

#include "util/logging.h"
#include "util/safe_thread.h"

namespace online {

bool dnt_file_exists(const std::filesystem::path& home) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts; any error, such as an
    // unreadable home folder, gives false.
    return std::filesystem::symlink_status(home / dnt_file_name, error).type() != std::filesystem::file_type::not_found &&
           !error;
}

std::string serialize_metadata(const nlohmann::json& metadata) {
    // nlohmann's objects are ordered by std::less on the key bytes.
    return metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string percent_encode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // The reservation is the worst case of three output bytes for every input byte.
    encoded.reserve(value.size() * 3);
    for (const char c : value) {
        // The cast keeps bytes at 0x80 and above positive, so the hex lookups stay in range; for
        // example, a space becomes "%20" and the byte 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            encoded += c;
            continue;
        }
        switch (c) {
        case '-':
        case '_':
        case '.':
        case '!':
        case '~':
        case '*':
        case '\'':
        case '(':
        case ')':
            encoded += c;
            break;
        default:
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return encoded;
}

AnalyticsOptions::AnalyticsOptions() : medium("mac-" + QSysInfo::buildCpuArchitecture().toStdString()) {}

FetchOptions AnalyticsOptions::default_fetch_options() {
    FetchOptions options;
    // Each report has a 15-second limit, a body capped at 64 KiB, and no redirects followed.
    options.deadline = std::chrono::seconds(15);
    options.max_body_size = 64 * 1024;
    options.max_redirects = 0;
    return options;
}

std::string analytics_target(const AnalyticsOptions& options, const std::optional<std::string>& event,
                             const std::optional<std::string>& metadata, const std::optional<std::string>& timezone) {
    // std::multimap iterates in ascending key order, which gives the sorted query promised for the
    // target; every key used here is distinct.
    std::multimap<std::string, std::string> query;
    if (event) {
        query.emplace("event", *event);
    } else {
        query.emplace("path", "/");
    }
    query.emplace("hostname", options.hostname);
    if (metadata) {
        query.emplace("metadata", *metadata);
    }
    // An empty zone name is treated as absent.
    if (timezone && !timezone->empty()) {
        query.emplace("timezone", *timezone);
    }
    query.emplace("type", event ? "event" : "pageview");
    query.emplace("unique", "true");
    query.emplace("utm_campaign", "version-" + options.version);
    query.emplace("utm_medium", options.medium);
    query.emplace("utm_source", "desktop-application");

    // Example page view with hostname h and version 2:
    // "/noscript.gif?hostname=h&path=%2F&type=pageview&unique=true&utm_campaign=version-2&utm_medium=…&utm_source=desktop-application".
    std::string target = event ? "/simple.gif" : "/noscript.gif";
    char separator = '?';
    for (const auto& [name, value] : query) {
        target += separator;
        target += name;
        target += '=';
        target += percent_encode(value);
        separator = '&';
    }
    return target;
}

AnalyticsSender::AnalyticsSender(AnalyticsOptions options, bool do_not_track)
    : m_options(std::make_shared<const AnalyticsOptions>(std::move(options))),
      m_do_not_track(do_not_track) {}

namespace {

bool cancelled(const AnalyticsOptions& options) {
    // A null cancellation pointer counts as not cancelled.
    return options.fetch.cancellation && options.fetch.cancellation->cancelled();
}

void send_request(const AnalyticsOptions& options, FetchOptions fetch_options, const std::optional<std::string>& event,
                  const std::optional<std::string>& metadata) {
    std::optional<std::string> timezone;
    // The zone callback is evaluated for every request, on the sending thread.
    if (options.timezone) {
        timezone = options.timezone();
    }
    fetch_options.headers.emplace_back("User-Agent", options.user_agent);
    try {
        // base_url is joined directly with a target that starts with "/"; the response is
        // discarded.
        fetch(options.base_url + analytics_target(options, event, metadata, timezone), fetch_options);
    } catch (const std::exception&) {
        // Reports are best effort: nothing is retried and nothing is said.
    }
}

} // namespace

void AnalyticsSender::send(const std::optional<std::string>& event, const std::optional<std::string>& metadata) const {
    if (m_do_not_track) {
        logging::info() << "Not sending analytics event: " << dnt_file_name << " file exists in home directory";
        return;
    }
    if (cancelled(*m_options)) {
        return;
    }
    // The fetch options are passed by value, so adding the header leaves the shared options
    // untouched.
    send_request(*m_options, m_options->fetch, event, metadata);
}

void AnalyticsSender::send_detached(std::string event, std::string metadata) const {
    if (m_do_not_track) {
        logging::info() << "Not sending analytics event: " << dnt_file_name << " file exists in home directory";
        return;
    }
    if (cancelled(*m_options)) {
        return;
    }
    // Asked for before the cancellation, so it goes out even when the cancellation comes before
    // its thread gets going (a popup closed just before Quit). Nobody waits for it, and the end of
    // the process does not wait for it either.
    FetchOptions fetch_options = m_options->fetch;
    // Only this copy loses its cancellation; the shared options keep theirs for other reports.
    fetch_options.cancellation = nullptr;
    util::start_detached("analytics", [options = m_options, fetch_options = std::move(fetch_options),
                                       event = std::move(event), metadata = std::move(metadata)] {
        send_request(*options, fetch_options, event, metadata);
    });
}

std::optional<std::string> current_timezone_name(const std::atomic<bool>& ready) {
    if (!ready.load()) {
        return std::nullopt;
    }
    try {
        const auto* zone = date::current_zone();
        // A null zone or an empty name gives none rather than an empty string.
        if (zone == nullptr || zone->name().empty()) {
            return std::nullopt;
        }
        return zone->name();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace online
