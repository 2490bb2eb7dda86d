#pragma once

#include <optional>
#include <string>
#include <utility>

namespace httplib {
class Client;
}

// Blocking downloads for the Qt main thread: the GET runs on Qt's global thread pool while the
// caller keeps processing its events (see util::qt::run_ui_background). Both return the body of a
// 200 response and throw std::runtime_error otherwise: the HTTP client's error text when the
// request failed, "Unexpected status code <status>", and with an expected content type "Missing
// content type" or "Unexpected content type <value>" when the Content-Type header does not begin
// with it. TLS certificates are always verified.

// A client of its own for the URL's origin: redirects followed, 15 s to connect and to read.
std::string ui_load_data_from_url(const std::string& url,
                                  const std::optional<std::string>& content_type = std::nullopt);

// With a client that the caller configured (time-outs, redirects).
std::string ui_load_data_from_url(httplib::Client& client, const std::string& path,
                                  const std::optional<std::string>& content_type = std::nullopt);

// "https://host:8080/a/b?c" gives ("https://host:8080", "/a/b?c"); a URL without a path gives the
// whole URL and an empty path.
std::pair<std::string, std::string> split_url(const std::string& url);

// The GET itself, on the calling thread; throws util::exception with the texts above. An empty
// path asks for "/".
std::string fetch_url_body(httplib::Client& client, const std::string& path,
                           const std::optional<std::string>& content_type);
