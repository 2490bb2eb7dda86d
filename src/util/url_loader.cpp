/*
 * Splits a URL into origin and path, performs a checked GET with cpp-httplib, and runs it through
 * run_ui_background. The URL overload builds a new client on each call; the other reuses the
 * caller's client and its settings.
 */
#include "util/url_loader.h"

#include <httplib.h>

#include "util/exception.h"
#include "util/qt/lambda_task.h"

std::pair<std::string, std::string> split_url(const std::string& url) {
    std::size_t search_from = 0;
    const auto double_slash = url.find("//");
    const auto first_slash = url.find('/');
    if (double_slash != std::string::npos && double_slash == first_slash) {
        search_from = double_slash + 2;
    }
    const auto slash = url.find('/', search_from);
    if (slash == std::string::npos) {
        return {url, std::string()};
    }
    return {url.substr(0, slash), url.substr(slash)};
}

std::string fetch_url_body(httplib::Client& client, const std::string& path,
                           const std::optional<std::string>& content_type) {
    // An HTTP request line needs a path: a bare origin stands for its root.
    const auto result = client.Get(path.empty() ? std::string("/") : path);
    if (!result) {
        throw util::exception(httplib::to_string(result.error()));
    }
    if (result->status != 200) {
        throw util::exception("Unexpected status code " + std::to_string(result->status));
    }
    if (content_type) {
        if (!result->has_header("Content-Type")) {
            throw util::exception("Missing content type");
        }
        const std::string value = result->get_header_value("Content-Type");
        // A prefix match, so an expected "application/json" accepts
        // "application/json;charset=utf-8"; a header shorter than the expected type fails.
        if (value.compare(0, content_type->size(), *content_type) != 0) {
            throw util::exception("Unexpected content type " + value);
        }
    }
    return result->body;
}

std::string ui_load_data_from_url(const std::string& url, const std::optional<std::string>& content_type) {
    // The captures are references; they are valid because run_ui_background blocks until the
    // lambda has returned.
    return util::qt::run_ui_background([&url, &content_type] {
        const auto [origin, path] = split_url(url);
        httplib::Client client(origin);
        client.set_follow_location(true);
        client.set_connection_timeout(15, 0);
        client.set_read_timeout(15, 0);
        return fetch_url_body(client, path, content_type);
    });
}

std::string ui_load_data_from_url(httplib::Client& client, const std::string& path,
                                  const std::optional<std::string>& content_type) {
    return util::qt::run_ui_background(
        [&client, &path, &content_type] { return fetch_url_body(client, path, content_type); });
}
