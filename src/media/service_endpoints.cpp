/*
 * Holds the service addresses in one function-local static struct, created on first use, with a
 * single mutex guarding the texts. Getters return copies taken under the lock, so a setter on
 * another thread never interleaves with a read.
 */
#include "media/service_endpoints.h"

#include <mutex>
#include <utility>

namespace media {

namespace {

struct Endpoints {
    std::mutex mutex; // guards the texts
    std::string live_server_base_url = "https://live.corvala.app";
    std::string content_proxy_host = "proxy.corvala.app";
    std::string content_proxy_address = "wss://clients.proxy.corvala.app/v0";
    std::string content_proxy_certificate_authority = ":/identities/proxy-clients-cert-20240801.pem";
};

// Initialising a function-local static is thread-safe in C++11 and later, so concurrent first
// callers all get the same instance.
Endpoints& endpoints() {
    static Endpoints instance;
    return instance;
}

} // namespace

std::string live_server_base_url() {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    return e.live_server_base_url;
}

void set_live_server_base_url(std::string url) {
    // Every trailing '/' is removed so that callers can append "/path"; a URL ending in "//" loses
    // both, and an input made only of slashes becomes empty.
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    e.live_server_base_url = std::move(url);
}

std::string content_proxy_host() {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    return e.content_proxy_host;
}

void set_content_proxy_host(std::string host) {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    e.content_proxy_host = std::move(host);
}

std::string content_proxy_address() {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    return e.content_proxy_address;
}

void set_content_proxy_address(std::string address) {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    e.content_proxy_address = std::move(address);
}

std::string content_proxy_certificate_authority() {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    return e.content_proxy_certificate_authority;
}

void set_content_proxy_certificate_authority(std::string path) {
    auto& e = endpoints();
    std::lock_guard lock(e.mutex);
    e.content_proxy_certificate_authority = std::move(path);
}

} // namespace media
