#pragma once

#include <string>

namespace media {

// The program's live server (players catalogue, presence images) as an HTTPS origin without a
// trailing "/", and the public host name of the content-proxy server. All of these can be pointed
// elsewhere at start-up (and by tests); any thread may read them.
std::string live_server_base_url();
void set_live_server_base_url(std::string url);

std::string content_proxy_host();
void set_content_proxy_host(std::string host);

// The content-proxy server's websocket address ("wss://<host>/v0") and the one certificate
// authority the content-proxy client trusts (a file or a resource path).
std::string content_proxy_address();
void set_content_proxy_address(std::string address);
std::string content_proxy_certificate_authority();
void set_content_proxy_certificate_authority(std::string path);

} // namespace media
