#pragma once

#include <string>
#include <string_view>

namespace media {

// The identity of a web host, for players that are websites: the domain of an http or https URL
// without user information, port and any "www" label.
struct WebsiteIdentifier {
    std::string domain;

    // Throw std::invalid_argument with a fixed message when the URL or host name is malformed.
    static WebsiteIdentifier from_url(const std::string& url);
    static std::string_view parse_fqdn(std::string_view host);
};

} // namespace media
