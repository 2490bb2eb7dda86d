/*
 * Turns an http or https URL into the host name that identifies a website. from_url cuts the host
 * out after the scheme, skipping user information and dropping any port and path, and then
 * parse_fqdn removes everything up to and including the last "www" label. Every failure is a
 * std::invalid_argument.
 */
#include "media/website_identifier.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace media {

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

WebsiteIdentifier WebsiteIdentifier::from_url(const std::string& url) {
    std::size_t position = 0;
    // Only these two scheme prefixes are accepted, and they must be in lower case.
    if (url.starts_with("https://")) {
        position = 8;
    } else if (url.starts_with("http://")) {
        position = 7;
    } else {
        throw std::invalid_argument("URL must be HTTP or HTTPS");
    }

    std::size_t host_start = position;
    std::size_t host_end = url.size();
    bool dot_seen = false;
    for (; position < url.size(); ++position) {
        const char c = url[position];
        if (is_space(c)) {
            throw std::invalid_argument("URL may not contain spaces");
        }
        if (c == '/' || c == '?') {
            host_end = position;
            break;
        }
        if (c == '.') {
            dot_seen = true;
        } else if (c == ':' && dot_seen) {
            host_end = position;
            break;
        } else if (c == '@') {
            if (dot_seen) {
                throw std::invalid_argument("Invalid URL format");
            }
            host_start = position + 1;
        }
    }
    if (host_end <= host_start) {
        throw std::invalid_argument("Invalid URL format");
    }
    return WebsiteIdentifier{
        std::string(parse_fqdn(std::string_view(url).substr(host_start, host_end - host_start)))};
}

std::string_view WebsiteIdentifier::parse_fqdn(std::string_view host) {
    if (host.empty()) {
        throw std::invalid_argument("Bad FQDN");
    }
    if (host.front() == '.') {
        throw std::invalid_argument("");
    }
    std::size_t result_start = 0;
    std::size_t label_start = 0;
    // The label after the last dot is the top-level domain and is not examined.
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', label_start)) {
        // Each label before a dot must be non-empty, so "a..b" throws.
        const std::string_view label = host.substr(label_start, dot - label_start);
        if (label.empty()) {
            throw std::invalid_argument("Invalid URL format");
        }
        if (std::any_of(label.begin(), label.end(), is_space)) {
            throw std::invalid_argument("URL may not contain spaces");
        }
        if (label == "www") {
            result_start = dot + 1;
        }
        label_start = dot + 1;
    }
    if (result_start >= host.size()) {
        throw std::invalid_argument("Bad FQDN");
    }
    return host.substr(result_start);
}

} // namespace media
